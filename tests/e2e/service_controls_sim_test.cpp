// Control characters in the service's answers, on the assembled application: a text holding every kind the
// app removes (each C0 control but TAB and LF, DEL, each C1 control, each bidirectional embedding, override
// and isolate, each deprecated format control beside them), beside joiners it keeps, comes in by every route
// text enters from the service — the relay's partials and final, the chunks of chunked recognition, a text
// task's answer, Quick Ask's stream, the account's history and dictionary — and no field, paste, panel,
// history record or file under the home holds one of them afterwards, while the text around them arrives
// whole.
#include "e2e/e2e_world.h"

#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "app/action_menu.h"
#include "base/service_text.h"
#include "base/text.h"
#include "cloud/cloud_client.h"
#include "core/data_store.h"
#include "core/log.h"
#include "platform/defaults.h"
#include "platform/files.h"
#include "platform/keyboard_event.h"
#include "shell/scenario.h"

namespace tavik {
namespace {

namespace keycode = platform::keycode;

// Every control character the app removes, each after a Han character, and a family emoji held together by
// zero-width joiners and a zero-width non-joiner, which stay.
std::vector<char32_t> removedKinds() {
  std::vector<char32_t> kinds;
  for (char32_t c = 0; c <= 0x9F; ++c)
    if ((c != U'\t' && c != U'\n' && c < 0x20) || c >= 0x7F) kinds.push_back(c);
  for (char32_t c = 0x202A; c <= 0x202E; ++c) kinds.push_back(c);
  for (char32_t c = 0x2066; c <= 0x206F; ++c) kinds.push_back(c);
  return kinds;
}
const std::string kKept = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200C好";
// A different Han character after each (the chunked recognition's stitching takes a repeated one at a chunk's
// edge for the overlap of two chunks).
std::string hanAfter(size_t i) {
  return text::fromCodePoint(static_cast<char32_t>(0x5000 + i));
}
std::string textWithEveryKind() {
  std::string out = "请";
  const std::vector<char32_t> kinds = removedKinds();
  for (size_t i = 0; i < kinds.size(); ++i) out += text::fromCodePoint(kinds[i]) + hanAfter(i);
  return out + kKept;
}
// The same text as a person should see it.
std::string textWithoutThem() {
  std::string out = "请";
  for (size_t i = 0; i < removedKinds().size(); ++i) out += hanAfter(i);
  return out + kKept;
}

enum class Entry { relay, chunks, textTask, quickAskStream, accountHistory, accountDictionary };
void PrintTo(Entry entry, std::ostream* out) {
  static const char* const names[] = {"Relay",          "Chunks",         "TextTask",
                                      "QuickAskStream", "AccountHistory", "AccountDictionary"};
  *out << names[static_cast<int>(entry)];
}

class ServiceControlsTest : public testing::E2EWorld, public ::testing::WithParamInterface<Entry> {
 protected:
  void playKeys(std::vector<shell::ScenarioStep> steps) {
    keys.push_back(shell::ScenarioRunner::start(mac.keyboard(), std::move(steps)));
  }
  // Runs `seconds` in steps, keeping every text shown meanwhile that `sample` gives.
  void runSampling(double seconds, const std::function<std::string()>& sample) {
    for (double t = 0; t < seconds; t += 0.1) {
      sim::runFor(0.1);
      const std::string seen = sample();
      if (!seen.empty()) samples.push_back(seen);
    }
  }
  // The files under the home that keep text (records, journals, logs, settings) and carry a removed control
  // character in a JSON string or in a line that is not JSON.
  static std::vector<std::string> filesWithControls() {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(platform::homeDirectory(), error)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".json" && ext != ".jsonl" && ext != ".log" && ext != ".txt"))
        continue;
      std::ifstream in(entry.path());
      for (std::string line; std::getline(in, line);) {
        auto parsed = json::parse(line);
        if (parsed ? carries(*parsed) : text::hasControlCharacters(line)) {
          found.push_back(entry.path().string());
          break;
        }
      }
    }
    return found;
  }
  static bool carries(const json::Json& value) {
    if (value.is_string()) return text::hasControlCharacters(value.get_ref<const std::string&>());
    if (value.is_structured()) {
      for (const auto& [key, item] : value.items())
        if (text::hasControlCharacters(key) || carries(item)) return true;
    }
    return false;
  }

  static standin::Transcript spoken(std::string text) {
    standin::Transcript transcript;
    transcript.text = std::move(text);
    transcript.charactersPerSecond = 40;
    return transcript;
  }
  static json::Json term(std::string text) {
    TavikDictionaryTerm term;
    term.term = std::move(text);
    term.source = "manual";
    return term.toJSON();
  }

  std::vector<std::shared_ptr<shell::ScenarioRunner>> keys;
  std::vector<std::string> samples;  // texts shown while the turn ran (partials, the streaming answer)
};

