// What a turn tells and records when its text task fails, on the assembled application in virtual time: every
// text mode (a dictation, a translation, each voice style, a Quick Ask) against every way the service can fail
// it (503, a connection dropped before the answer, a 2xx body holding only the service's error, an answer
// slower than the request's time limit). Whatever the failure, the user is told that it failed (a notice, the
// copy panel's title, the answer panel's message), and history.jsonl and turns.jsonl name neither success nor
// a provider that did not answer. Then the history that a full disk does not take: the text still lands, and
// the user is told once per streak of such turns. Last, the recognition itself failing (the relay refused or
// not reached): told as a failure, recorded with its recording, never as a turn in which nothing was said.
//
// The world first: Qt's headers must come after the cloud client's (it declares a function named emit).
#include "e2e/e2e_world.h"

#include <functional>

#include "app/action_menu.h"
#include "audio/asr_relay_protocol.h"
#include "audio/audio_archive.h"
#include "audio/tavik_asr_pipeline_mode.h"
#include "base/text.h"
#include "cloud/cloud_client.h"
#include "core/history_set_aside.h"
#include "hud/learning_panel.h"
#include "platform/defaults.h"
#include "platform/keyboard_event.h"
#include "support/write_fault.h"

namespace tavik {
namespace {

namespace keycode = platform::keycode;
using testing::Route;
using testing::routeName;
using testing::ScopedWriteFault;

// One empty field; the recognition is the chunked one (the primary account's choice), after which the client
// runs every text task itself on the text route (behind the relay the service runs a dictation's, a
// translation's and a style's, and its failure ends the turn the same way: `BothRoutesTest` below).
constexpr const char* kScenario = "../e2e/failures/one_field.json";
constexpr const char* kSpoken = "请把周报发给我";
// The field's text an edit turn selects and asks to change.
constexpr const char* kOriginal = "原来的一段文字";

enum class Mode { dictation, translation, style, quickAsk, edit };
using Failure = testing::ServiceFailure;

struct Case {
  Mode mode;
  int styleDigit;  // 1 to 8 for a style, the preset at that digit
  Failure failure;
  friend void PrintTo(const Case& c, std::ostream* out) {
    static const char* modes[] = {"dictation", "translation", "style", "quickAsk", "edit"};
    static const char* failures[] = {"503",     "dropped",  "errorIn2xx", "tooSlow",
                                     "endless", "oversize", "trickle"};
    *out << modes[static_cast<int>(c.mode)];
    if (c.mode == Mode::style) *out << c.styleDigit;
    *out << "_" << failures[static_cast<int>(c.failure)];
  }
};

bool isUnbounded(Failure failure) {
  return failure == Failure::endless || failure == Failure::oversize || failure == Failure::trickle;
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (Failure failure : {Failure::status503, Failure::dropped, Failure::errorIn2xx, Failure::tooSlow,
                          Failure::endless, Failure::oversize, Failure::trickle}) {
    cases.push_back({Mode::dictation, 0, failure});
    cases.push_back({Mode::translation, 0, failure});
    for (int digit = 1; digit <= 8; ++digit) cases.push_back({Mode::style, digit, failure});
    cases.push_back({Mode::quickAsk, 0, failure});
    cases.push_back({Mode::edit, 0, failure});
  }
  return cases;
}

// The fault of a route for every request it gets during the turn; a slow one is past every time limit of a
// text task: the stream's 30 s, the requests' 60 s.
standin::Fault faultOn(const char* path, Failure failure) {
  return testing::serviceFault(path, failure, 65);
}

class TurnOutcomeWorld : public testing::E2EWorld {
 protected:
  // A notice the learning panel showed: its title and message.
  struct Notice {
    std::string title, message;
    bool operator==(const Notice&) const = default;
  };

  void launch(const char* scenario = kScenario) {
    play(scenario);
    sim::runFor(1);
  }

  // One turn of the case's mode, the text routes failing as the case says, run to its end: its one history
  // record and its one turns.jsonl record.
  void playFailingTurn(const Case& c, TavikHistoryEntry& record, json::Json& turn) {
    launch();
    if (c.mode == Mode::edit) setField("doc", kOriginal, {0, 7});
    service->addFault(faultOn(cloud_path::textProcess, c.failure));
    if (c.mode == Mode::quickAsk) service->addFault(faultOn(cloud_path::textStream, c.failure));
    startAndStop(c.mode, c.styleDigit);
    // A trickling Quick Ask runs to its stream's limit (38 s), then to its repeated request's deadline (120 s).
    runWatchingNotices(c.failure == Failure::trickle ? 170 : 150);
    onlyRecords(record, turn);
  }
  // The one history record and the one turns.jsonl record of the turn played.
  void onlyRecords(TavikHistoryEntry& record, json::Json& turn) {
    const std::vector<TavikHistoryEntry> records = history();
    const std::vector<json::Json> turns = turnRecords();
    ASSERT_EQ(records.size(), 1u) << recentEvents(30);
    ASSERT_EQ(turns.size(), 1u);
    record = records[0];
    turn = turns[0];
  }

  void playKeys(std::vector<shell::ScenarioStep> steps) {
    keys.push_back(shell::ScenarioRunner::start(mac.keyboard(), std::move(steps)));
  }
  // The mode's start gesture now, its stop `stopAt` seconds later.
  void startAndStop(Mode mode, int styleDigit, double stopAt = 3) {
    using A = shell::ScenarioStep::Action;
    const uint16_t fn = keycode::function;
    switch (mode) {
      case Mode::dictation:
        playKeys({{0, A::tap, fn}, {stopAt, A::tap, fn}});
        break;
      case Mode::translation:
        playKeys({{0, A::tap, fn}, {0.2, A::tap, fn}, {stopAt, A::tap, fn}});
        break;
      case Mode::style:
        playKeys({{0, A::press, keycode::option},
                  {0.3, A::tap, *shell::keyCodeNamed(std::to_string(styleDigit))},
                  {0.6, A::release, keycode::option},
                  {stopAt, A::tap, fn}});
        break;
      case Mode::quickAsk:
        playKeys({{0, A::press, keycode::option},
                  {0.05, A::tap, *shell::keyCodeNamed("Space")},
                  {0.1, A::release, keycode::option},
                  {stopAt, A::tap, fn}});
        break;
      case Mode::edit:
        playKeys({{0, A::tap, keycode::control}, {stopAt, A::tap, keycode::control}});
        break;
    }
  }

  // Runs `seconds` of virtual time in small steps, noting every notice the learning panel shows meanwhile.
  void runWatchingNotices(double seconds) {
    TavikLearningPanel& panel = app->learningPanel();
    for (double t = 0; t < seconds; t += 0.05) {
      sim::runFor(0.05);
      const bool shown = panel.isVisible() && !panel.primaryButton->isVisible();
      const Notice now{panel.titleLabel.text, panel.messageLabel.text};
      if (shown && (!noticeUp_ || !(notices.back() == now))) {
        notices.push_back(now);
        noticeTimes.push_back(platform::Clock::monotonic());
      }
      noticeUp_ = shown;
    }
  }

  // "Show Last Text" from the menu: the copy panel it opens.
  ResultCopyPanel& showLastText() {
    delegate().performMenuCommand(ActionMenuCommand::showLastText);
    sim::runFor(0.5);
    return delegate().resultPanel();
  }

  std::vector<Notice> notices;
  std::vector<double> noticeTimes;  // when each notice came on screen
  std::vector<std::shared_ptr<shell::ScenarioRunner>> keys;

