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
#include "context/paste_verification.h"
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
  std::vector<std::string> uploads;  // "<account>:<status>" of each history upload, as the app sends it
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

// A switch of account while the turn's line waits behind the save: the line goes to the profile the turn
// ended in, and its upload to that account only (the one signed in once the line is written never gets a
// turn that is not its own; the ended account's next sign-in uploads its whole profile).
TEST_F(WritesBehindASaveTest, ASwitchOfAccountBehindTheSaveSendsTheLineToNoOtherAccount) {
  TurnResultServices services = makeServices();
  services.uploadHistory = [this](const TavikHistoryEntry& entry, std::function<void(bool)> finished) {
    client->uploadHistoryEntry(entry, sessions.currentSession(), std::move(finished));
  };
  result = TurnResult::create(state, log, views, services);
  const std::string writer = sessions.currentSession()->userID;
  json::Json other = standin->createAccount("other@example.com", "secret-pw");
  const std::string otherID = json::getString(other, "id").value_or("");
  (void)store().recognitionTerms(300);
  sim::runUntilIdle();

  queueAnAdd();
  facts.relayDiscardedTranscript = "明天上午十点开会";
  beginTurn(RecordingMode::dictation(), InputContext::empty());
  stop("");
  sessions.save(TavikAccountSession{otherID, "other@example.com", "email",
                                    json::getString(other, "token").value_or(""), 1});
  sim::runFor(3);

  auto linesIn = [this](const std::string& userID) {
    return store().readHistoryLines(TavikDataStore::profileFile(userID, kHistoryFileName), 100).size();
  };
  EXPECT_EQ(linesIn(writer), 1u) << "the line is in the profile the turn ended in";
  EXPECT_EQ(linesIn(otherID), 0u);
  const json::Json uploaded = standin->snapshot()["history"];
  EXPECT_FALSE(uploaded.contains(otherID)) << "uploaded into the account signed in after the turn";
  // Owed to the account the turn ended in, for its next sign-in.
  EXPECT_TRUE(logged("history upload owed: the account is not signed in profile=" + writer));
  EXPECT_EQ(store().readHistoryLines(TavikDataStore::profileFile(writer, kOwedUploadsFileName), 100).size(),
            1u);
}

// A newer turn started before a failed recognition's line came back from behind the save: the failure's
// panel would pop over the new recording (or take the place of a new question's answer), so it is not shown;
// the line is still written.
TEST_F(WritesBehindASaveTest, AFailedRecognitionsPanelDoesNotPopOverANewerTurn) {
  for (RecordingMode mode : {RecordingMode::dictation(), RecordingMode::quickAsk()}) {
    SCOPED_TRACE(mode.taskName());
    views.copyPanels.clear();
    views.calls.clear();
    (void)store().recognitionTerms(300);
    sim::runUntilIdle();
    queueAnAdd();
    facts.recognitionFailure = RecognitionFailure{RecognitionFailure::Kind::refused, 503, "HTTP 503"};
    beginTurn(mode, InputContext::empty());
    stop("");
    beginTurn(RecordingMode::dictation(), InputContext::empty());  // the user speaks again at once
    state.isRecording = true;
    sim::runFor(3);
    EXPECT_TRUE(views.copyPanels.empty()) << views.copyPanels[0].message;
    for (const std::string& call : views.calls)
      EXPECT_EQ(call.rfind("qa-message:", 0), std::string::npos) << call;
    state.isRecording = false;
    state.isProcessing = false;
  }
  EXPECT_EQ(history().size(), 2u) << "both lines are written";
}

// What the paste check lends: the copy panel it shows for a dropped paste is where the user acts next (here
// the term card's 加入词典, a save queued just before the check's correction).
class CheckHost : public PasteVerificationHost {
 public:
  void logState(std::string_view, DiagnosticLevel, const DiagnosticValues&) override {}
  std::string editObservationTurnID() override { return ""; }
  void storeEditObservationCandidate(const std::string&, const InputContext&, const std::string&) override {}
  void showResultCopyPanel(const std::string&, const std::string&, const std::string&, bool) override {
    if (onPanel) onPanel();
  }
  platform::DispatchQueue& contextQueue() override { return queue; }

  platform::DispatchQueue queue{"com.tavik.test.context"};
  std::function<void()> onPanel;
};

// A dropped paste's correction waits behind a save; the account is switched once the correction is written
// and before its answer reaches the main queue (the save's own answer comes first, and the switch with it):
// the corrected record is uploaded to the account it was recorded in only, never the one signed in since.
TEST_F(WritesBehindASaveTest, ASwitchOfAccountAfterTheCorrectionIsWrittenSendsItToNoOtherAccount) {
  load(R"({"screens": [{"frame": [0, 0, 1440, 900]}],
    "apps": [{"bundle": "com.apple.TextEdit", "name": "TextEdit", "windows": [{"id": "window", "title": "纪要",
      "frame": [100, 100, 800, 600], "children": [{"id": "doc", "role": "AXTextArea", "field": "plain",
        "frame": [120, 160, 760, 500], "value": "甲方案需要修改。", "selectedRange": [8, 0], "dropsPastes": true}]}],
      "focus": "doc"}],
    "frontmost": "com.apple.TextEdit"})");
  auto host = std::make_shared<CheckHost>();
  TurnResultServices services = makeServices();
  services.uploadHistory = [this](const TavikHistoryEntry& entry, std::function<void(bool)>) {
    uploads.push_back(sessions.currentSession()->userID + ":" + entry.status);
  };
  services.pasteVerification = host;
  result = TurnResult::create(state, log, views, services);
  const std::string writer = sessions.currentSession()->userID;
  (void)store().recognitionTerms(300);
  sim::runUntilIdle();
  host->onPanel = [this] {
    store().addDictionaryTerm(
        "飞书文档", "manual", std::string("用户在 Tavik 面板手动添加"),
        [this](const platform::Expected<TavikDictionaryTerm>&) {
          sessions.save(TavikAccountSession{"user-other", "other@example.com", "email", "token-other", 1});
        });
  };

  beginTurn(RecordingMode::dictation());
  stop("今天下午三点开会");
  sim::runFor(5);

  EXPECT_EQ(sessions.currentSession()->userID, "user-other") << "the switch came";
  EXPECT_EQ(uploads, std::vector<std::string>{writer + ":pasted"})
      << "the corrected record went to the account signed in since";
  const std::vector<TavikHistoryEntry> lines =
      store().readHistoryLines(TavikDataStore::profileFile(writer, kHistoryFileName), 100);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].status, "copy-panel") << "corrected in the file it was recorded in";
}

}  // namespace
}  // namespace tavik
