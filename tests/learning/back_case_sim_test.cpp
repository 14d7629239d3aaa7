// Bad-case reports against the stand-in: the recording at the 4,000,000-byte boundary, without audio, the
// preparation errors, signed out, the learning record of an accepted report, and a diagnostics journal too
// long for the report.
#include <optional>
#include <string>

#include "base/text.h"
#include "core/developer_diagnostics_store.h"
#include "core/recording_file.h"
#include "learning/back_case_report.h"
#include "learning/learning_fixture.h"
#include "platform/files.h"
#include "support/kept_files.h"

namespace tavik::testing {
namespace {

class BackCaseTest : public LearningTest {
 protected:
  static constexpr const char* kTurnID = "7C4E2B1A-3D5F-4A6B-9C8D-0E1F2A3B4C5D";
  // The turn's recording in this home: a recording is named after its turn.
  static platform::Path recordingPath() { return recordingsFolder() / (std::string(kTurnID) + ".wav"); }
  TavikHistoryEntry entry(std::optional<std::string> audioPath = std::nullopt) {
    TavikHistoryEntry e = pastedMeetingTurn(std::move(audioPath));
    if (e.audioPath) e.id = kTurnID;
    return e;
  }
  std::string recording(size_t bytes) {
    const platform::Path path = recordingPath();
    EXPECT_TRUE(platform::files::createDirectories(recordingsFolder()));
    EXPECT_TRUE(platform::files::atomicReplace(path, std::string(bytes, 'w')));
    return path.string();
  }
  // Submits and runs the virtual clock until the completion ran; the error, if any.
  std::optional<platform::Error> submit(const TavikHistoryEntry& e, const std::string& note, bool audio) {
    bool done = false;
    std::optional<platform::Error> error;
    reporter->submitHistoryBackCase(e, note, audio, [&](std::optional<platform::Error> result) {
      done = true;
      error = std::move(result);
    });
    sim::runUntilIdle();
    EXPECT_TRUE(done);
    return error;
  }

  platform::Path logs = mac.home().path() / "Library" / "Logs" / "Tavik";
  TavikDeveloperDiagnosticsStore diagnostics{logs};
  std::shared_ptr<TavikBackCaseReporter> reporter =
      std::make_shared<TavikBackCaseReporter>(*store, client, sessions, diagnostics);
};

TEST_F(BackCaseTest, RecordingAtTheLimitIsAttached) {
  signIn();
  const std::string path = recording(4'000'000);
  EXPECT_FALSE(submit(entry(path), "  识别错了  ", true));
  std::vector<json::Json> sent = bodies("/api/v1/account/back-cases");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["includeAudio"], true);
  EXPECT_EQ(sent[0]["audioBytes"], 4'000'000);
  EXPECT_EQ(sent[0]["audioFilename"], std::string(kTurnID) + ".wav");
  EXPECT_EQ(sent[0]["audioMime"], "audio/wav");
  EXPECT_EQ(sent[0]["note"], "识别错了");
  EXPECT_EQ(sent[0]["audioBase64"].get<std::string>().size(), 5'333'336u);
  std::vector<TavikFeedbackEntry> records = feedback();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].status, "history-back-case-submitted");
  EXPECT_EQ(records[0].audioPath, path);
  EXPECT_EQ(records[0].strategySuggestion, "用户从历史记录提交了 bad case，并选择上传本次录音。");
  EXPECT_EQ(records[0].editedText, "识别错了");
}

TEST_F(BackCaseTest, RecordingOverTheLimitIsRefusedBeforeAnythingIsSent) {
  signIn();
  std::optional<platform::Error> error = submit(entry(recording(4'000'001)), "", true);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "TavikBackCase");
  EXPECT_EQ(error->code, 413);
  EXPECT_EQ(error->message, "这条录音太大，先提交文本和日志。");
  EXPECT_TRUE(bodies("/api/v1/account/back-cases").empty());
  EXPECT_TRUE(feedback().empty());
}

TEST_F(BackCaseTest, WithoutAudioTheOptionalKeysAreLeftOut) {
  signIn();
  EXPECT_FALSE(submit(entry(recording(10)), "", false));
  std::vector<json::Json> sent = bodies("/api/v1/account/back-cases");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["includeAudio"], false);
  EXPECT_EQ(sent[0]["audioBytes"], 0);
  EXPECT_FALSE(sent[0].contains("audioBase64"));
  EXPECT_FALSE(sent[0].contains("audioFilename"));
  EXPECT_FALSE(sent[0].contains("audioMime"));
  ASSERT_EQ(feedback().size(), 1u);
  EXPECT_FALSE(feedback()[0].audioPath);
  EXPECT_EQ(feedback()[0].strategySuggestion, "用户从历史记录提交了 bad case。");
}

