// The main road on the application assembled as main assembles it: an Fn tap starts a turn against the
// stand-in's recognition, the microphone plays the scenario's speech, a second Fn tap stops it, and the
// stand-in's transcript lands in the editor's field through the real paste, leaving one history record, one
// turns.jsonl record and the user's clipboard as it was.
#include "app_world.h"

#include "base/json.h"
#include "core/data_store.h"
#include "core/journal.h"
#include "core/record_json.h"
#include "core/turn_metrics.h"
#include "devices/microphone_device.h"
#include "devices/microphone_probe_coordinator.h"
#include "history/back_case_sheet.h"
#include "hud/overlay_window.h"
#include "platform/files.h"
#include "refine/transcript_refiner.h"
#include "shell/ui/history_list.h"
#include "standin/service.h"
#include "support/kept_files.h"

namespace tavik {

// Test listings name the section; its value alone is a byte that prints as a control character. Found by
// argument-dependent lookup, so it stands in the section's own namespace.
void PrintTo(TavikDashboardSection::Value section, std::ostream* out) {
  *out << TavikDashboardSection(section).rawValue();
}

namespace {

class DictationRoadTest : public testing::AppWorld {
 protected:
  std::string field() {
    return mac.accessibility()
        .fieldValue(handles.pid("com.apple.TextEdit"), handles.element("doc"))
        .value_or("");
  }
  std::vector<TavikHistoryEntry> history() {
    TavikDataStore& store = TavikDataStore::shared();
    return store.performSync([&store] { return store.historyEntries(100); });
  }
  std::vector<std::string> turnLines() {
    std::vector<std::string> lines;
    auto contents = platform::files::readAll(logsDirectory() / kTurnMetricsJournalName);
    if (!contents) return lines;
    size_t start = 0;
    for (size_t end; (end = contents->find('\n', start)) != std::string::npos; start = end + 1)
      lines.push_back(contents->substr(start, end - start));
    return lines;
  }
  void tapFn() { mac.keyboard().tap(*shell::keyCodeNamed("Fn")); }
  // The timeline's Fn tap starts a turn, the microphone plays, a second tap stops it; everything after runs.
  void runOneTurn() {
    sim::runFor(2.6);
    tapFn();
    sim::runFor(6);
  }
};

TEST_F(DictationRoadTest, TwoFnTapsPutTheTranscriptIntoTheEditorAndKeepTheClipboard) {
  TavikMicrophoneStore::saveManualSelection("usb-mic");  // the user's choice in the dashboard
  start("editor.json");
  mac.pasteboard().copyStringAsApp("用户自己的剪贴板", "com.apple.TextEdit");
  AppDelegate& delegate = *app->delegate;
  app->microphoneProbe->microphoneSuggestionShown = true;  // by the previous recording
  EXPECT_FALSE(delegate.hasOverlay()) << "the overlay is made by the first turn, not by launch";
  EXPECT_FALSE(delegate.hasInputBadge());

  sim::runFor(1.6);  // the timeline's Fn tap at 1.5 s starts the turn
  sim::runFor(1.0);  // the microphone plays the scenario's speech
  EXPECT_TRUE(delegate.state().isRecording);
  ASSERT_TRUE(delegate.hasOverlay());
  EXPECT_TRUE(delegate.overlay().isVisible());
  EXPECT_FALSE(app->microphoneProbe->microphoneSuggestionShown) << "a new recording may suggest again";

  tapFn();
  sim::runFor(6);  // stop, recognition, refine (its first answer fails), paste, restore, verification

  EXPECT_TRUE(delegate.state().isIdle());
  EXPECT_EQ(field(), "abc今天下午三点开会");
  auto records = history();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].finalText, "今天下午三点开会");
  auto turns = turnLines();
  ASSERT_EQ(turns.size(), 1u);
  auto record = json::parse(turns[0]);
  ASSERT_TRUE(record);
  const json::Json values = record->value("values", json::Json::object());
  EXPECT_EQ(values.value("status", ""), "pasted");
  EXPECT_EQ(values.value("finalChars", 0), 8);
  EXPECT_EQ(values.value("microphoneName", ""), "USB 麦克风") << "the user's microphone was recorded";
  EXPECT_EQ(values.value("microphoneSelection", ""), "manual");
  EXPECT_EQ(mac.pasteboard().currentString(), "用户自己的剪贴板");
}

