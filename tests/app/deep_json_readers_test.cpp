// Every reader of untrusted JSON (service answers and frames, files read back) given text nested about 20,000
// levels deep, on a thread with a small stack: each treats it as its own bad input (an answer that does not
// decode, a frame dropped, a journal line skipped, no session) and nothing recurses over it. Deeper than the
// nesting limit is malformed, however the brackets are arranged.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "audio/asr_relay_protocol.h"
#include "base/json.h"
#include "cloud/json_value.h"
#include "cloud/text_task.h"
#include "cloud/wire_record.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/developer_diagnostics_store.h"
#include "core/history_entry.h"
#include "core/log.h"
#include "core/record_json.h"
#include "shortcuts/dictation_shortcut.h"
#include "support/small_stack.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

using testing::deepJSONArray;
using testing::deepJSONObject;
using testing::runOnSmallStack;

constexpr size_t kHostileDepth = 20000;

struct DeepInput {
  const char* shape;
  std::string text;  // a JSON value nested kHostileDepth levels deep
};

std::vector<DeepInput> deepInputs() {
  return {{"arrays", deepJSONArray(kHostileDepth)},
          {"objects", deepJSONObject(kHostileDepth)},
          {"arrays and objects", deepJSONArray(kHostileDepth / 2, deepJSONObject(kHostileDepth / 2))}};
}

// A reader given a JSON value to embed where its input allows any value; true when it accepted the input
// (read the answer, the frame, the setting, every journal line, the session).
struct Reader {
  const char* name;
  std::function<bool(const std::string& value)> accepts;
};

// Nested well within the limit, with room for the readers' own wrapping: read normally, on the small stack.
constexpr size_t kAcceptedDepth = 60;

class DeepJSONReadersTest : public ::testing::Test {
 protected:
  DeepJSONReadersTest() { setPlainLogPathForTesting(home.path() / "plain.log"); }
  ~DeepJSONReadersTest() override { setPlainLogPathForTesting({}); }

  static void writeFile(const platform::Path& file, const std::string& text) {
    ASSERT_TRUE(platform::files::createDirectories(file.parent_path()));
    ASSERT_TRUE(platform::files::atomicReplace(file, text));
  }

  testing::TemporaryHome home;
};

TEST_F(DeepJSONReadersTest, EveryReaderRefusesDeepInputOnASmallStack) {
  TavikAccountSessionStore sessions;
  TavikDataStore store(nullptr, sessions);
  TavikHistoryEntry good;
  good.id = "good";
  good.finalText = "好";
  const std::string goodLine = encodeRecord(good).value();
  const platform::Path journals = home.path() / "journals";

  const std::vector<Reader> readers = {
      {"json::parse", [](const std::string& value) { return json::parse(value).has_value(); }},
      {"JSONValue::decode",
       [](const std::string& value) {
         auto decoded = JSONValue::decode(value);
         // Converting back and forth walks the whole tree as well.
         return decoded && JSONValue::fromAny(decoded->anyValue()).encode().hasValue();
       }},
      // A 40 KB text-task answer whose debug trace nests deep: an answer that does not decode.
      {"text task answer",
       [](const std::string& value) {
         return decodeWireBody<TextTaskResponse>("{\"text\":\"好\",\"debugTrace\":{\"steps\":" + value + "}}")
             .hasValue();
       }},
      {"relay done frame",
       [](const std::string& value) {
         return parseASRRelayServerMessage("{\"type\":\"done\",\"text\":\"好\",\"diag\":" + value + "}")
             .has_value();
       }},
      {"stored shortcut",
       [](const std::string& value) {
         return TavikDictationShortcut::fromJSON("{\"kind\":\"keyCombo\",\"modifiersRaw\":0,\"x\":" + value +
                                                 "}")
             .has_value();
       }},
      // Line readers: a deep line is skipped, the good lines around it read all the same.
      {"history.jsonl",
       [&](const std::string& value) {
         TavikHistoryEntry entry = good;
         entry.id = "middle";
         std::string middle = encodeRecord(entry).value();
         middle.insert(1, "\"x\":" + value + ",");
         const platform::Path file = journals / "history.jsonl";
         // The lines after it are records of their own: a later line of the same id would stand for the earlier.
         TavikHistoryEntry last = good;
         last.id = "last";
         writeFile(file, goodLine + "\n" + middle + "\n" + encodeRecord(last).value() + "\n");
         const size_t count = store.readHistoryLines(file, 10).size();
         EXPECT_GE(count, 2u);
         return count == 3;
       }},
      {"diagnostics.jsonl read back",
       [&](const std::string& value) {
         const platform::Path file = journals / "diagnostics.jsonl";
         writeFile(file,
                   "{\"event\":\"a\"}\n{\"event\":\"b\",\"values\":" + value + "}\n{\"event\":\"c\"}\n");
         const size_t count = readJSONLines(file, 10).size();
         EXPECT_GE(count, 2u);
         return count == 3;
       }},
      {"account-session.json",
       [&](const std::string& value) {
         writeFile(
             TavikAccountSessionStore::sessionFilePath(),
             "{\"createdAtMs\":1,\"email\":\"a@b.c\",\"provider\":\"email\",\"token\":\"t\",\"userID\":\"u\","
             "\"x\":" +
                 value + "}");
         TavikAccountSessionStore fresh;
         return fresh.currentSession().has_value();
       }},
  };

  for (const Reader& reader : readers) {
    SCOPED_TRACE(reader.name);
    bool accepted = false;
    runOnSmallStack([&] {
      accepted = reader.accepts(deepJSONObject(kAcceptedDepth / 2, deepJSONArray(kAcceptedDepth / 2)));
    });
    EXPECT_TRUE(accepted) << "a value within the limit";
    for (const DeepInput& input : deepInputs()) {
      SCOPED_TRACE(std::string("deep ") + input.shape);
      accepted = true;
      runOnSmallStack([&] { accepted = reader.accepts(input.text); });
      EXPECT_FALSE(accepted);
    }
  }
}

TEST(DeepJSONNestingTest, UnbalancedBracketsCannotHideDepth) {
  // Closing brackets first would let a naive counter start far below zero.
  const std::string text = std::string(kHostileDepth, ']') + std::string(kHostileDepth, '[');
  bool refused = false;
  runOnSmallStack([&] { refused = !json::parse(text) && !JSONValue::decode(text); });
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace tavik