 private:
  bool noticeUp_ = false;
};

class TextTaskFailureTest : public TurnOutcomeWorld, public ::testing::WithParamInterface<Case> {};

TEST_P(TextTaskFailureTest, TheUserIsToldAndTheRecordsNameNeitherSuccessNorAProviderThatDidNotAnswer) {
  const Case c = GetParam();
  TavikHistoryEntry record;
  json::Json turn;
  playFailingTurn(c, record, turn);
  if (HasFatalFailure()) return;
  const std::string turnStatusRecorded = turnStatus(turn);
  EXPECT_EQ(record.status, turnStatusRecorded) << "history and turns.jsonl say one thing";
  // The upload says the same, and the service keeps the status as sent.
  std::vector<std::string> uploaded;
  std::function<void(const json::Json&)> collect = [&](const json::Json& value) {
    if (value.is_object() && value.contains("status") && value.contains("finalText"))
      uploaded.push_back(value.value("status", ""));
    if (value.is_object() || value.is_array())
      for (const auto& member : value) collect(member);
  };
  collect(service->snapshot()["history"]);
  EXPECT_EQ(uploaded, std::vector<std::string>{record.status});
  // No provider is named that did not answer: the history's public label and the turn's own tag.
  EXPECT_EQ(record.refineProvider, "local");
  const std::string provider = turn.value("values", json::Json::object()).value("provider", "");
  EXPECT_EQ(provider.find("tavik-cloud-translate"), std::string::npos) << provider;
  EXPECT_EQ(provider.find("tavik-cloud-style"), std::string::npos) << provider;
  EXPECT_NE(record.status, "pasted");
  EXPECT_NE(record.status, "answer-panel");

  switch (c.mode) {
    case Mode::translation:
    case Mode::style: {
      // The original still lands (a turn inserts text when its task fails), and the user learns it is the
      // original, in a notice; the records say so.
      EXPECT_EQ(fieldValue("doc"), kSpoken);
      EXPECT_EQ(record.status, "pasted-original");
      EXPECT_EQ(record.finalText, kSpoken);
      EXPECT_EQ(provider, c.mode == Mode::translation ? "tavik-translate-fallback" : "tavik-style-fallback");
      const std::string title = c.mode == Mode::translation ? "翻译失败" : "改写失败";
      ASSERT_EQ(notices.size(), 1u) << recentEvents(20);
      EXPECT_EQ(notices[0].title, title);
      EXPECT_TRUE(text::contains(notices[0].message, "已输入原文")) << notices[0].message;
      EXPECT_FALSE(copyPanelVisible());
      // "Show Last Text" says the same afterwards: what failed and where the original went, never that no
      // field was found.
      const ResultCopyPanel& last = showLastText();
      EXPECT_EQ(last.text, kSpoken);
      EXPECT_EQ(last.titleLabel.text, title);
      EXPECT_TRUE(text::contains(last.messageLabel.text, "原文已输入到「文本编辑」"))
          << last.messageLabel.text;
      break;
    }
    case Mode::dictation: {
      // Nothing refined: the words are offered for copying under the failure's title, never pasted.
      EXPECT_EQ(fieldValue("doc"), "");
      EXPECT_EQ(record.status, "copy-panel");
      EXPECT_TRUE(copyPanelVisible());
      EXPECT_EQ(delegate().resultPanel().titleLabel.text, "整理失败");
      const std::string message = delegate().resultPanel().messageLabel.text;
      delegate().resultPanel().orderOut();
      const ResultCopyPanel& last = showLastText();
      EXPECT_EQ(last.titleLabel.text, "整理失败") << "the panel's own words, again";
      EXPECT_EQ(last.messageLabel.text, message);
      break;
    }
    case Mode::quickAsk: {
      // Nothing streamed and the repeated request failed too: the panel says there is no answer, and so do
      // the records.
      ASSERT_TRUE(delegate().hasQuickAskPanel());
      QuickAskAnswerPanel& panel = delegate().quickAskPanel();
      EXPECT_TRUE(panel.isPanelVisible());
      EXPECT_TRUE(panel.isFailedAnswer);
      EXPECT_EQ(panel.answer, "没有拿到有效回答，请再问一次。");
      EXPECT_EQ(record.status, "no-answer");
      EXPECT_EQ(record.finalText, "");
      EXPECT_EQ(fieldValue("doc"), "");
      break;
    }
    case Mode::edit: {
      // The field keeps the user's text; the spoken instruction is offered under the edit's failure.
      EXPECT_EQ(fieldValue("doc"), kOriginal);
      EXPECT_EQ(record.status, "copy-panel");
      EXPECT_TRUE(copyPanelVisible());
      // Told as the failure it is (an edit whose text task failed is offered as a dictation's is).
      const std::string title = delegate().resultPanel().titleLabel.text;
      EXPECT_TRUE(title == "整理失败" || title == "编辑失败") << title;
      break;
    }
  }
  // An answer without bounds ends as a refusal of its own, said in the turn's record: at the bound, or at the
  // request's deadline, never after as long as the service cared to send.
  if (isUnbounded(c.failure)) {
    std::vector<std::string> reasons;
    for (const json::Json& event : diagnostics("text_task_request_failed"))
      reasons.push_back(event.value("values", json::Json::object()).value("message", ""));
    ASSERT_FALSE(reasons.empty()) << "the reason is recorded";
    for (const std::string& reason : reasons) {
      if (c.failure == Failure::trickle) {
        EXPECT_TRUE(text::contains(reason, "秒内没有答完") || reason == "请求超时。") << reason;
      } else {
        EXPECT_TRUE(text::contains(reason, "服务的回答超过了")) << reason;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryModeEveryFailure, TextTaskFailureTest, ::testing::ValuesIn(allCases()));

// A translation or style that fails while the disk takes no history: two notices at one moment ("翻译失败" and
// "历史记录没有保存"), and the user sees both, in that order, the first for its whole time before the second.
class FailureOnAFullDiskTest : public TurnOutcomeWorld, public ::testing::WithParamInterface<Case> {};

TEST_P(FailureOnAFullDiskTest, BothNoticesReachTheUserInOrderEachForItsWholeTime) {
  const Case c = GetParam();
  launch();
  service->addFault(faultOn(cloud_path::textProcess, c.failure));
  {
    ScopedWriteFault full(0);
    startAndStop(c.mode, c.styleDigit);
    runWatchingNotices(30);
  }
  EXPECT_EQ(fieldValue("doc"), kSpoken) << "the original still lands";
  ASSERT_EQ(notices.size(), 2u) << recentEvents(30);
  EXPECT_EQ(notices[0].title, c.mode == Mode::translation ? "翻译失败" : "改写失败");
  EXPECT_EQ(notices[1].title, "历史记录没有保存");
  EXPECT_GE(noticeTimes[1] - noticeTimes[0], TavikLearningPanel::kNoticeDuration - 0.05);
  EXPECT_FALSE(app->learningPanel().isVisible()) << "both went by themselves";
  EXPECT_EQ(app->learningPanel().waitingNoticeCount(), 0u);
}

std::vector<Case> fullDiskCases() {
  std::vector<Case> cases;
  for (Failure failure : {Failure::status503, Failure::errorIn2xx}) {
    cases.push_back({Mode::translation, 0, failure});
    cases.push_back({Mode::style, 1, failure});
    cases.push_back({Mode::style, 8, failure});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(TranslationAndStyles, FailureOnAFullDiskTest, ::testing::ValuesIn(fullDiskCases()));

// Behind the relay (every account but the primary one's chunked choice) the service runs the text task of a
// dictation, a translation or a style itself, inside the finish, and answers "done" without its text
// ("cloudTextApplied": false) when that fails, whatever status it gives the failure. The service answered, so
// nothing was cut, never "网络中断": the turn ends as the chunked route's does when its own text task fails. A
// translation or a style inserts the original and says so in a notice ("翻译失败", "改写失败"), recorded
// "pasted-original"; a dictation offers the words under "整理失败", recorded "copy-panel". The records name no
// cloud that did not answer.
struct RelayCase {
  Mode mode;
  int styleDigit;
  const char* cloudTextStatus;
  friend void PrintTo(const RelayCase& c, std::ostream* out) {
    PrintTo(Case{c.mode, c.styleDigit, Failure::status503}, out);
    *out << "_" << c.cloudTextStatus;
  }
};

// Not a status the service gives: its final takes back the words it streamed, and its text is made of none
// ("[en-US]"), so it is missing for the words heard.
constexpr const char* kFinalTookBackTheWords = "finalTookBackTheWords";

class RelayTextTaskFailureTest : public TurnOutcomeWorld, public ::testing::WithParamInterface<RelayCase> {};

std::vector<RelayCase> relayCases() {
  std::vector<RelayCase> cases;
  for (const char* status : {"failed", "upstream_timeout", kFinalTookBackTheWords}) {
    cases.push_back({Mode::dictation, 0, status});
    cases.push_back({Mode::translation, 0, status});
    cases.push_back({Mode::style, 1, status});
    cases.push_back({Mode::style, 8, status});
  }
  return cases;
}

TEST_P(RelayTextTaskFailureTest, TheServiceSideFailureIsToldAsTheChunkedRoutesIs) {
  const RelayCase c = GetParam();
  launch("../e2e/failures/one_field_relay.json");
  standin::Transcript spoken;
  spoken.text = kSpoken;
  if (std::string_view(c.cloudTextStatus) == kFinalTookBackTheWords) {
    spoken.finalText = "";
  } else {
    spoken.cloudTextFailure = c.cloudTextStatus;
  }
  service->queueTranscript(spoken);
  startAndStop(c.mode, c.styleDigit);
  runWatchingNotices(60);

  TavikHistoryEntry record;
  json::Json turn;
  onlyRecords(record, turn);
  if (HasFatalFailure()) return;
  EXPECT_EQ(turnStatus(turn), record.status);
  EXPECT_EQ(record.finalText, kSpoken);
  EXPECT_TRUE(record.refineProvider.empty() || record.refineProvider == "local") << record.refineProvider;
  if (c.mode == Mode::dictation) {
    EXPECT_EQ(fieldValue("doc"), "") << "a text the service did not finish is never pasted";
    EXPECT_TRUE(pastes().empty());
    EXPECT_EQ(record.status, "copy-panel");
    ASSERT_TRUE(copyPanelVisible()) << recentEvents(30);
    ResultCopyPanel& panel = delegate().resultPanel();
    EXPECT_EQ(panel.text, kSpoken);
    EXPECT_EQ(panel.titleLabel.text, "整理失败") << panel.messageLabel.text;
    EXPECT_TRUE(notices.empty()) << notices[0].title;
    return;
  }
  EXPECT_EQ(fieldValue("doc"), kSpoken) << "the original goes in, as on the chunked route";
  EXPECT_EQ(record.status, "pasted-original");
  EXPECT_FALSE(copyPanelVisible());
  ASSERT_EQ(notices.size(), 1u) << recentEvents(30);
  EXPECT_EQ(notices[0].title, c.mode == Mode::translation ? "翻译失败" : "改写失败");
  EXPECT_TRUE(text::contains(notices[0].message, "已输入原文")) << notices[0].message;
  EXPECT_FALSE(text::contains(notices[0].message, "网络中断")) << notices[0].message;
}

INSTANTIATE_TEST_SUITE_P(RelayModes, RelayTextTaskFailureTest, ::testing::ValuesIn(relayCases()));

// The disk takes nothing while two dictations run, then takes the third, then refuses the fourth: every text
// lands; the user is told at the first refused record and again at the first of the next streak, never for
// each turn; each turn tries again, and the records the disk refused go in, in order, before the first one it
// takes.
TEST_F(TurnOutcomeWorld, HistoryTheDiskDidNotTakeIsToldOncePerStreakAndTriedAgainEachTurn) {
  launch();
  const Notice unsaved{"历史记录没有保存", "这次的记录没能写入磁盘（磁盘可能已满），之后每次使用都会再试。"};
  auto dictate = [&](bool diskFull) {
    std::optional<ScopedWriteFault> full;
    if (diskFull) full.emplace(0);
    startAndStop(Mode::dictation, 0);
    runWatchingNotices(12);
  };
  dictate(true);
  dictate(true);
  EXPECT_EQ(notices, std::vector<Notice>{unsaved}) << recentEvents(30);
  EXPECT_TRUE(history().empty());
  dictate(false);
  const std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), 3u) << "the two refused records, then the third";
  EXPECT_NE(records[0].id, records[1].id);
  EXPECT_NE(records[1].id, records[2].id);
  EXPECT_LT(records[0].createdAtMs, records[1].createdAtMs) << "in the order the turns ended";
  EXPECT_EQ(notices.size(), 1u) << "a record written tells nothing";
  dictate(true);
  EXPECT_EQ(history().size(), 3u);
  EXPECT_EQ(notices, (std::vector<Notice>{unsaved, unsaved}));
  // Every text landed, whatever the disk did.
  std::string statuses;
  for (const auto& record : turnRecords()) statuses += turnStatus(record) + " ";
  EXPECT_EQ(pastes().size(), 4u) << fieldValue("doc") << " turns: " << statuses;
  EXPECT_EQ(diagnostics("history_append_failed").size(), 3u);
}

// A paste the field dropped, whose correction the disk does not take (full between the history line and the
// paste check): the user is told as for a history the disk did not take, the correction is kept, and once the
// disk takes lines again the next turn's write puts it in before its own record, so the first record no longer
// says "pasted". Played twice: the disk back at the next turn, and the disk still full at the next turn too
// (told once for the streak) and back at the one after.
class DroppedPasteOnAFullDiskTest : public TurnOutcomeWorld, public ::testing::WithParamInterface<int> {};

TEST_P(DroppedPasteOnAFullDiskTest, TheCorrectionIsToldKeptAndWrittenWhenTheDiskTakesItAgain) {
  const int fullTurnsAfter = GetParam();
  launch("../e2e/dictation_a_field_dropped_is_corrected_to_not_pasted_in_every_record.json");
  std::optional<ScopedWriteFault> full;
  for (int i = 0; i < 200 && history().empty(); ++i) runWatchingNotices(0.05);
  ASSERT_EQ(history().size(), 1u) << recentEvents(30);
  EXPECT_EQ(history()[0].status, "pasted") << "the check has not run yet";
  full.emplace(0);
  runWatchingNotices(6);
  ASSERT_EQ(diagnostics("turn_status_corrected").size(), 1u) << recentEvents(30);
  const Notice unsaved{"历史记录没有保存", "这次的记录没能写入磁盘（磁盘可能已满），之后每次使用都会再试。"};
  EXPECT_EQ(notices, std::vector<Notice>{unsaved}) << "the correction the disk refused is told";
  auto dictate = [&] {
    standin::Transcript spoken;
    spoken.text = "明天上午十点开会";
    service->queueTranscript(spoken);
    startAndStop(Mode::dictation, 0);
    runWatchingNotices(12);
  };
  for (int i = 0; i < fullTurnsAfter; ++i) dictate();
  EXPECT_EQ(notices, std::vector<Notice>{unsaved}) << "one streak, told once";
  full.reset();
  dictate();
  // The records of the turns on the full disk were kept too, and go in with their corrections, in order.
  const std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), static_cast<size_t>(2 + fullTurnsAfter)) << recentEvents(30);
  EXPECT_EQ(records[0].status, "copy-panel") << "the kept correction is in the file now";
  EXPECT_EQ(records[0].finalText, "今天下午三点开会");
  // The refused correction, and on each full turn its record and its own correction.
  EXPECT_EQ(diagnostics("history_append_failed").size(), static_cast<size_t>(1 + 2 * fullTurnsAfter));
}

INSTANTIATE_TEST_SUITE_P(TurnsOnAFullDiskAfter, DroppedPasteOnAFullDiskTest, ::testing::Values(0, 1));
// A recognition ending without text, every way it can on both routes, in every mode that records through
// them. The relay: the service refusing the upgrade with a status, no connection at all, a close or no "ready"
// in time, a close after "ready" before the first transcript, "ready" and the audio taken but the finish never
// answered. The chunked recognition: every chunk refused (503), its connection dropped, no network, the
// service's fallback answer, no answer before the upload's deadline. The user is told that the recognition
// failed and why, never that nothing was heard; the recording is kept, and history.jsonl, turns.jsonl and the
// account's copy say "recognition-failed". A relay that listened and answered an empty final, and chunks that
// all answered empty, heard nothing: still "没有识别到文字", with no record.
enum class Opening {
  refused503,
  refused429,
  refused431,
  refused500,
  offline,
  closedBeforeReady,
  readyLate,
  closedAfterReady,
  finishNeverAnswered,
  heardNothing,
  chunkRefused503,
  chunkDropped,
  chunkOffline,
  chunkServiceFallback,
  chunkNeverAnswered,
  chunkTextNull,
  chunkNotAnObject,
  chunkHeardNothing
};

bool isChunked(Opening opening) {
  return opening >= Opening::chunkRefused503;
}

struct OpeningCase {
  Mode mode;
  Opening opening;
  friend void PrintTo(const OpeningCase& c, std::ostream* out) {
    static const char* modes[] = {"dictation", "translation", "style", "quickAsk", "edit"};
    static const char* openings[] = {"refused503",
                                     "refused429",
                                     "refused431",
                                     "refused500",
                                     "offline",
                                     "closedBeforeReady",
                                     "readyLate",
                                     "closedAfterReady",
                                     "finishNeverAnswered",
                                     "heardNothing",
                                     "chunkRefused503",
                                     "chunkDropped",
                                     "chunkOffline",
                                     "chunkServiceFallback",
                                     "chunkNeverAnswered",
                                     "chunkTextNull",
                                     "chunkNotAnObject",
                                     "chunkHeardNothing"};
    *out << modes[static_cast<int>(c.mode)] << "_" << openings[static_cast<int>(c.opening)];
  }
};

std::vector<OpeningCase> openingCases() {
  std::vector<OpeningCase> cases;
  for (int o = 0; o <= static_cast<int>(Opening::chunkHeardNothing); ++o) {
    const auto opening = static_cast<Opening>(o);
    for (Mode mode : {Mode::dictation, Mode::translation, Mode::edit, Mode::quickAsk})
      cases.push_back({mode, opening});
  }
  return cases;
}

class RecognitionFailureWorld : public TurnOutcomeWorld {
 protected:
  static constexpr const char* kRelayScenario = "../e2e/failures/one_field_relay.json";
  static constexpr const char* kEarlier = "今天下午三点开会";

  // The recognition fails as `opening` says from before launch (so the relay kept warm fails alike) until the
  // test ends; `heardNothing`: the relay listens and is given nothing to hear; `chunkHeardNothing`: every chunk
  // is answered with an empty text; `finishNeverAnswered` is the spoken transcript's (`spokenFor`).
  void failTheRelay(Opening opening) {
    auto chunkFault = [&](json::Json fields) {
      fields["path"] = cloud_path::voiceChunk;
      fields["times"] = 0;
      service->addFault(*standin::Fault::fromJSON(fields));
    };
    auto refuse = [&](int status) {
      standin::Fault fault;
      fault.path = "/api/v1/voice/live";
      fault.status = status;
      fault.message = "服务繁忙";
      fault.times = 0;
      service->addFault(fault);
    };
    standin::Fault fault;
    fault.path = "/api/v1/voice/live";
    fault.times = 0;
    switch (opening) {
      case Opening::refused503:
        return refuse(503);
      case Opening::refused429:
        return refuse(429);
      case Opening::refused431:
        return refuse(431);
      case Opening::refused500:
        return refuse(500);
      case Opening::offline:
        return mac.network().setOffline(true);
      case Opening::closedBeforeReady:
        fault.drop = standin::Fault::Drop::beforeResponse;
        return service->addFault(fault);
      case Opening::readyLate:
        fault.delaySeconds = 120;
        return service->addFault(fault);
      case Opening::closedAfterReady:
        fault.drop = standin::Fault::Drop::midBody;
        return service->addFault(fault);
      case Opening::heardNothing:
      case Opening::finishNeverAnswered:
        return;
      case Opening::chunkRefused503:
        return chunkFault({{"status", 503}, {"message", "服务繁忙"}});
      case Opening::chunkDropped:
        return chunkFault({{"drop", "before-response"}});
      case Opening::chunkOffline:
        return mac.network().setOffline(true);
      case Opening::chunkServiceFallback:
        return chunkFault({{"body", {{"text", ""}, {"source", "fallback"}, {"reason", "upstream_timeout"}}}});
      case Opening::chunkNeverAnswered:
        return chunkFault({{"delayMs", 120000}});
      case Opening::chunkTextNull:
        return chunkFault({{"body", {{"text", nullptr}, {"source", "cloud"}}}});
      case Opening::chunkNotAnObject:  // a 200 whose body is a page, not the answer
        return chunkFault({{"body", "<html><body>502 Bad Gateway</body></html>"}});
      case Opening::chunkHeardNothing:
        return chunkFault({{"body", {{"text", ""}, {"source", "cloud"}}}});
    }
  }
  // What the service is given to hear: the relay whose finish is never answered streams no partial text.
  static standin::Transcript spokenFor(Opening opening, std::string text) {
    standin::Transcript spoken;
    spoken.text = std::move(text);
    if (opening == Opening::finishNeverAnswered) {
      spoken.charactersPerSecond = 0;
      spoken.finalDelaySeconds = 3600;
    }
    return spoken;
  }
  // What the failure is recorded as ("recognitionFailure") and told as: none where nothing was heard.
  struct Expected {
    std::string label;
    std::string reason;
  };
  static Expected refused(const std::string& status) {
    return {"refused-" + status, "识别服务拒绝了这次识别（HTTP " + status + "）"};
  }
  static Expected expected(Opening opening) {
    switch (opening) {
      case Opening::refused503:
      case Opening::chunkRefused503:
        return refused("503");
      case Opening::refused429:
        return refused("429");
      case Opening::refused431:
        return refused("431");
      case Opening::refused500:
        return refused("500");
      case Opening::offline:
      case Opening::chunkOffline:
        return {"unreachable", "连不上识别服务（网络不可用）"};
      case Opening::closedBeforeReady:
        return {"closed-before-ready", "识别服务在准备好之前断开了连接（网络中断）"};
      case Opening::readyLate:
        return {"ready-timed-out", "识别服务没有及时响应（网络超时）"};
      case Opening::closedAfterReady:
      case Opening::chunkDropped:
        return {"closed-before-transcript", "识别服务在返回文字之前断开了连接（网络中断）"};
      case Opening::finishNeverAnswered:
      case Opening::chunkNeverAnswered:
        return {"answer-timed-out", "识别服务收到录音后没有及时返回文字（等待超时）"};
      case Opening::chunkServiceFallback:
      case Opening::chunkTextNull:
      case Opening::chunkNotAnObject:
        return {"service-error", "识别服务出错了，没有返回文字"};
      case Opening::heardNothing:
      case Opening::chunkHeardNothing:
        return {"", ""};
    }
    return {"", ""};
  }
  // The 503 refusal told in the copy panel, with the disk's own notice, and nothing said of `unclaimed`.
  void expectRefusalToldClaimingNothingOf(const std::string& unclaimed) {
    ASSERT_TRUE(copyPanelVisible()) << recentEvents(30);
    EXPECT_EQ(delegate().resultPanel().titleLabel.text, "识别失败");
    const std::string message = delegate().resultPanel().messageLabel.text;
    EXPECT_TRUE(text::contains(message, "HTTP 503")) << message;
    EXPECT_FALSE(text::contains(message, unclaimed)) << message;
    ASSERT_FALSE(notices.empty()) << message;
    EXPECT_EQ(notices[0].title, "历史记录没有保存");
  }
  // Where the turn of a turns.jsonl record archived its recording.
  static platform::Path recordingOf(const json::Json& turn) {
    return platform::homeDirectory() / kAudioArchiveFolder / (turn.value("id", "") + ".wav");
  }
  // The profile's history.jsonl made a folder: every history line is refused until it is removed.
  platform::Path refuseHistoryLines() {
    TavikDataStore& store = TavikDataStore::shared();
    platform::Path historyFile;
    store.performSync([&] {
      store.withProfileFile("history.jsonl", [&](const platform::Path& file) { historyFile = file; });
    });
    EXPECT_TRUE(platform::files::createDirectories(historyFile).hasValue());
    return historyFile;
  }
  // The history records of the service's copy of the account, by status.
  std::vector<std::string> uploadedStatuses() {
    std::vector<std::string> uploaded;
    std::function<void(const json::Json&)> collect = [&](const json::Json& value) {
      if (value.is_object() && value.contains("status") && value.contains("finalText"))
        uploaded.push_back(value.value("status", ""));
      if (value.is_object() || value.is_array())
        for (const auto& member : value) collect(member);
    };
    collect(service->snapshot()["history"]);
    return uploaded;
  }
};

class RecognitionFailureTest : public RecognitionFailureWorld,
                               public ::testing::WithParamInterface<OpeningCase> {};

TEST_P(RecognitionFailureTest, IsToldAsAFailureAndRecordedWithItsRecording) {
  const OpeningCase c = GetParam();
  // The stand-in's faults are in place before the launch; the machine goes offline once the scenario has
  // set up its account, before anything of the app reached the network.
  const bool offline = c.opening == Opening::offline || c.opening == Opening::chunkOffline;
  const bool heardNothing = c.opening == Opening::heardNothing || c.opening == Opening::chunkHeardNothing;
  if (!offline) failTheRelay(c.opening);
  // The chunked scenario queues transcripts of its own; failing every chunk, they are never heard.
  play(isChunked(c.opening) ? kScenario : kRelayScenario);
  if (offline) failTheRelay(c.opening);
  sim::runFor(1);
  if (c.mode == Mode::edit) setField("doc", "原来的一段文字", {0, 7});
  // What the service would have heard, had it listened.
  if (!heardNothing)
    service->queueTranscript(spokenFor(c.opening, c.mode == Mode::edit ? "改得正式一点" : kSpoken));
  startAndStop(c.mode, 0);
  runWatchingNotices(40);

  const std::vector<TavikHistoryEntry> records = history();
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u) << recentEvents(30);
  EXPECT_TRUE(pastes().empty());
  EXPECT_EQ(fieldValue("doc"), c.mode == Mode::edit ? "原来的一段文字" : "");
  const auto [title, message] = told(c.mode == Mode::quickAsk);

  if (heardNothing) {
    // It listened: nothing heard is told as such (a translation too, whose text the relay's service made of
    // no words), and leaves no history record, nor the recording no record names.
    EXPECT_EQ(turnStatus(turns[0]), "empty-transcript");
    EXPECT_TRUE(records.empty());
    EXPECT_FALSE(platform::files::exists(recordingOf(turns[0]))) << recordingOf(turns[0]).string();
    if (c.mode == Mode::quickAsk) {
      EXPECT_EQ(message, "没有识别到问题，请重新问一次。");
    } else {
      EXPECT_EQ(title, "没有识别到文字");
    }
    return;
  }
  // Told as the failure it is, never as silence.
  if (c.mode != Mode::quickAsk) {
    EXPECT_EQ(title, "识别失败") << message;
  }
  EXPECT_TRUE(text::contains(message, expected(c.opening).reason)) << message << recentEvents(30);
  EXPECT_TRUE(text::contains(message, "录音已保存")) << message;
  EXPECT_FALSE(text::contains(message, "没有识别到")) << message;
  // Recorded as one, with its recording, wherever the turn's records go.
  EXPECT_EQ(turnStatus(turns[0]), "recognition-failed");
  EXPECT_EQ(turns[0].value("values", json::Json::object()).value("recognitionFailure", ""),
            expected(c.opening).label);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, "recognition-failed");
  EXPECT_EQ(records[0].finalText, "");
  ASSERT_TRUE(records[0].audioPath.has_value());
  EXPECT_TRUE(platform::files::exists(platform::Path(*records[0].audioPath))) << *records[0].audioPath;
  if (!offline) {
    EXPECT_EQ(uploadedStatuses(), std::vector<std::string>{"recognition-failed"});
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOpeningEveryMode, RecognitionFailureTest, ::testing::ValuesIn(openingCases()));

// A failed turn keeps what the user had: "Show Last Text" still shows the last text, and the speaking speed
// and the turn count are those of the turns that were heard.
TEST_F(RecognitionFailureWorld, AFailedTurnLeavesTheLastTextAndTheSpeakingFiguresAsTheyWere) {
  launch(kRelayScenario);
  standin::Transcript spoken;
  spoken.text = kEarlier;
  service->queueTranscript(spoken);
  startAndStop(Mode::dictation, 0);
  runWatchingNotices(20);
  ASSERT_EQ(history().size(), 1u) << recentEvents(30);
  const std::string lastText = state().lastFinalText;
  ASSERT_FALSE(lastText.empty());
  TavikDataStore& store = TavikDataStore::shared();
  const TavikDashboardStats before = store.performSync([&store] { return store.dashboardStats(); });
  ASSERT_GT(before.speakingCharsPerMinute, 0);

  // The relay kept warm since the first turn takes this one and drops at its first audio, before any text.
  standin::Transcript cut = spoken;
  cut.dropAt = "audio";
  service->queueTranscript(cut);
  startAndStop(Mode::dictation, 0);
  runWatchingNotices(20);
  ASSERT_EQ(history().size(), 2u) << recentEvents(30);
  EXPECT_EQ(history().back().status, "recognition-failed");
  EXPECT_EQ(state().lastFinalText, lastText);
  const TavikDashboardStats after = store.performSync([&store] { return store.dashboardStats(); });
  EXPECT_EQ(after.speakingCharsPerMinute, before.speakingCharsPerMinute);
  EXPECT_EQ(after.totalRecordingMs, before.totalRecordingMs);
  EXPECT_EQ(after.turnCount, before.turnCount);
}

// The same rule at other moments of a turn. An Escape while the opening fails cancels, and nothing of the
// failure is told or recorded; a relay whose keep-warm the service refused meanwhile leaves the turn to its
// own opening, told as refused; a refusal on a full disk tells both the failure and the disk's.
TEST_F(RecognitionFailureWorld, AnEscapeWhileTheOpeningIsRefusedStaysACancel) {
  failTheRelay(Opening::refused503);
  launch(kRelayScenario);
  using A = shell::ScenarioStep::Action;
  playKeys({{0, A::tap, keycode::function}, {1, A::tap, keycode::escape}});
  runWatchingNotices(20);
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u) << recentEvents(30);
  EXPECT_EQ(turnStatus(turns[0]), "cancelled");
  EXPECT_TRUE(history().empty());
  EXPECT_FALSE(copyPanelVisible()) << delegate().resultPanel().titleLabel.text;
  EXPECT_TRUE(notices.empty());
}

TEST_F(RecognitionFailureWorld, ARefusalAfterTheRelayKeptWarmExpiredIsToldAsRefused) {
  launch(kRelayScenario);
  standin::Transcript spoken;
  spoken.text = kEarlier;
  service->queueTranscript(spoken);
  startAndStop(Mode::dictation, 0);
  runWatchingNotices(20);
  ASSERT_EQ(history().size(), 1u) << recentEvents(30);
  // The service refuses from now on; the relay kept warm outlives its age, and every keep-warm is refused.
  failTheRelay(Opening::refused429);
  runWatchingNotices(45);
  service->queueTranscript(spoken);
  startAndStop(Mode::dictation, 0);
  runWatchingNotices(20);
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 2u) << recentEvents(30);
  EXPECT_EQ(turnStatus(turns[1]), "recognition-failed");
  EXPECT_EQ(turns[1].value("values", json::Json::object()).value("recognitionFailure", ""), "refused-429");
  ASSERT_EQ(history().size(), 2u);
  EXPECT_EQ(history().back().status, "recognition-failed");
  EXPECT_EQ(delegate().resultPanel().titleLabel.text, "识别失败");
}

