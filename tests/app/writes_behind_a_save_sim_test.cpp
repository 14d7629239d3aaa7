// Whatever the main thread writes into the data store right after a dictionary save was queued (the
// dashboard's 添加 a moment before): a turn's history line, the menu's record of the last result, the edit
// learning's record, a bad case's record, the uploads of a sign-in, the terms a learning step reads. Each is
// queued behind the save and done without the main thread waiting: the save rewrites the whole file, seconds
// at 50,000 terms, and a wait behind it freezes every window. The save counts every wait of the main thread
// on the store's queue while it runs (`mainThreadWaitsForASave`); a `sync` under virtual time runs the work
// queued before it first, as a real serial queue does, so a writer that waits is counted here as it freezes
// the app there. Each writer's outcome is checked too: queued is not dropped.
#include "app/turn_result_fixture.h"

#include <functional>

#include "app/action_menu.h"
#include "core/developer_diagnostics_store.h"
#include "learning/back_case_report.h"
#include "learning/edit_learning.h"

namespace tavik {
namespace {

class WritesBehindASaveTest : public testing::TurnResultTest {
 protected:
  TavikDataStore& store() { return TavikDataStore::shared(); }
  std::shared_ptr<TavikCloudClient> client =
      TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));

  // 添加 as the dashboard asks it: queued, answered later on the main queue.
  void queueAnAdd() {
    store().addDictionaryTerm(
        "飞书文档", "manual", std::string("用户在 Tavik 面板手动添加"),
        [this](const platform::Expected<TavikDictionaryTerm>& stored) { added = stored.hasValue(); });
  }
  std::vector<TavikFeedbackEntry> feedback() {
    return store().performSync(
        [this] { return store().readFeedbackLines(store().profileFileURL(kFeedbackFileName), 100); });
  }
  ObservedEdit edit() {
    ObservedEdit observed;
    observed.rawTranscript = "飞书文挡已经更新";
    observed.pastedText = "飞书文挡已经更新";
    observed.editedText = "飞书文档已经更新";
    observed.turnID = "turn-1";
    observed.trigger = "focus-left";
    observed.accountID = sessions.currentSession()->userID;
    return observed;
  }

  bool added = false;
};

enum class Writer {
  turnEndOfferedForCopying,
  turnEndOfAFailedRecognition,
  recordLastResult,
  editLearningsRecord,
  editLearningsSuggestions,
  badCaseRecord,
  signInsUploadOfTheProfile,
};

std::string nameOf(Writer writer) {
  static const char* names[] = {"turnEndOfferedForCopying", "turnEndOfAFailedRecognition", "recordLastResult",
                                "editLearningsRecord",      "editLearningsSuggestions",    "badCaseRecord",
                                "signInsUploadOfTheProfile"};
  return names[static_cast<int>(writer)];
}

void PrintTo(Writer writer, std::ostream* out) {
  *out << nameOf(writer);
}