TEST_F(BackCaseTest, PreparationErrors) {
  signIn();
  std::optional<platform::Error> missing = submit(entry(), "", true);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code, 404);
  EXPECT_EQ(missing->message, "这条记录没有可上传的录音。");

  std::optional<platform::Error> deleted = submit(entry(recordingPath().string()), "", true);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->code, -2);
  EXPECT_TRUE(text::startsWith(deleted->message, "读取本次录音失败："));
  EXPECT_GT(deleted->message.size(), std::string("读取本次录音失败：").size());
  EXPECT_TRUE(bodies("/api/v1/account/back-cases").empty());
}

// A recording path that names something other than a regular file of ours (a FIFO, a folder, a link to a
// file elsewhere) fails the preparation instead of holding its queue: a FIFO used to block it for ever. In a
// child, bounded.
TEST_F(BackCaseTest, ARecordingThatIsNotARegularFileFailsAndIsNotWaitedOn) {
  signIn();
  const platform::Path path = recordingPath();
  ASSERT_TRUE(platform::files::createDirectories(recordingsFolder()));
  for (testing::OtherKind kind : testing::allOtherKinds()) {
    SCOPED_TRACE(::testing::PrintToString(kind));
    ASSERT_TRUE(testing::makeOtherKind(path, kind, mac.home().path() / "elsewhere.wav", "RIFF"));
    EXPECT_TRUE(testing::finishesInAChild(
        [&] {
          std::optional<platform::Error> error = submit(entry(path.string()), "", true);
          if (!error || error->code != -2 || !text::startsWith(error->message, "读取本次录音失败："))
            ::_exit(1);
        },
        20));
  }
  EXPECT_TRUE(bodies("/api/v1/account/back-cases").empty());
}

TEST_F(BackCaseTest, SignedOutFailsAndRecordsNothing) {
  std::optional<platform::Error> error = submit(entry(), "note", false);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 401);
  EXPECT_EQ(error->message, "请先登录 Tavik。");
  EXPECT_TRUE(feedback().empty());
}

TEST_F(BackCaseTest, LongNoteIsClippedInTheMiddle) {
  signIn();
  std::string note;
  for (int i = 0; i < 4001; ++i) note += "字";
  EXPECT_FALSE(submit(entry(), note, false));
  const std::string sent = bodies("/api/v1/account/back-cases")[0]["note"];
  EXPECT_EQ(text::graphemeCount(sent), 4000u);
  EXPECT_EQ(text::substringGraphemes(sent, 2000, 3), "...");
}

TEST_F(BackCaseTest, DiagnosticsTooLongAreCutAtAWholeEventAndStayJSON) {
  // Texts are cut by the sanitiser, but 120 events of twenty long fields each still overflow the report.
  signIn();
  ASSERT_TRUE(platform::files::createDirectories(logs));
  std::string lines;
  for (int i = 0; i < 120; ++i) {
    json::Json values = json::Json::object();
    for (int field = 0; field < 20; ++field) values["note" + std::to_string(field)] = std::string(400, 'x');
    json::Json event = {{"event", "e" + std::to_string(i)},
                        {"level", "info"},
                        {"tsMs", 1000 + i},
                        {"turnID", "H-1"},
                        {"values", values}};
    lines += json::encode(event) + "\n";
  }
  ASSERT_TRUE(platform::files::atomicReplace(logs / "diagnostics.jsonl", lines));
  const std::string text = reporter->backCaseDiagnosticsJSON(entry());
  EXPECT_LE(text::graphemeCount(text), kMaxBackCaseDiagnosticsCharacters);
  std::optional<json::Json> parsed = json::parse(text);
  ASSERT_TRUE(parsed);
  const size_t kept = (*parsed)["events"].size();
  EXPECT_GT(kept, 0u);
  ASSERT_TRUE(parsed->contains("omittedEventCount"));
  EXPECT_EQ((*parsed)["omittedEventCount"].get<int64_t>() + static_cast<int64_t>(kept), 120);
  EXPECT_EQ((*parsed)["historyID"], "H-1");
}

}  // namespace
}  // namespace tavik::testing