TEST_F(DictationRoadTest, TheDashboardListsTheTurnAndReportsItAsABadCase) {
  start("editor.json");
  runOneTurn();
  ASSERT_EQ(history().size(), 1u);

  TavikDashboardWindowController& dashboard = app->delegate->dashboard();
  dashboard.refreshHistory();
  sim::runFor(1);
  auto* list = dynamic_cast<shell::HistoryList*>(dashboard.historyListView);
  ASSERT_NE(list, nullptr) << "the dashboard shows the history views' list";
  ASSERT_EQ(list->entries().size(), 1u);
  EXPECT_EQ(list->entries()[0].finalText, "今天下午三点开会");

  ASSERT_TRUE(list->list().submitBackCase);
  std::optional<std::optional<platform::Error>> outcome;
  list->list().submitBackCase(
      list->entries()[0], "  识别错了  ", false,
      [&outcome](std::optional<platform::Error> error) { outcome = std::move(error); });
  sim::runFor(2);
  ASSERT_TRUE(outcome.has_value()) << "the report completed";
  EXPECT_FALSE(outcome->has_value()) << (*outcome ? (*outcome)->message : "");
}

// The history row's 反馈 against every answer the service can give: the sheet's result and the local record
// say "submitted" only when the service took the report ({"ok": true}); every failure shows as 提交失败 with
// what the service (or the connection) said, and leaves no "history-back-case-submitted" record.
struct BackCaseAnswer {
  const char* name;
  std::optional<standin::Fault> fault;  // on /api/v1/account/back-cases; none: answered as the service does
  const char* shown;                    // the result's title
  const char* informative;              // its text; "" where it is the transport's own words
  // What feedback.jsonl's path holds when the answer comes (none: a file of ours, or none yet).
  std::optional<testing::OtherKind> feedbackFile = std::nullopt;
  friend void PrintTo(const BackCaseAnswer& a, std::ostream* out) { *out << a.name; }
};

standin::Fault backCaseFault(std::optional<int> status, std::optional<std::string> message = std::nullopt,
                             std::optional<json::Json> body = std::nullopt,
                             standin::Fault::Drop drop = standin::Fault::Drop::none) {
  standin::Fault fault;
  fault.path = "/api/v1/account/back-cases";
  fault.status = status;
  fault.message = std::move(message);
  fault.body = std::move(body);
  fault.drop = drop;
  return fault;
}

std::vector<BackCaseAnswer> backCaseAnswers() {
  using Drop = standin::Fault::Drop;
  return {
      {"Accepted", std::nullopt, "已提交", "这条记录已经进入反馈样本库。"},
      {"Unavailable", backCaseFault(503, "服务维护中"), "提交失败", "服务维护中"},
      {"UnavailableWithoutText", backCaseFault(503), "提交失败", "账号服务返回异常：HTTP 503。"},
      {"DroppedBeforeTheAnswer",
       backCaseFault(std::nullopt, std::nullopt, std::nullopt, Drop::beforeResponse), "提交失败", ""},
      {"DroppedMidBody", backCaseFault(std::nullopt, std::nullopt, std::nullopt, Drop::midBody), "提交失败",
       ""},
      {"RefusedWithItsText",
       backCaseFault(200, std::nullopt, json::Json{{"ok", false}, {"error", "反馈样本库已满"}}), "提交失败",
       "反馈样本库已满"},
      {"RefusedWithoutText", backCaseFault(200, std::nullopt, json::Json{{"ok", false}}), "提交失败",
       "服务没有接受这条反馈，请稍后再试。"},
      {"RefusedWithABlankText", backCaseFault(200, std::nullopt, json::Json{{"ok", false}, {"error", "  "}}),
       "提交失败", "服务没有接受这条反馈，请稍后再试。"},
      {"TwoHundredHoldingOnlyAnError", backCaseFault(200, "稍后再试"), "提交失败",
       "因为数据缺失，所以未能读取数据。"},
      {"TwoHundredThatIsNoObject", backCaseFault(200, std::nullopt, json::Json("好的")), "提交失败",
       "未能读取数据，因为它的格式不正确。"},
      // "ok" true beside an error text: the service's own word that something went wrong.
      {"AcceptedWithAnError",
       backCaseFault(200, std::nullopt, json::Json{{"ok", true}, {"error", "录音未保存"}}), "提交失败",
       "录音未保存"},
      // "ok" only as JSON's true: a string or a number is no answer the report can be counted on.
      {"OkAsAString", backCaseFault(200, std::nullopt, json::Json{{"ok", "true"}}), "提交失败",
       "未能读取数据，因为它的格式不正确。"},
      {"OkAsANumber", backCaseFault(200, std::nullopt, json::Json{{"ok", 1}}), "提交失败",
       "未能读取数据，因为它的格式不正确。"},
      {"RefusedAsAString", backCaseFault(200, std::nullopt, json::Json{{"ok", "false"}}), "提交失败",
       "未能读取数据，因为它的格式不正确。"},
      // Taken by the service, but this machine's feedback.jsonl takes no line: submitted, not kept here.
      {"AcceptedButNotKeptHereFifo", std::nullopt, "已提交，但本机记录未保存", "", testing::OtherKind::fifo},
      {"AcceptedButNotKeptHereFolder", std::nullopt, "已提交，但本机记录未保存", "",
       testing::OtherKind::folder},
  };
}