// The service listened and then sent its own "error" before any text: told as the service's failure, not as
// the network's.
TEST_F(RecognitionFailureWorld, AServiceErrorAfterReadyIsToldAsTheServicesNotTheNetworks) {
  launch(kRelayScenario);
  standin::Transcript spoken;
  spoken.text = kSpoken;
  spoken.relayError = standin::Transcript::RelayError{"asr", "upstream_unavailable", "audio"};
  service->queueTranscript(spoken);
  startAndStop(Mode::dictation, 0);
  runWatchingNotices(20);
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u) << recentEvents(30);
  EXPECT_EQ(turnStatus(turns[0]), "recognition-failed");
  EXPECT_EQ(turns[0].value("values", json::Json::object()).value("recognitionFailure", ""), "service-error");
  EXPECT_EQ(delegate().resultPanel().titleLabel.text, "识别失败");
  const std::string message = delegate().resultPanel().messageLabel.text;
  EXPECT_FALSE(text::contains(message, "网络")) << message;
  EXPECT_TRUE(text::contains(message, "识别服务出错")) << message;
}

// Text came, then the relay dropped before its final: the text is the user's and the turn is no failed
// recognition.
TEST_F(RecognitionFailureWorld, ADropAfterSomeTextKeepsTheTextAndIsNoFailedRecognition) {
  launch(kRelayScenario);
  standin::Transcript spoken;
  spoken.text = kSpoken;
  spoken.dropAt = "finish";
  service->queueTranscript(spoken);
  startAndStop(Mode::dictation, 0);
  runWatchingNotices(20);
  const std::vector<json::Json> turns = turnRecords();
  ASSERT_EQ(turns.size(), 1u) << recentEvents(30);
  EXPECT_NE(turnStatus(turns[0]), "recognition-failed");
  EXPECT_EQ(turns[0].value("values", json::Json::object()).value("recognitionFailure", ""), "");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_FALSE(history()[0].finalText.empty());
  EXPECT_NE(delegate().resultPanel().titleLabel.text, "识别失败");
}

