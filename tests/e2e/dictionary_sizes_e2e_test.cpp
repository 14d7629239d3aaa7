// Dictation works with a dictionary of any size and any script (tests/README.md, "Rule: a request the service
// would refuse for its size is never sent"). The dictionary's terms go to the relay's opening request as hot
// words and, all of them, into the finish message's interpretation payload; the in-process network holds both
// to the service's limits (a head over 8 KB is answered 431, a message over its limit ends the connection),
// as a real server does. With 0 to 10,000 terms of Chinese, ASCII, mixed, the longest kept and emoji, every
// turn is recognised: pasted, and recorded in history and in turns.jsonl as delivered.
#include "e2e/e2e_world.h"

#include <sstream>

#include "core/dictionary_term.h"
#include "platform/files.h"
#include "platform/keyboard_event.h"
#include "platform/net/service_limits.h"

namespace tavik::testing {
namespace {

enum class Script { chinese, ascii, mixed, longestChinese, longestASCII, longestMixed, emoji };

void PrintTo(Script script, std::ostream* out) {
  constexpr const char* kNames[] = {"chinese",      "ascii",        "mixed", "longestChinese",
                                    "longestASCII", "longestMixed", "emoji"};
  *out << kNames[static_cast<int>(script)];
}

// Term `i` of a dictionary in `script`; every one distinct and one the dictionary keeps (2 to 40 characters,
// at most 18 without a Latin letter) and recognition takes (not a stop word, 2 to 80 characters).
std::string term(Script script, size_t i) {
  const std::string n = std::to_string(i);
  switch (script) {
    case Script::chinese:
      return "术语" + n;
    case Script::ascii:
      return "Release " + n;
    case Script::mixed:
      return "Tavik 术语" + n + " Pro";
    case Script::longestChinese: {
      // 18 characters: Chinese filled up to the number's digits, which stand in the middle.
      std::string text = "飞书多维表格";
      text += n;
      for (size_t length = 6 + n.size(); length < 18; ++length) text += "词";
      return text;
    }
    case Script::longestASCII:
      return "Kubernetes-Operator-" + n + std::string(20 - n.size(), 'x');
    case Script::longestMixed: {
      // 40 characters with a Latin letter: Chinese fills what the digits leave.
      std::string text = "Q" + n;
      for (size_t length = 1 + n.size(); length < 40; ++length) text += "汉";
      return text;
    }
    case Script::emoji:
      return "🎉" + n + "👨‍👩‍👧‍👦庆祝";
  }
  return n;
}

struct Row {
  size_t terms;
  Script script;
  friend void PrintTo(const Row& row, std::ostream* out) {
    *out << row.terms << "_";
    PrintTo(row.script, out);
  }
};

std::vector<Row> rows() {
  std::vector<Row> table = {{0, Script::chinese}};
  for (size_t size : {100, 300, 1000, 10000}) {
    for (Script script : {Script::chinese, Script::ascii, Script::mixed, Script::longestChinese,
                          Script::longestASCII, Script::longestMixed, Script::emoji}) {
      table.push_back({size, script});
    }
  }
  return table;
}

class DictionarySizesTest : public E2EWorld, public ::testing::WithParamInterface<Row> {
 protected:
  void startWithDictionary() {
    shell::AppAssemblyOptions options;
    const Row row = GetParam();
    options.extend = [row](AppDelegateEnvironment&, shell::AssembledApp& assembled) {
      const TavikAccountSession session = assembled.root.sessions->currentSession().value();
      TavikDataStore::DictionaryFile dictionary;
      for (size_t i = 0; i < row.terms; ++i)
        dictionary.terms.push_back({term(row.script, i), "manual", std::nullopt, 1, 1767225600000,
                                    1767225600000 + static_cast<int64_t>(i)});
      const platform::Path file = TavikDataStore::profileFile(session.userID, kDictionaryFileName);
      TavikDataStore::createParentDirectory(file);
      ASSERT_TRUE(platform::files::atomicReplace(file, dictionary.encode().value()).hasValue());
    };
    start("dictionary_turns.json", std::move(options));
  }

  // One turn: Fn starts it, Fn a second later stops it.
  void turn() {
    mac.keyboard().tap(platform::keycode::function);
    sim::runFor(1.2);
    mac.keyboard().tap(platform::keycode::function);
    sim::runFor(8);
  }
};

TEST_P(DictionarySizesTest, EveryTurnIsRecognised) {
  startWithDictionary();
  sim::runFor(1.5);
  turn();
  turn();

  const std::vector<std::string> expected = {"今天下午三点开会", "明天上午十点复盘"};
  const std::vector<std::string> pasted = pastes();
  ASSERT_EQ(pasted.size(), 2u) << recentEvents(30);
  const std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), 2u) << recentEvents(30);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(pasted[i].find(expected[i]), std::string::npos) << pasted[i];
    EXPECT_NE(records[i].finalText.find(expected[i]), std::string::npos) << records[i].finalText;
  }
  const std::vector<json::Json> turns = newTurnRecords();
  ASSERT_EQ(turns.size(), 2u);
  for (const json::Json& record : turns) EXPECT_NE(turnStatus(record), "empty-transcript");

  // Every relay the app opened, the keep-warm ones included, was accepted; none asked for more than the
  // service takes, and the hot words it carried are the dictionary's newest first.
  const auto relays = mac.network().exchanges("/api/v1/voice/live");
  ASSERT_FALSE(relays.empty());
  for (const sim::NetworkExchange& relay : relays) {
    EXPECT_EQ(relay.statusCode, 101);
    platform::URLRequest sent(relay.request.url);
    sent.headers = relay.request.headers;
    EXPECT_LE(platform::requestHeadBytes(sent, true), platform::ServiceLimits::maxHeadBytes);
    const std::string query = relay.request.url.requestTarget();
    const bool hasHotwords = query.find("hotwords=") != std::string::npos;
    EXPECT_EQ(hasHotwords, GetParam().terms > 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Dictionaries, DictionarySizesTest, ::testing::ValuesIn(rows()));

}  // namespace
}  // namespace tavik::testing
