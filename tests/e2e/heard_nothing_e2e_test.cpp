// Turns that heard nothing, on the assembled application in virtual time: every mode (a dictation, a
// translation, each voice style, the cipher, an edit, a Quick Ask) on both recognition routes (the relay, whose
// service runs the translation's and the styles' text itself, and the chunked one, after which the client runs
// them), each given every kind of nothing a recognition answers: an empty text, white space, line breaks,
// zero-width spaces, other invisible code points, a byte-order mark. Whatever the mode, nothing is pasted or
// delivered (the relay's service translates even no words: "[en-US]"), the person is told that nothing was
// recognised, turns.jsonl says "empty-transcript", no history record is written and no figure counts it, and
// the recordings' folder holds only recordings a history record names. A lone visible format sign (U+06DD,
// the end of an ayah) is text: that turn is delivered and recorded with its recording.
//
// The world first: Qt's headers must come after the cloud client's (it declares a function named emit).
#include "e2e/e2e_world.h"

#include "base/text.h"
#include "core/data_store.h"
#include "platform/keyboard_event.h"

namespace tavik {
namespace {

namespace keycode = platform::keycode;

constexpr const char* kChunkedScenario = "../e2e/failures/one_field_chunked.json";
constexpr const char* kRelayScenario = "../e2e/failures/one_field_relay.json";
// The field's text an edit turn selects and asks to change.
constexpr const char* kOriginal = "原来的一段文字";

enum class Route { relay, chunked };
enum class Mode { dictation, translation, style, cipher, edit, quickAsk };

struct ModeCase {
  Route route;
  Mode mode;
  int styleDigit;  // 1 to 8 for a style: the preset at that digit
  friend void PrintTo(const ModeCase& c, std::ostream* out) {
    static const char* modes[] = {"dictation", "translation", "style", "cipher", "edit", "quickAsk"};
    *out << (c.route == Route::relay ? "relay" : "chunked") << "_" << modes[static_cast<int>(c.mode)];
    if (c.mode == Mode::style) *out << c.styleDigit;
  }
};

std::vector<ModeCase> modeCases() {
  std::vector<ModeCase> cases;
  for (Route route : {Route::relay, Route::chunked}) {
    cases.push_back({route, Mode::dictation, 0});
    cases.push_back({route, Mode::translation, 0});
    for (int digit = 1; digit <= 8; ++digit) cases.push_back({route, Mode::style, digit});
    cases.push_back({route, Mode::cipher, 0});
    cases.push_back({route, Mode::edit, 0});
    cases.push_back({route, Mode::quickAsk, 0});
  }
  return cases;
}

// What a recognition answers when it heard nothing anyone can read.
const std::pair<const char*, std::string> kNothings[] = {
    {"empty", ""},
    {"spaces", "  \u3000 \u00A0\t "},
    {"lineBreaks", "\n\r\n\u2028\n"},
    {"zeroWidthSpaces", "\u200B\u200B"},
    {"invisibles", "\u200E\u2060\u200D\u00AD\u034F\U000E0020"},
    {"byteOrderMark", "\uFEFF"},
};
// A format character drawn as a sign of its own: text.
constexpr const char* kVisibleSign = "\u06DD";

class HeardNothingTest : public testing::E2EWorld, public ::testing::WithParamInterface<ModeCase> {
 protected:
  void launch(Route route) {
    play(route == Route::chunked ? kChunkedScenario : kRelayScenario);
    sim::runFor(1);
  }
  // The case's turn, the recognition answering `heard`, run to its end.
  void turn(const ModeCase& c, const std::string& heard) {
    if (c.mode == Mode::edit) setField("doc", kOriginal, {0, 7});
    standin::Transcript transcript;
    transcript.text = heard;
    transcript.charactersPerSecond = 40;
    service->queueTranscript(transcript);
    using A = shell::ScenarioStep::Action;
    const uint16_t fn = keycode::function;
    std::vector<shell::ScenarioStep> steps;
    switch (c.mode) {
      case Mode::dictation:
        steps = {{0, A::tap, fn}, {3, A::tap, fn}};
        break;
      case Mode::translation:
        steps = {{0, A::tap, fn}, {0.2, A::tap, fn}, {3, A::tap, fn}};
        break;
      case Mode::style:
        steps = {{0, A::press, keycode::option},
                 {0.3, A::tap, *shell::keyCodeNamed(std::to_string(c.styleDigit))},
                 {0.6, A::release, keycode::option},
                 {3, A::tap, fn}};
        break;
      case Mode::cipher:
        steps = {{0, A::press, keycode::shift},
                 {0.05, A::tap, fn},
                 {0.1, A::release, keycode::shift},
                 {3, A::tap, fn}};
        break;
      case Mode::edit:
        steps = {{0, A::tap, keycode::control}, {3, A::tap, keycode::control}};
        break;
      case Mode::quickAsk:
        steps = {{0, A::press, keycode::option},
                 {0.05, A::tap, *shell::keyCodeNamed("Space")},
                 {0.1, A::release, keycode::option},
                 {3, A::tap, fn}};
        break;
    }
    keys = shell::ScenarioRunner::start(mac.keyboard(), std::move(steps));
    sim::runFor(40);
  }

