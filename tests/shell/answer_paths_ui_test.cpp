// A recording path in the account's history answer reaches no file outside this home's recordings, through
// the application assembled as main assembles it: the answer's entries carry every hostile path of
// support/hostile_recordings.h beside the home's genuine recording. What the merge keeps, what the history
// row's 反馈 sheet offers, and what a report with its audio ticked carries are checked for each; the genuine
// recording is uploaded as before.
#include "app_world.h"

#include "base/base64.h"
#include "core/data_store.h"
#include "core/recording_file.h"
#include "history/back_case_sheet.h"
#include "platform/files.h"
#include "shell/ui/history_list.h"
#include "support/hostile_recordings.h"

namespace tavik {
namespace {

class AnswerPathsTest : public testing::AppWorld,
                        public ::testing::WithParamInterface<testing::HostileRecording> {
 protected:
  static TavikHistoryEntry answeredEntry(const std::string& id, const std::string& audioPath) {
    TavikHistoryEntry entry;
    entry.id = id;
    entry.createdAtMs = 1'700'000'000'000;
    entry.rawText = "从别处同步来的一句";
    entry.finalText = "从别处同步来的一句。";
    entry.audioPath = audioPath;
    entry.appName = "备忘录";
    entry.status = "pasted";
    return entry;
  }
  // The account's history answer (GET .../history/items, once) holds `entries`.
  void answerHistoryWith(const std::vector<TavikHistoryEntry>& entries) {
    json::Json list = json::Json::array();
    for (const TavikHistoryEntry& entry : entries) list.push_back(entry.toJSON());
    standin::Fault fault;
    fault.path = "/api/v1/account/history/items";
    fault.body = json::Json{{"entries", list}};
    service->addFault(fault);
  }
  TavikHistoryListView& historyList() {
    TavikDashboardWindowController& dashboard = app->delegate->dashboard();
    dashboard.refreshHistory();
    sim::runFor(1);
    auto* shown = dynamic_cast<shell::HistoryList*>(dashboard.historyListView);
    EXPECT_NE(shown, nullptr);
    return shown->list();
  }
  static int rowOf(TavikHistoryListView& list, const std::string& id) {
    for (size_t i = 0; i < list.entries().size(); ++i)
      if (list.entries()[i].id == id) return static_cast<int>(i);
    return -1;
  }
  // The row's 反馈 with the audio box ticked when it may be, then 提交; the sheet's audio box as offered.
  bool reportWithAudio(TavikHistoryListView& list, int row) {
    list.showFeedback(list.rowView(row)->feedbackButton);
    EXPECT_TRUE(list.backCaseSheet);
    if (!list.backCaseSheet) return false;
    const bool offered = list.backCaseSheet->audioCheckbox->isEnabled();
    EXPECT_FALSE(list.backCaseSheet->audioCheckbox->isChecked()) << "off until the user ticks it";
    if (offered) list.backCaseSheet->audioCheckbox->setChecked(true);
    list.backCaseSheet->accept();
    sim::runFor(25);
    return offered;
  }
  std::string backCases() { return service->snapshot()["backCases"].dump(); }
};

TEST_P(AnswerPathsTest, NoAnsweredPathBringsAFileOutsideTheRecordingsIntoAReport) {
  const testing::HostileRecording& hostile = GetParam();
  const std::string path = hostile.make(mac.home().path(), recordingsFolder(), testing::kHostileTurnID);
  const platform::Path genuine = testing::genuineRecording(recordingsFolder());
  answerHistoryWith({answeredEntry(testing::kHostileTurnID, path),
                     answeredEntry(testing::kGenuineTurnID, genuine.string())});
  start("editor.json");
  sim::runFor(3);  // launch, the account's answers, the merge

  TavikHistoryListView& list = historyList();
  const int hostileRow = rowOf(list, testing::kHostileTurnID);
  const int genuineRow = rowOf(list, testing::kGenuineTurnID);
  ASSERT_GE(hostileRow, 0) << "the answered entry is merged";
  ASSERT_GE(genuineRow, 0);
  // A path not spelt as the entry's own recording in this home is dropped where the answer is read.
  const std::optional<std::string>& kept = list.entries()[hostileRow].audioPath;
  if (hostile.lexical) {
    EXPECT_EQ(kept, path);
  } else {
    EXPECT_FALSE(kept) << kept->substr(0, 200);
  }
  EXPECT_EQ(list.entries()[genuineRow].audioPath, genuine.string());

  // The hostile row offers no audio; its report goes without any.
  EXPECT_FALSE(reportWithAudio(list, hostileRow)) << "the sheet offered " << path.substr(0, 200);
  ASSERT_TRUE(list.lastBackCaseResult);
  EXPECT_EQ(list.lastBackCaseResult->first, "已提交");
  EXPECT_EQ(backCases().find("audioBase64"), std::string::npos) << backCases().substr(0, 400);

  // Asked for anyway (a history line an older build kept with the path), the upload refuses it unread.
  std::optional<std::optional<platform::Error>> outcome;
  TavikHistoryEntry asKept = list.entries()[hostileRow];
  asKept.audioPath = path;
  list.submitBackCase(asKept, "", true, [&](std::optional<platform::Error> error) { outcome = error; });
  sim::runFor(25);
  ASSERT_TRUE(outcome && *outcome) << "a report carrying " << path.substr(0, 200) << " was taken";
  EXPECT_EQ((*outcome)->domain, "TavikBackCase");

  // The genuine recording is offered and uploaded.
  EXPECT_TRUE(reportWithAudio(list, genuineRow));
  ASSERT_TRUE(list.lastBackCaseResult);
  EXPECT_EQ(list.lastBackCaseResult->first, "已提交");
  const std::string stored = backCases();
  EXPECT_NE(stored.find("\"audioBytes\":" + std::to_string(std::string(testing::kRecordingContent).size())),
            std::string::npos)
      << stored.substr(0, 400);
  EXPECT_EQ(stored.find(base64Encode(testing::kSecretContent)), std::string::npos) << "the secret left";
}

INSTANTIATE_TEST_SUITE_P(Paths, AnswerPathsTest, ::testing::ValuesIn(testing::hostileRecordings()));

}  // namespace
}  // namespace tavik