// The disk full from before the stop: the archive and the history line both fail. The user is told both, and
// is never told the recording was kept.
TEST_F(RecognitionFailureWorld, ARefusalOnAFullDiskTellsBothAndClaimsNoRecordingKept) {
  failTheRelay(Opening::refused503);
  launch(kRelayScenario);
  {
    ScopedWriteFault full(0);
    startAndStop(Mode::dictation, 0);
    runWatchingNotices(20);
  }
  EXPECT_TRUE(history().empty());
  expectRefusalToldClaimingNothingOf("录音已保存");
}

// The recording is archived, and only the history line is refused (its file cannot be written): the user is
// told both, and not that the recording is in the history.
TEST_F(RecognitionFailureWorld, ARefusalWhoseHistoryLineIsNotWrittenClaimsNoRecordingInTheHistory) {
  failTheRelay(Opening::refused503);
  launch(kRelayScenario);
  refuseHistoryLines();
  startAndStop(Mode::dictation, 0);
  runWatchingNotices(20);
  expectRefusalToldClaimingNothingOf("录音已保存在历史记录里");
}

// The refused line is kept, not dropped: once the disk takes lines again, the next turn's write puts it in
// before its own, and the first recording is named by its record again.
TEST_F(RecognitionFailureWorld, ARefusedLineIsWrittenWithItsRecordingWhenTheDiskTakesLinesAgain) {
  failTheRelay(Opening::refused503);
  launch(kRelayScenario);
  const platform::Path historyFile = refuseHistoryLines();
  startAndStop(Mode::dictation, 0);
  runWatchingNotices(20);
  ASSERT_EQ(turnRecords().size(), 1u) << recentEvents(30);
  const std::string firstRecording = recordingOf(turnRecords()[0]).string();
  ASSERT_TRUE(platform::files::exists(platform::Path(firstRecording))) << firstRecording;
  ASSERT_TRUE(platform::files::remove(historyFile).hasValue());
  startAndStop(Mode::dictation, 0);
  runWatchingNotices(20);
  const std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), 2u) << recentEvents(30);
  EXPECT_EQ(records[0].audioPath.value_or(""), firstRecording);
  for (const TavikHistoryEntry& record : records) EXPECT_EQ(record.status, "recognition-failed");
  EXPECT_TRUE(text::contains(delegate().resultPanel().messageLabel.text, "录音已保存在历史记录里"));
}