  static int64_t turnsCounted() {
    TavikDataStore& store = TavikDataStore::shared();
    return store.performSync([&store] { return store.dashboardStats(); }).turnCount;
  }

  std::shared_ptr<shell::ScenarioRunner> keys;
};

TEST_P(HeardNothingTest, NothingIsDeliveredOrRecordedAndOnlyNamedRecordingsStay) {
  const ModeCase c = GetParam();
  launch(c.route);
  const std::string fieldBefore = c.mode == Mode::edit ? kOriginal : "";
  for (const auto& [name, heard] : kNothings) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(text::isBlank(heard));
    turn(c, heard);
    EXPECT_TRUE(pastes().empty()) << pastes().front();
    EXPECT_EQ(fieldValue("doc"), fieldBefore);
    const auto [title, message] = told(c.mode == Mode::quickAsk);
    if (c.mode == Mode::quickAsk) {
      EXPECT_EQ(message, "没有识别到问题，请重新问一次。");
    } else {
      EXPECT_EQ(title, "没有识别到文字") << message;
      EXPECT_EQ(message, "这次没有拿到可用文本，请重新说一遍。");
    }
    const std::vector<json::Json> turns = newTurnRecords();
    ASSERT_EQ(turns.size(), 1u) << recentEvents(30);
    EXPECT_EQ(turnStatus(turns[0]), "empty-transcript");
    EXPECT_EQ(turns[0]["values"].value("asrProvider", ""), "tavik-asr-relay-empty");
    EXPECT_TRUE(history().empty());
    EXPECT_EQ(turnsCounted(), 0);
    EXPECT_EQ(unnamedRecordings(), std::vector<std::string>{});
    EXPECT_EQ(diagnostics("audio_removed_unrecorded").size(), diagnostics("empty_transcript").size());
  }

  // A lone visible sign is heard: delivered and recorded, with its recording.
  turn(c, kVisibleSign);
  const std::vector<json::Json> turns = newTurnRecords();
  ASSERT_EQ(turns.size(), 1u) << recentEvents(30);
  EXPECT_NE(turnStatus(turns[0]), "empty-transcript");
  const std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), 1u) << recentEvents(30);
  EXPECT_EQ(records[0].status, turnStatus(turns[0]));
  ASSERT_TRUE(records[0].audioPath);
  EXPECT_TRUE(platform::files::exists(platform::Path(*records[0].audioPath)));
  EXPECT_EQ(unnamedRecordings(), std::vector<std::string>{});
  if (c.mode == Mode::quickAsk) {
    const std::string answer = told(true).second;
    EXPECT_TRUE(text::contains(answer, kVisibleSign)) << answer;
  } else if (c.mode != Mode::edit) {
    ASSERT_EQ(pastes().size(), 1u);
    EXPECT_EQ(records[0].status, "pasted");
    if (c.mode != Mode::cipher) {
      EXPECT_TRUE(text::contains(pastes()[0], kVisibleSign)) << pastes()[0];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryModeAndRoute, HeardNothingTest, ::testing::ValuesIn(modeCases()));

}  // namespace
}  // namespace tavik