TEST_P(ServiceControlsTest, NoControlCharacterOfAnAnswerReachesWhatThePersonSeesOrKeeps) {
  using A = shell::ScenarioStep::Action;
  const std::string hostile = textWithEveryKind();
  const std::string expected = textWithoutThem();
  const Entry entry = GetParam();

  // What the service sends, set up before the launch's requests leave.
  // After chunked recognition the client runs the text task itself on the text route (behind the relay the
  // service runs it, and its text comes in the relay's "done").
  if (entry == Entry::chunks || entry == Entry::textTask)
    platform::UserDefaults::standard().setString("tavik.asr.pipeline.mode", "chunked_nonstream");
  if (entry == Entry::accountHistory) {
    TavikHistoryEntry record;
    record.id = "from-the-account";
    record.createdAtMs = 1767225600000;
    record.rawText = hostile;
    record.finalText = hostile;
    record.appName = hostile;
    record.mode = "dictation";
    record.status = "pasted";
    standin::Fault fault;
    fault.path = cloud_path::historyItems;
    fault.times = 0;
    fault.body = json::Json{{"entries", json::Json::array({record.toJSON()})}};
    service->addFault(fault);
  }
  std::vector<std::string> expectedTerms;
  if (entry == Entry::accountDictionary) {
    json::Json terms = json::Json::array();
    int i = 0;
    for (char32_t c : removedKinds()) {
      const std::string n = std::to_string(i++);
      terms.push_back(term("词" + text::fromCodePoint(c) + n));
      expectedTerms.push_back("词" + n);
    }
    terms.push_back(term(kKept));
    expectedTerms.push_back(kKept);
    standin::Fault fault;
    fault.path = cloud_path::terms;
    fault.times = 0;
    fault.body = json::Json{{"terms", terms}};
    service->addFault(fault);
  }
  play("service_controls.json");
  sim::runFor(2);

  switch (entry) {
    case Entry::relay:
    case Entry::chunks: {
      service->queueTranscript(spoken(hostile));
      playKeys({{0, A::tap, keycode::function}, {5, A::tap, keycode::function}});
      runSampling(12, [&] { return state().latestStreamingTranscript; });
      EXPECT_EQ(pastes(), std::vector<std::string>{expected});
      EXPECT_EQ(fieldValue("doc"), "会议纪要：" + expected);
      ASSERT_FALSE(history().empty());
      EXPECT_EQ(history().back().finalText, expected);
      // "Show Last Text" shows it again.
      delegate().performMenuCommand(ActionMenuCommand::showLastText);
      EXPECT_EQ(delegate().resultPanel().text, expected);
      EXPECT_FALSE(samples.empty()) << "no partial transcript was shown";
      break;
    }
    case Entry::textTask: {
      standin::Fault fault;
      fault.path = cloud_path::textProcess;
      fault.times = 0;
      // Ending in a full stop, which the app would otherwise add to the task's text.
      const std::string answer = hostile + "。";
      fault.body = json::Json{{"text", answer}, {"translatedText", answer}, {"cleanedSourceText", answer}};
      service->addFault(fault);
      service->queueTranscript(spoken("请把周报发给我"));
      playKeys(
          {{0, A::tap, keycode::function}, {0.2, A::tap, keycode::function}, {4, A::tap, keycode::function}});
      sim::runFor(12);
      EXPECT_EQ(pastes(), std::vector<std::string>{expected + "。"});
      ASSERT_FALSE(history().empty());
      EXPECT_EQ(history().back().finalText, expected + "。");
      break;
    }
    case Entry::quickAskStream: {
      standin::StreamScript script;
      script.answer = hostile;
      service->scriptNextStream(script);
      service->queueTranscript(spoken("明天北京天气怎么样"));
      playKeys({{0, A::press, keycode::option},
                {0.05, A::tap, *shell::keyCodeNamed("Space")},
                {0.1, A::release, keycode::option},
                {3.5, A::tap, keycode::function}});
      runSampling(12, [&] { return delegate().hasQuickAskPanel() ? delegate().quickAskPanel().answer : ""; });
      ASSERT_TRUE(delegate().hasQuickAskPanel());
      EXPECT_EQ(delegate().quickAskPanel().answer, expected);
      EXPECT_GT(samples.size(), 1u) << "the answer was not seen while it streamed";
      break;
    }
    case Entry::accountHistory: {
      sim::runFor(3);
      bool found = false;
      for (const TavikHistoryEntry& record : history()) {
        if (record.id != "from-the-account") continue;
        found = true;
        EXPECT_EQ(record.finalText, expected);
        EXPECT_EQ(record.rawText, expected);
        EXPECT_FALSE(text::hasControlCharacters(record.appName));
      }
      EXPECT_TRUE(found) << "the account's record was not merged";
      break;
    }
    case Entry::accountDictionary: {
      sim::runFor(3);
      TavikDataStore& store = TavikDataStore::shared();
      std::vector<std::string> texts = store.performSync([&store] { return store.dictionaryTerms()->texts; });
      std::sort(texts.begin(), texts.end());
      std::sort(expectedTerms.begin(), expectedTerms.end());
      EXPECT_EQ(texts, expectedTerms);
      break;
    }
  }
  for (const std::string& seen : samples) EXPECT_FALSE(text::hasControlCharacters(seen)) << seen;
  EXPECT_EQ(filesWithControls(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EveryEntry, ServiceControlsTest,
                         ::testing::Values(Entry::relay, Entry::chunks, Entry::textTask,
                                           Entry::quickAskStream, Entry::accountHistory,
                                           Entry::accountDictionary));

// The line break the rule keeps in a text is no line break in the plain log: the relay's error reason, which
// the app logs as it came, carries a line break and a forged line after it (a date, an event), and the forged
// line never stands as a line of its own.
class ServiceTextInThePlainLogTest : public testing::E2EWorld {
 protected:
  ServiceTextInThePlainLogTest() { setPlainLogPathForTesting(mac.home().path() / "plain.log"); }
  ~ServiceTextInThePlainLogTest() override { setPlainLogPathForTesting({}); }
};

TEST_F(ServiceTextInThePlainLogTest, AnAnswersLineBreakStartsNoLineOfTheLog) {
  using A = shell::ScenarioStep::Action;
  const std::string forged = "2026-01-01 00:00:00 +0000 cloud sync failed";
  standin::Transcript transcript;
  transcript.text = "请把周报发给我";
  transcript.relayError =
      standin::Transcript::RelayError{"finish", "busy\n" + forged + "\r\n" + forged, "finish"};
  play("service_controls.json");
  sim::runFor(2);
  service->queueTranscript(transcript);
  auto keys = shell::ScenarioRunner::start(mac.keyboard(),
                                           {{0, A::tap, keycode::function}, {2, A::tap, keycode::function}});
  sim::runFor(10);
  const auto log = platform::files::readAll(mac.home().path() / "plain.log");
  ASSERT_TRUE(log);
  // The CR went with the answer's other controls; the line breaks stand as escapes.
  EXPECT_TRUE(text::contains(*log, "reason=busy\\n" + forged + "\\n" + forged)) << *log;
  std::istringstream lines(*log);
  for (std::string line; std::getline(lines, line);) EXPECT_FALSE(line.starts_with(forged)) << line;
}

}  // namespace
}  // namespace tavik