// A refused line at the quit gets its last try: taken, it names its recording; still refused, it is set aside
// for the next launch with its recording kept (the account's copy names it as well).
class RefusedLineAtTheQuitTest : public RecognitionFailureWorld,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(RefusedLineAtTheQuitTest, NamesItsRecordingOrTakesItAway) {
  const bool diskBackAtQuit = GetParam();
  failTheRelay(Opening::refused503);
  launch(kRelayScenario);
  const platform::Path historyFile = refuseHistoryLines();
  startAndStop(Mode::dictation, 0);
  runWatchingNotices(20);
  ASSERT_EQ(turnRecords().size(), 1u) << recentEvents(30);
  const platform::Path recording = recordingOf(turnRecords()[0]);
  ASSERT_TRUE(platform::files::exists(recording)) << recording.string();
  if (diskBackAtQuit) {
    ASSERT_TRUE(platform::files::remove(historyFile).hasValue());
  }
  endProcess();
  EXPECT_TRUE(platform::files::exists(recording));
  if (diskBackAtQuit) {
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].audioPath.value_or(""), recording.string());
  } else {
    const std::string setAside = platform::files::readAll(history_aside::setAsideFile()).valueOr("");
    EXPECT_TRUE(text::contains(setAside, turnRecords()[0].value("id", ""))) << setAside;
  }
}