class EveryWriterTest : public WritesBehindASaveTest, public ::testing::WithParamInterface<Writer> {
 protected:
  // Asks for the write on the main thread, right after the add was queued.
  void write(Writer writer) {
    switch (writer) {
      case Writer::turnEndOfferedForCopying:
        facts.relayDiscardedTranscript = "明天上午十点开会";
        beginTurn(RecordingMode::dictation(), InputContext::empty());
        stop("");
        break;
      case Writer::turnEndOfAFailedRecognition:
        facts.recognitionFailure = RecognitionFailure{RecognitionFailure::Kind::refused, 503, "HTTP 503"};
        beginTurn(RecordingMode::dictation(), InputContext::empty());
        stop("");
        break;
      case Writer::recordLastResult:
        (void)recordLastResultFeedback(
            "飞书文挡", "飞书文档", std::nullopt, "TextEdit", "editor", store(), *client, sessions, nullptr,
            [this](const std::string& title, const std::string&) { views.notices.push_back(title); });
        break;
      case Writer::editLearningsRecord: {
        TavikEditLearning learning(store(), client, sessions);
        EXPECT_TRUE(learning.recordEditLearning(edit(), false).has_value());
        break;
      }
      case Writer::editLearningsSuggestions: {
        TavikEditLearning learning(store(), client, sessions);
        EXPECT_EQ(learning.suggestableTerms({"飞书文档"}, "飞书文档已经更新"),
                  std::vector<std::string>{"飞书文档"})
            << "the terms as published before the queued add";
        break;
      }
      case Writer::badCaseRecord: {
        auto reporter = std::make_shared<TavikBackCaseReporter>(store(), client, sessions, diagnostics);
        TavikHistoryEntry entry;
        entry.id = "turn-1";
        entry.rawText = "飞书文挡";
        entry.finalText = "飞书文挡";
        reporter->recordSubmittedBackCase(entry, "听错了", false, [this](platform::Expected<void> kept) {
          views.notices.push_back(kept ? "kept" : "not kept");
        });
        break;
      }
      case Writer::signInsUploadOfTheProfile:
        store().fullCloudSync();
        break;
    }
  }
  // What the write left once everything ran.
  void check(Writer writer) {
    switch (writer) {
      case Writer::turnEndOfferedForCopying:
        ASSERT_EQ(views.copyPanels.size(), 1u);
        ASSERT_EQ(history().size(), 1u);
        EXPECT_EQ(history()[0].status, "copy-panel");
        EXPECT_TRUE(views.notices.empty()) << "the line was written";
        break;
      case Writer::turnEndOfAFailedRecognition:
        ASSERT_EQ(views.copyPanels.size(), 1u);
        EXPECT_NE(views.copyPanels[0].message.find("录音已保存在历史记录里"), std::string::npos)
            << views.copyPanels[0].message;
        ASSERT_EQ(history().size(), 1u);
        EXPECT_EQ(history()[0].status, "recognition-failed");
        break;
      case Writer::recordLastResult:
        EXPECT_EQ(views.notices, std::vector<std::string>{kLastResultRecordedTitle});
        ASSERT_EQ(feedback().size(), 1u);
        EXPECT_EQ(feedback()[0].status, "manual-feedback");
        break;
      case Writer::editLearningsRecord:
        ASSERT_EQ(feedback().size(), 1u);
        EXPECT_EQ(feedback()[0].status, "captured-edit-feedback-no-llm");
        break;
      case Writer::badCaseRecord:
        EXPECT_EQ(views.notices, std::vector<std::string>{"kept"});
        ASSERT_EQ(feedback().size(), 1u);
        EXPECT_EQ(feedback()[0].status, "history-back-case-submitted");
        break;
      case Writer::editLearningsSuggestions:
      case Writer::signInsUploadOfTheProfile:
        break;
    }
  }

  TavikDeveloperDiagnosticsStore diagnostics{mac.home().path() / "Logs"};
};

TEST_P(EveryWriterTest, IsQueuedBehindTheSaveAndDoneWithoutTheMainThreadWaiting) {
  // As the launch leaves it: the terms read once and published.
  (void)store().recognitionTerms(300);
  sim::runUntilIdle();
  queueAnAdd();
  write(GetParam());
  sim::runFor(3);
  EXPECT_TRUE(added) << "the add was saved";
  EXPECT_EQ(store().mainThreadWaitsForASave(), 0u) << "the main thread waited behind the save";
  check(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Writers, EveryWriterTest,
                         ::testing::Values(Writer::turnEndOfferedForCopying,
                                           Writer::turnEndOfAFailedRecognition, Writer::recordLastResult,
                                           Writer::editLearningsRecord, Writer::editLearningsSuggestions,
                                           Writer::badCaseRecord, Writer::signInsUploadOfTheProfile),
                         [](const auto& info) { return nameOf(info.param); });

// The count itself: a main thread that waits on the store's queue behind a queued save is seen, whether the
// save runs before the block it waits for (virtual time: the work queued before a sync runs first) or the
// block is the save's own.
TEST_F(WritesBehindASaveTest, AWaitBehindAQueuedSaveIsCounted) {
  queueAnAdd();
  store().performSync([] {});
  EXPECT_EQ(store().mainThreadWaitsForASave(), 1u);
  sim::runFor(1);
  EXPECT_TRUE(added);
  EXPECT_EQ(store().mainThreadWaitsForASave(), 1u);
}

}  // namespace
}  // namespace tavik