class BackCaseAnswerTest : public DictationRoadTest, public ::testing::WithParamInterface<BackCaseAnswer> {
 protected:
  std::vector<TavikFeedbackEntry> feedback() {
    TavikDataStore& store = TavikDataStore::shared();
    return store.performSync(
        [&store] { return store.readFeedbackLines(store.profileFileURL(kFeedbackFileName), 10); });
  }
};

TEST_P(BackCaseAnswerTest, TheSheetAndTheRecordSaySubmittedOnlyWhenTheServiceTookIt) {
  const BackCaseAnswer& answer = GetParam();
  start("editor.json");
  runOneTurn();
  TavikDashboardWindowController& dashboard = app->delegate->dashboard();
  dashboard.refreshHistory();
  sim::runFor(1);
  auto* shown = dynamic_cast<shell::HistoryList*>(dashboard.historyListView);
  ASSERT_NE(shown, nullptr);
  TavikHistoryListView& list = shown->list();
  ASSERT_EQ(list.entries().size(), 1u);
  if (answer.fault) service->addFault(*answer.fault);
  const platform::Path elsewhere = mac.home().path() / "elsewhere.jsonl";
  if (answer.feedbackFile) {
    TavikDataStore& store = TavikDataStore::shared();
    const platform::Path file =
        store.performSync([&store] { return store.profileFileURL(kFeedbackFileName); });
    ASSERT_TRUE(testing::makeOtherKind(file, *answer.feedbackFile, elsewhere, ""));
  }

  // The row's 反馈, a note, 提交.
  list.showFeedback(list.rowView(0)->feedbackButton);
  ASSERT_TRUE(list.backCaseSheet);
  list.backCaseSheet->noteTextView->setPlainText("识别错了");
  list.backCaseSheet->accept();
  sim::runFor(25);  // past the request's 20 s limit

  ASSERT_TRUE(list.lastBackCaseResult) << "the report ended without a result";
  EXPECT_EQ(list.lastBackCaseResult->first, answer.shown);
  if (answer.feedbackFile) {
    const std::string prefix = "这条记录已经进入反馈样本库；写入本机反馈文件失败：";
    EXPECT_TRUE(list.lastBackCaseResult->second.starts_with(prefix) &&
                list.lastBackCaseResult->second.size() > prefix.size())
        << "the result names the reason: " << list.lastBackCaseResult->second;
  } else if (*answer.informative != '\0') {
    EXPECT_EQ(list.lastBackCaseResult->second, answer.informative);
  } else {
    EXPECT_FALSE(list.lastBackCaseResult->second.empty()) << "a failure says why";
  }
  const std::vector<TavikFeedbackEntry> records = feedback();
  if (std::string(answer.shown) == "已提交") {
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].status, "history-back-case-submitted");
    EXPECT_EQ(records[0].editedText, "识别错了");
  } else {
    EXPECT_TRUE(records.empty()) << "a report the service did not take is kept as not submitted";
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, BackCaseAnswerTest, ::testing::ValuesIn(backCaseAnswers()));