INSTANTIATE_TEST_SUITE_P(DiskBackOrNot, RefusedLineAtTheQuitTest, ::testing::Bool());

// The same refused correction, and the app quits before any other history write: the quit writes it, so the
// record does not go on saying "pasted" for a paste the field dropped.
TEST_F(TurnOutcomeWorld, ACorrectionTheDiskRefusedIsWrittenAtTheQuitWhenTheDiskTakesItAgain) {
  launch("../e2e/dictation_a_field_dropped_is_corrected_to_not_pasted_in_every_record.json");
  std::optional<ScopedWriteFault> full;
  for (int i = 0; i < 200 && history().empty(); ++i) runWatchingNotices(0.05);
  ASSERT_EQ(history().size(), 1u) << recentEvents(30);
  full.emplace(0);
  runWatchingNotices(6);
  ASSERT_EQ(diagnostics("turn_status_corrected").size(), 1u) << recentEvents(30);
  ASSERT_EQ(history()[0].status, "pasted") << "the disk took no correction";
  full.reset();
  endProcess();
  const std::vector<TavikHistoryEntry> records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, "copy-panel") << "the quit wrote the kept correction";
}

// One answer of the service, given to the same turn on the relay and then on the chunked recognition, in every
// mode: what the person is told (every notice, the copy panel, Quick Ask's panel), what is pasted, what the
// field holds and what history.jsonl and turns.jsonl say are the same on both routes. The answers: the text
// task's text blank and the text task failing (behind the relay its service runs a dictation's, a
// translation's and a style's inside the finish; the client runs an edit's and Quick Ask's on both routes),
// the service's own error at the first audio, in the middle of the recording after words and at the finish
// after words (the chunked recognition's: every chunk answered with the service's error, or every chunk after
// the first), no answer after words, nothing heard, the text task's text of invisible or control characters
// alone or of a mark alone ("。": no translation nor style of words), the connection cut after words, a
// refusal of the opening, no answer at all, and an Escape while the finish waits or after the service's error
// mid-recording. Was, behind the relay: a blank text pasted the
// untranslated words as "pasted", a failed task offered the words where the chunked route inserted the
// original and said so, and an error after words was told "网络中断".
enum class Answer {
  textTaskBlank,
  textTaskError,
  serviceErrorAtFirstAudio,
  serviceErrorMidRecording,
  serviceErrorAtFinish,
  noAnswerAfterWords,
  heardNothing,
  textTaskInvisible,
  textTaskMarksOnly,
  droppedAfterWords,
  refused403AtOpening,
  refused429AtOpening,
  refused500AtOpening,
  noAnswerAtAll,
  escapeWhileTheFinishWaits,
  escapeAfterTheServiceErrorMidRecording
};

struct RoutesCase {
  Answer answer;
  Mode mode;
  friend void PrintTo(const RoutesCase& c, std::ostream* out) {
    static const char* answers[] = {"textTaskBlank",
                                    "textTaskError",
                                    "serviceErrorAtFirstAudio",
                                    "serviceErrorMidRecording",
                                    "serviceErrorAtFinish",
                                    "noAnswerAfterWords",
                                    "heardNothing",
                                    "textTaskInvisible",
                                    "textTaskMarksOnly",
                                    "droppedAfterWords",
                                    "refused403AtOpening",
                                    "refused429AtOpening",
                                    "refused500AtOpening",
                                    "noAnswerAtAll",
                                    "escapeWhileTheFinishWaits",
                                    "escapeAfterTheServiceErrorMidRecording"};
    static const char* modes[] = {"dictation", "translation", "style1", "quickAsk", "edit"};
    *out << answers[static_cast<int>(c.answer)] << "_" << modes[static_cast<int>(c.mode)];
  }
};

// Everything a turn left that the person sees or that is recorded.
struct Outcome {
  std::vector<std::string>
      told;  // "title｜message": each notice, then the copy panel, then Quick Ask's panel
  std::vector<std::string> pasted;
  std::string field;
  std::string turnStatus;  // turns.jsonl
  std::string recorded;    // history.jsonl ("" for no record)
  std::string recordedText;
  bool operator==(const Outcome&) const = default;
  friend void PrintTo(const Outcome& o, std::ostream* out) {
    *out << "{told:";
    for (const std::string& line : o.told) *out << " [" << line << "]";
    *out << " pasted:";
    for (const std::string& text : o.pasted) *out << " [" << text << "]";
    *out << " field: [" << o.field << "] turns.jsonl: " << o.turnStatus << " history: " << o.recorded << " ["
         << o.recordedText << "]}";
  }
};

class BothRoutesTest : public TurnOutcomeWorld, public ::testing::WithParamInterface<RoutesCase> {
 protected:
  // A recording long enough for more than one chunk (3 s each): the words fall in the first.
  static constexpr double kRecordingSeconds = 7;

  static bool serviceRunsTheTextTask(Route route, Mode mode) {
    return route == Route::relay &&
           (mode == Mode::dictation || mode == Mode::translation || mode == Mode::style);
  }

  // The case's answer, as the route gets it.
  void answerWith(Route route, const RoutesCase& c) {
    service->clearFaults();
    standin::Transcript spoken;
    spoken.text = c.mode == Mode::edit ? "改得正式一点" : kSpoken;
    auto onChunks = [&](json::Json fields, int after) {
      fields["path"] = cloud_path::voiceChunk;
      fields["times"] = 0;
      fields["after"] = after;
      service->addFault(*standin::Fault::fromJSON(fields));
    };
    const json::Json serviceError = {
        {"body", {{"text", ""}, {"source", "fallback"}, {"reason", "upstream_error"}}}};
    auto relayError = [&](const char* at) {
      spoken.relayError = standin::Transcript::RelayError{"asr", "upstream_unavailable", at};
    };
    switch (c.answer) {
      case Answer::textTaskBlank:
        if (serviceRunsTheTextTask(route, c.mode)) {
          spoken.cloudText = "";
        } else {
          standin::Fault blank;
          blank.path = cloud_path::textProcess;
          blank.times = 0;
          blank.body = json::Json{{"text", ""}};
          service->addFault(blank);
          if (c.mode == Mode::quickAsk)
            service->addFault(faultOn(cloud_path::textStream, Failure::errorIn2xx));
        }
        break;
      case Answer::textTaskError:
        if (serviceRunsTheTextTask(route, c.mode)) {
          spoken.cloudTextFailure = "failed";
        } else {
          service->addFault(faultOn(cloud_path::textProcess, Failure::status503));
          if (c.mode == Mode::quickAsk)
            service->addFault(faultOn(cloud_path::textStream, Failure::status503));
        }
        break;
      case Answer::serviceErrorAtFirstAudio:
        if (route == Route::relay)
          relayError("audio");
        else
          onChunks(serviceError, 0);
        break;
      case Answer::serviceErrorMidRecording:
      case Answer::escapeAfterTheServiceErrorMidRecording:
        if (route == Route::relay)
          relayError("words");
        else
          onChunks(serviceError, 1);
        break;
      case Answer::serviceErrorAtFinish:
        if (route == Route::relay)
          relayError("finish");
        else
          onChunks(serviceError, 1);
        break;
      case Answer::noAnswerAfterWords:
      case Answer::escapeWhileTheFinishWaits:
        if (route == Route::relay)
          spoken.finalDelaySeconds = 3600;
        else
          onChunks({{"delayMs", 120000}}, 1);
        break;
      case Answer::heardNothing:
        spoken.text = "";
        if (route == Route::chunked) onChunks({{"body", {{"text", ""}, {"source", "cloud"}}}}, 0);
        break;
      case Answer::textTaskInvisible:
      case Answer::textTaskMarksOnly: {
        const std::string answer = c.answer == Answer::textTaskInvisible ? "\u200B \x01\u2060\t" : "。";
        if (serviceRunsTheTextTask(route, c.mode)) {
          spoken.cloudText = answer;
        } else {
          standin::Fault blank;
          blank.path = cloud_path::textProcess;
          blank.times = 0;
          blank.body = json::Json{{"text", answer}};
          service->addFault(blank);
          if (c.mode == Mode::quickAsk) {
            standin::Fault stream = blank;
            stream.path = cloud_path::textStream;
            service->addFault(stream);
          }
        }
        break;
      }
      case Answer::droppedAfterWords:
        if (route == Route::relay)
          spoken.dropAt = "finish";
        else {
          standin::Fault cut;
          cut.path = cloud_path::voiceChunk;
          cut.times = 0;
          cut.after = 1;
          cut.drop = standin::Fault::Drop::beforeResponse;
          service->addFault(cut);
        }
        break;
      case Answer::refused403AtOpening:
      case Answer::refused429AtOpening:
      case Answer::refused500AtOpening: {
        const int status = c.answer == Answer::refused403AtOpening   ? 403
                           : c.answer == Answer::refused429AtOpening ? 429
                                                                     : 500;
        if (route == Route::relay) {
          standin::Fault refusal;
          refusal.path = kASRRelayPath;
          refusal.times = 0;
          refusal.status = status;
          service->addFault(refusal);
        } else {
          onChunks({{"status", status}}, 0);
        }
        break;
      }
      case Answer::noAnswerAtAll:
        if (route == Route::relay) {
          spoken.charactersPerSecond = 0;
          spoken.finalDelaySeconds = 3600;
        } else {
          onChunks({{"delayMs", 120000}}, 0);
        }
        break;
    }
    service->queueTranscript(spoken);
  }