// The dashboard stays open on a section while the user dictates elsewhere: the finished turn shows there as
// it ends, without switching sections.
class FinishedTurnOnScreenTest : public DictationRoadTest,
                                 public ::testing::WithParamInterface<TavikDashboardSection::Value> {};

TEST_P(FinishedTurnOnScreenTest, ShowsAtOnce) {
  const TavikDashboardSection section = GetParam();
  start("editor.json");
  TavikDashboardWindowController& dashboard = app->delegate->dashboard();
  dashboard.selectSection(section);
  sim::runFor(0.5);
  ASSERT_TRUE(dashboard.window().isVisible());
  ASSERT_EQ(dashboard.metricLabels.size(), 4u);
  EXPECT_EQ(dashboard.metricLabels[1]->text().toStdString(), "0") << "no words dictated yet";
  EXPECT_TRUE(dashboard.historyListView->entries().empty());
  runOneTurn();
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(dashboard.selectedSection, section);
  if (section == TavikDashboardSection::overview) {
    EXPECT_EQ(dashboard.metricLabels[1]->text().toStdString(), "8") << "the eight characters of the turn";
  } else {
    ASSERT_EQ(dashboard.historyListView->entries().size(), 1u);
    EXPECT_EQ(dashboard.historyListView->entries()[0].finalText, "今天下午三点开会");
  }
}

// A history of years, with a run-on line near its end: the history section opens at once and fills when the
// store's thread has read the file's tail; the run-on line costs one row of the 80.
TEST_F(DictationRoadTest, ABigHistoryFileNeverHoldsUpTheWindow) {
  start("editor.json");
  sim::runFor(0.5);
  TavikDataStore& store = TavikDataStore::shared();
  const platform::Path file = store.performSync([&store] { return store.profileFileURL(kHistoryFileName); });
  std::string lines;
  for (int i = 0; i < 5000; ++i) {
    TavikHistoryEntry entry;
    entry.id = "turn-" + std::to_string(i);
    entry.createdAtMs = 1767225600000 + i;
    entry.finalText = "第 " + std::to_string(i) + " 条";
    if (i == 4990) lines += std::string(kMaxJournalLineBytes + 1, '{') + "\n";
    lines += encodeRecord(entry).value() + "\n";
  }
  TavikDataStore::createParentDirectory(file);
  ASSERT_TRUE(platform::files::atomicReplace(file, lines).hasValue());
  TavikDashboardWindowController& dashboard = app->delegate->dashboard();
  dashboard.sectionButtonPressed(
      std::string(TavikDashboardSection(TavikDashboardSection::history).rawValue()));
  EXPECT_TRUE(dashboard.historyListView->entries().empty()) << "the window did not wait for the file";
  sim::runFor(0.1);
  const std::vector<TavikHistoryEntry>& shown = dashboard.historyListView->entries();
  ASSERT_EQ(shown.size(), kDashboardHistoryLimit - 1);
  EXPECT_EQ(shown.front().id, "turn-4999");
  EXPECT_EQ(shown.back().id, "turn-4921");
}

INSTANTIATE_TEST_SUITE_P(Sections, FinishedTurnOnScreenTest,
                         ::testing::Values(TavikDashboardSection::overview, TavikDashboardSection::history));

TEST_F(DictationRoadTest, CancellingAQuickAskRecordingDropsItsAnswerStream) {
  start("editor.json");
  sim::runFor(1);
  app->delegate->turn().toggleRecording(RecordingMode::quickAsk());
  sim::runFor(0.5);
  ASSERT_TRUE(app->delegate->state().isRecording);
  const int64_t generation = app->refiner->quickAskStreamGeneration();
  app->delegate->turn().cancelRecording("test");
  sim::runFor(0.5);
  EXPECT_GT(app->refiner->quickAskStreamGeneration(), generation);
  EXPECT_TRUE(app->delegate->state().isIdle());
}

}  // namespace
}  // namespace tavik