  // One turn of the case on `route`, run to its end, and what it left.
  Outcome playTurn(Route route, const RoutesCase& c) {
    platform::UserDefaults::standard().setString(
        kASRPipelineModeDefaultsKey, route == Route::chunked ? "chunked_nonstream" : "streaming_relay");
    setField("doc", c.mode == Mode::edit ? kOriginal : "", {0, c.mode == Mode::edit ? 7 : 0});
    const size_t historyBefore = history().size();
    const size_t turnsBefore = turnRecords().size();
    const size_t pastesBefore = pastes().size();
    notices.clear();
    answerWith(route, c);
    // An Escape while recording leaves the turn no stop (a stop tap after it would start the next).
    const bool escapeWhileRecording = c.answer == Answer::escapeAfterTheServiceErrorMidRecording;
    startAndStop(c.mode, 1, escapeWhileRecording ? 1e6 : kRecordingSeconds);
    if (escapeWhileRecording || c.answer == Answer::escapeWhileTheFinishWaits) {
      using A = shell::ScenarioStep::Action;
      playKeys(
          {{escapeWhileRecording ? kRecordingSeconds - 1 : kRecordingSeconds + 2, A::tap, keycode::escape}});
    }
    // Past every bound of a turn: the relay's finish (18 s), a chunk's answer (60 s), a text task's (60 s).
    runWatchingNotices(kRecordingSeconds + 80);

    Outcome outcome;
    for (const Notice& notice : notices) outcome.told.push_back(notice.title + "｜" + notice.message);
    if (copyPanelVisible()) {
      ResultCopyPanel& panel = delegate().resultPanel();
      outcome.told.push_back(panel.titleLabel.text + "｜" + panel.messageLabel.text + "｜" + panel.text);
      panel.orderOut();
    }
    if (delegate().hasQuickAskPanel() && delegate().quickAskPanel().isPanelVisible()) {
      outcome.told.push_back("Quick Ask｜" + delegate().quickAskPanel().answer);
      delegate().hideQuickAskPanel();
    }
    const std::vector<std::string> allPastes = pastes();
    outcome.pasted.assign(allPastes.begin() + static_cast<std::ptrdiff_t>(pastesBefore), allPastes.end());
    outcome.field = fieldValue("doc");
    const std::vector<json::Json> turns = turnRecords();
    EXPECT_EQ(turns.size(), turnsBefore + 1) << routeName(route) << recentEvents(30);
    if (turns.size() > turnsBefore) outcome.turnStatus = turnStatus(turns.back());
    const std::vector<TavikHistoryEntry> records = history();
    EXPECT_LE(records.size(), historyBefore + 1) << routeName(route);
    if (records.size() > historyBefore) {
      outcome.recorded = records.back().status;
      outcome.recordedText = records.back().finalText;
    }
    sim::runFor(5);
    return outcome;
  }
};

TEST_P(BothRoutesTest, TheSameAnswerIsToldAndRecordedAlike) {
  const RoutesCase c = GetParam();
  // The relay's first (its transcript is taken at its first audio, whatever it answers): offline over the
  // launch, so no relay is kept warm and the turn opens its own; the microphone hears long enough for both.
  play("../e2e/failures/one_field_both_routes.json");
  mac.network().setOffline(true);
  sim::runFor(1);
  mac.network().setOffline(false);
  const Outcome relay = playTurn(Route::relay, c);
  const Outcome chunked = playTurn(Route::chunked, c);
  EXPECT_EQ(relay, chunked);

  // And what they both say is what happened.
  const std::string all = [&] {
    std::string joined;
    for (const std::string& line : chunked.told) joined += line + "\n";
    return joined;
  }();
  switch (c.answer) {
    case Answer::textTaskMarksOnly:
      // Marks alone are no translation nor style of words; a dictation's or an edit's text, or an answer,
      // however short, is the client's to take as it is on both routes (compared above).
      if (c.mode != Mode::translation && c.mode != Mode::style) break;
      [[fallthrough]];
    case Answer::textTaskBlank:
    case Answer::textTaskError:
    case Answer::textTaskInvisible:
      if (c.mode == Mode::translation || c.mode == Mode::style) {
        EXPECT_EQ(chunked.recorded, "pasted-original");
        EXPECT_EQ(chunked.field, kSpoken);
        EXPECT_TRUE(text::contains(all, c.mode == Mode::translation ? "翻译失败｜" : "改写失败｜")) << all;
        EXPECT_TRUE(text::contains(all, "已输入原文")) << all;
      } else if (c.mode == Mode::quickAsk) {
        EXPECT_EQ(chunked.recorded, "no-answer");
      } else {
        EXPECT_EQ(chunked.recorded, "copy-panel");
        EXPECT_TRUE(chunked.pasted.empty());
      }
      break;
    case Answer::serviceErrorAtFirstAudio:
      EXPECT_EQ(chunked.recorded, "recognition-failed");
      EXPECT_TRUE(text::contains(all, "识别服务出错了")) << all;
      break;
    case Answer::serviceErrorMidRecording:
    case Answer::serviceErrorAtFinish:
    case Answer::noAnswerAfterWords:
      // The words heard are offered, said to be unconfirmed for what it was: the service's error or its
      // silence, never the network's. A Quick Ask asks nothing with them: a failed recognition.
      EXPECT_FALSE(text::contains(all, "网络中断")) << all;
      EXPECT_TRUE(chunked.pasted.empty());
      EXPECT_EQ(chunked.recorded, c.mode == Mode::quickAsk ? "recognition-failed" : "copy-panel");
      if (c.mode != Mode::quickAsk) {
        EXPECT_TRUE(text::contains(all, "识别未完成｜")) << all;
      }
      EXPECT_TRUE(text::contains(all, c.answer == Answer::noAnswerAfterWords ? "等待超时" : "识别服务出错了"))
          << all;
      break;
    case Answer::heardNothing:
      EXPECT_EQ(chunked.turnStatus, "empty-transcript");
      EXPECT_EQ(chunked.recorded, "");
      break;
    case Answer::refused403AtOpening:
    case Answer::refused429AtOpening:
    case Answer::refused500AtOpening:
    case Answer::noAnswerAtAll:
      EXPECT_EQ(chunked.recorded, "recognition-failed");
      EXPECT_TRUE(chunked.pasted.empty());
      EXPECT_TRUE(text::contains(
          all, c.answer == Answer::noAnswerAtAll ? "等待超时" : "识别服务拒绝了这次识别（HTTP"))
          << all;
      break;
    case Answer::escapeWhileTheFinishWaits:
    case Answer::escapeAfterTheServiceErrorMidRecording:
      EXPECT_TRUE(chunked.pasted.empty());
      break;
    case Answer::droppedAfterWords:
      EXPECT_TRUE(chunked.pasted.empty());
      EXPECT_EQ(chunked.recorded, c.mode == Mode::quickAsk ? "recognition-failed" : "copy-panel");
      break;
  }
}

std::vector<RoutesCase> routesCases() {
  std::vector<RoutesCase> cases;
  for (int a = 0; a <= static_cast<int>(Answer::escapeAfterTheServiceErrorMidRecording); ++a)
    for (Mode mode : {Mode::dictation, Mode::translation, Mode::style, Mode::edit, Mode::quickAsk})
      cases.push_back({static_cast<Answer>(a), mode});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryAnswerEveryMode, BothRoutesTest, ::testing::ValuesIn(routesCases()));

}  // namespace
}  // namespace tavik
