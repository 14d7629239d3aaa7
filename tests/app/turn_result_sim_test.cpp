// The result half of a turn from the stop to the field: nothing recognised, a refined dictation into an
// editor, the output modes, no focused field, results of older turns, and the history record each turn with
// text leaves.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/turn_result_fixture.h"
#include "base/text.h"
#include "cloud/fake_service.h"
#include "core/data_store.h"
#include "core/history_set_aside.h"
#include "core/recording_file.h"
#include "support/write_fault.h"

namespace tavik {
namespace {

constexpr std::string_view kEditor = R"({
  "screens": [{"frame": [0, 0, 1440, 900]}],
  "apps": [
    {"bundle": "com.apple.TextEdit", "name": "TextEdit", "windows": [{"id": "window", "title": "纪要",
      "frame": [100, 100, 800, 600], "children": [
        {"id": "doc", "role": "AXTextArea", "field": "plain", "frame": [120, 160, 760, 500], "value": "开头",
         "selectedRange": [2, 0]}]}], "focus": "doc"},
    {"bundle": "com.apple.finder", "name": "Finder", "windows": [{"frame": [900, 0, 400, 300], "children": [
      {"id": "list", "role": "AXList"}]}], "focus": "list"}],
  "frontmost": "com.apple.TextEdit"})";

class TurnResultFlowTest : public testing::TurnResultTest {
 protected:
  void SetUp() override { desk = load(kEditor); }
  std::string doc() { return field(desk, "com.apple.TextEdit", "doc"); }

  sim::DesktopHandles desk;
};

TEST_F(TurnResultFlowTest, NothingRecognisedEndsTheTurnWithItsModesMessage) {
  struct Case {
    RecordingMode mode;
    std::string shown;
  };
  for (const Case& c : {Case{RecordingMode::dictation(), "copy-panel"},
                        Case{RecordingMode::quickAsk(), "qa-message:没有识别到问题，请重新问一次。"}}) {
    SCOPED_TRACE(c.mode.taskName());
    views = {};
    beginTurn(c.mode);
    state.pendingQuickAskFollowUpContext = "上一轮";
    stopAndRun("");
    EXPECT_EQ(views.calls.back(), c.shown);
    EXPECT_EQ(views.beeps, 1);
    EXPECT_FALSE(state.isProcessing);
    EXPECT_FALSE(state.currentMetrics);
    EXPECT_EQ(state.currentRecordingMode, RecordingMode::dictation());
    EXPECT_EQ(status(turnRecords().back()), "empty-transcript");
  }
  ASSERT_EQ(views.copyPanels.size(), 0u);  // the views were reset before the Quick Ask case
  EXPECT_TRUE(state.pendingQuickAskFollowUpContext.empty());
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(doc(), "开头");
  EXPECT_EQ(turnsEnded, 2);
}

TEST_F(TurnResultFlowTest, AnEmptyTranscriptOffersNothingToCopy) {
  beginTurn(RecordingMode::dictation());
  stopAndRun("");
  ASSERT_EQ(views.copyPanels.size(), 1u);
  EXPECT_EQ(views.copyPanels[0].title, "没有识别到文字");
  EXPECT_EQ(views.copyPanels[0].message, "这次没有拿到可用文本，请重新说一遍。");
  EXPECT_FALSE(views.copyPanels[0].canCopy);
  // The archive is still written, under the turn's identifier.
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(lastValues("audio_saved").value("rawChars", -1), 0);
}

// The relay dropped before confirming what it streamed: the words are never pasted, but they are offered for
// copying and kept in history. Quick Ask keeps its own message; blank discarded text is nothing recognised.
TEST_F(TurnResultFlowTest, UnconfirmedRelayTextIsOfferedForCopyingNotPasted) {
  facts.provider = "tavik-asr-relay-unsafe-discarded";
  facts.relayDiscardedTranscript = " 网络断开前说的话 ";
  beginTurn(RecordingMode::dictation());
  stopAndRun("");

  ASSERT_EQ(views.copyPanels.size(), 1u);
  EXPECT_EQ(views.copyPanels[0].text, "网络断开前说的话");
  EXPECT_EQ(views.copyPanels[0].title, "识别未完成");
  EXPECT_EQ(views.copyPanels[0].message, "网络中断，这段文字没有确认，未自动输入；可以复制使用。");
  EXPECT_TRUE(views.copyPanels[0].canCopy);
  EXPECT_EQ(doc(), "开头");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].status, "copy-panel");
  EXPECT_EQ(history()[0].rawText, "网络断开前说的话");
  EXPECT_EQ(history()[0].finalText, "网络断开前说的话");
  EXPECT_EQ(history()[0].audioPath, (recordingsFolder() / (archived.at(0) + ".wav")).string());
  const json::Json values = turnRecords().back().value("values", json::Json::object());
  EXPECT_EQ(values.value("status", ""), "copy-panel");
  EXPECT_TRUE(values.value("asrUnconfirmedTextOffered", false));
  EXPECT_FALSE(state.isProcessing);
  EXPECT_FALSE(state.currentMetrics);
  EXPECT_EQ(turnsEnded, 1);

  struct Case {
    RecordingMode mode;
    std::string discarded, shown;
  };
  for (const Case& c :
       {Case{RecordingMode::quickAsk(), "问一个问题", "qa-message:没有识别到问题，请重新问一次。"},
        Case{RecordingMode::dictation(), " \n ", "copy-panel"}}) {
    SCOPED_TRACE(c.mode.taskName());
    views = {};
    facts.relayDiscardedTranscript = c.discarded;
    beginTurn(c.mode);
    stopAndRun("");
    EXPECT_EQ(views.calls.back(), c.shown);
    EXPECT_EQ(status(turnRecords().back()), "empty-transcript");
    if (!views.copyPanels.empty()) {
      EXPECT_EQ(views.copyPanels[0].title, "没有识别到文字");
    }
  }
  EXPECT_EQ(history().size(), 1u);
}

TEST_F(TurnResultFlowTest, DictationIsRefinedPastedAndRecorded) {
  platform::PasteboardItem clipboard;
  clipboard.setString("用户的剪贴板");
  mac.pasteboard().write({clipboard}, "com.apple.finder");
  beginTurn(RecordingMode::dictation());
  const std::string turnID = state.currentMetrics->id;
  stopAndRun("  明天上午十点开会 ");

  EXPECT_EQ(doc(), "开头明天上午十点开会");
  EXPECT_EQ(mac.pasteboard().currentString(), "用户的剪贴板");
  EXPECT_FALSE(state.isProcessing);
  EXPECT_FALSE(state.currentMetrics);
  EXPECT_EQ(prewarms, std::vector<std::string>{"after-turn@0.2"});
  EXPECT_EQ(turnsEnded, 1);

  json::Json decided = lastValues("paste_target_decided");
  EXPECT_EQ(decided.value("hasPasteTarget", false), true);
  EXPECT_EQ(decided.value("optimisticFallback", true), false);
  EXPECT_EQ(lastValues("draft_merge_skipped").value("reason", ""), "draft-merge-disabled");
  EXPECT_EQ(lastValues("paste_done").value("insertMethod", ""), "paste-at-cursor-target-activate");

  ASSERT_EQ(history().size(), 1u);
  const TavikHistoryEntry entry = history()[0];
  EXPECT_EQ(entry.id, turnID);
  EXPECT_EQ(entry.status, "pasted");
  EXPECT_EQ(entry.mode, "dictation");
  EXPECT_EQ(entry.finalText, "明天上午十点开会");
  EXPECT_EQ(entry.rawText, "  明天上午十点开会 ");
  EXPECT_EQ(entry.appName, "TextEdit");
  EXPECT_EQ(entry.audioPath, (recordingsFolder() / (turnID + ".wav")).string());
  EXPECT_GT(entry.stopToPasteMs, 0);
  const json::Json record = turnRecords().back();
  EXPECT_EQ(status(record), "pasted");
  EXPECT_EQ(record.value("values", json::Json::object()).value("insertMethod", ""),
            "paste-at-cursor-target-activate");
}

TEST_F(TurnResultFlowTest, OutputModesDeliverTheirOwnText) {
  struct Case {
    RecordingMode mode;
    std::string inField;
    std::string mergeReason;
  };
  const Case cases[] = {
      {RecordingMode::englishTranslation(), "[en-US] 你好。", "mode-english_translation"},
      {RecordingMode::styled(VoiceStylePreset::conciseSummary), "[style_concise_summary] 你好。",
       "mode-style_concise_summary"},
      {RecordingMode::morseCipher(), "", "mode-morse_cipher"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode.taskName());
    const std::string before = doc();
    beginTurn(c.mode);
    stopAndRun("你好");
    const TavikHistoryEntry entry = history().front();
    EXPECT_EQ(entry.mode, c.mode.taskName());
    EXPECT_EQ(entry.status, "pasted");
    EXPECT_EQ(doc(), before + entry.finalText);
    if (!c.inField.empty()) {
      EXPECT_EQ(entry.finalText, c.inField);
    }
    EXPECT_NE(entry.finalText, "你好");
    EXPECT_EQ(lastValues("draft_merge_skipped").value("reason", ""), c.mergeReason);
  }
}

TEST_F(TurnResultFlowTest, NoFocusedFieldOffersTheTextInTheCopyPanel) {
  mac.applications().activate(desk.pid("com.apple.finder"));
  beginTurn(RecordingMode::dictation());
  stopAndRun("这段话要留下来");

  ASSERT_EQ(views.copyPanels.size(), 1u);
  EXPECT_EQ(views.copyPanels[0].text, "这段话要留下来");
  EXPECT_EQ(views.copyPanels[0].title, "未找到输入框");
  EXPECT_EQ(views.copyPanels[0].message, "已生成文本，可复制后手动粘贴。");
  EXPECT_TRUE(views.copyPanels[0].canCopy);
  EXPECT_EQ(doc(), "开头");
  EXPECT_EQ(lastValues("paste_target_decided").value("reason", ""), "none");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].status, "copy-panel");
  EXPECT_EQ(history()[0].stopToPasteMs, 0);
  EXPECT_EQ(history()[0].totalMs, 0);
  EXPECT_EQ(status(turnRecords().back()), "copy-panel");
}

TEST_F(TurnResultFlowTest, AWhiteSpaceFinalIsNothingRecognised) {
  // White space only says nothing, as an empty final: no refinement is asked for (which would leave nothing
  // and be told as a failed one), nothing is recorded.
  beginTurn(RecordingMode::dictation());
  stopAndRun(" \n\u3000\u200B ");
  ASSERT_EQ(views.copyPanels.size(), 1u);
  EXPECT_EQ(views.copyPanels[0].title, "没有识别到文字");
  EXPECT_FALSE(views.copyPanels[0].canCopy);
  EXPECT_EQ(status(turnRecords().back()), "empty-transcript");
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(views.beeps, 1);
}

// The service fails and nothing refined comes back: the recognised words are offered for copying and kept
// in history, so they are not lost.
TEST_F(TurnResultFlowTest, AFailedRefinementKeepsTheRecognisedWords) {
  auto failing = std::make_shared<testing::FakeService>();
  failing->setResponder(
      [](const platform::ServiceRequest&) { return platform::ServiceReply::json(500, "{}"); });
  mac.network().install(failing);
  beginTurn(RecordingMode::dictation());
  stopAndRun(" 明天上午十点开会 ");

  EXPECT_EQ(doc(), "开头");
  ASSERT_EQ(views.copyPanels.size(), 1u);
  EXPECT_EQ(views.copyPanels[0].text, "明天上午十点开会");
  EXPECT_EQ(views.copyPanels[0].title, "整理失败");
  EXPECT_EQ(views.copyPanels[0].message, "没有生成最终文本，已保留原始识别，可复制后手动粘贴。");
  EXPECT_TRUE(views.copyPanels[0].canCopy);
  // One ending, one status: the turn's metrics say what its history record says.
  EXPECT_EQ(status(turnRecords().back()), "copy-panel");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].status, "copy-panel");
  EXPECT_EQ(history()[0].finalText, "明天上午十点开会");
  EXPECT_EQ(views.beeps, 1);
}

TEST_F(TurnResultFlowTest, ResultsOfAnOlderTurnAreDropped) {
  beginTurn(RecordingMode::dictation());
  const std::string oldSession = state.sessionID;
  result->handleSpeechStopped("older-session", "旧的话", RecordingMode::dictation());
  EXPECT_EQ(lastValues("stop_callback_stale_ignored").value("stoppedSessionID", ""), "older-session");
  EXPECT_TRUE(archived.empty());
  EXPECT_FALSE(state.currentMetrics->marks().contains("speechStopped"));

  // The refine answer of a turn that was cancelled while it was on its way.
  stop("取消前说的话");
  state.sessionID = makeUUIDString();
  auto newer = std::make_shared<TurnMetrics>();
  state.currentMetrics = newer;
  mac.clock().runFor(3);
  EXPECT_EQ(lastValues("refine_callback_stale_ignored").value("stoppedSessionID", ""), oldSession);
  EXPECT_EQ(doc(), "开头");
  EXPECT_FALSE(newer->marks().contains("refineDone"));
  EXPECT_TRUE(views.copyPanels.empty());
  EXPECT_TRUE(history().empty());
}

TEST_F(TurnResultFlowTest, RelayTextIsTakenOverWithoutAnotherRequest) {
  facts = {"tavik-asr-relay", true, "  ", "", "applied", std::nullopt};
  beginTurn(RecordingMode::dictation());
  stop("已清理的文本");  // runs synchronously up to the paste
  EXPECT_FALSE(state.isProcessing);
  EXPECT_TRUE(mac.network().exchanges("/api/v1/text/process").empty());
  EXPECT_EQ(lastValues("refine_started").value("preRefined", false), true);
  mac.clock().runFor(3);
  EXPECT_EQ(doc(), "开头已清理的文本");
  EXPECT_EQ(history()[0].rawText, "已清理的文本");  // the relay's raw text was blank
}

// A disk that refuses history lines for hours: the kept lines stay bounded (256). Past the bound the oldest
// line is set aside on disk, beside the profiles, and written first once the disk takes lines; when even that
// is refused it is let go and the person is told at once. A let-go record's recording stays while the
// account may hold the record (it was uploaded, signed in); signed out, no copy is left anywhere, and the
// recording goes through the recording check.
struct BoundCase {
  bool setAsideRefused;
  bool signedIn;
  friend void PrintTo(const BoundCase& c, std::ostream* out) {
    *out << (c.setAsideRefused ? "setAsideRefused" : "setAside") << (c.signedIn ? "_signedIn" : "_signedOut");
  }
};

class FullDiskForHoursTest : public TurnResultFlowTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(FullDiskForHoursTest, KeepsABoundedQueueAndSetsAsideOrTellsWhatItLetGo) {
  constexpr size_t kKept = 256;
  const BoundCase c = GetParam();
  if (!c.signedIn) sessions.clear();
  facts.provider = "tavik-asr-relay-empty";
  facts.recognitionFailure = RecognitionFailure{RecognitionFailure::Kind::refused, 503, "busy"};
  TavikDataStore& store = TavikDataStore::shared();
  platform::Path historyFile;
  store.performSync([&] {
    store.withProfileFile("history.jsonl", [&](const platform::Path& file) { historyFile = file; });
  });
  ASSERT_TRUE(platform::files::createDirectories(historyFile).hasValue());
  auto turn = [&] {
    beginTurn(RecordingMode::dictation());
    stop("");
    mac.clock().runFor(0.1);
  };
  for (size_t i = 0; i < kKept; ++i) turn();
  const platform::Path oldest = recordingsFolder() / (archived.at(0) + ".wav");
  ASSERT_TRUE(platform::files::createDirectories(recordingsFolder()).hasValue());
  ASSERT_TRUE(platform::files::atomicReplace(oldest, "RIFF").hasValue());
  EXPECT_TRUE(events("history_lines_dropped").empty()) << "nothing let go within the bound";
  EXPECT_TRUE(events("history_lines_set_aside").empty());
  {
    std::optional<testing::ScopedWriteFault> full;
    if (c.setAsideRefused) full.emplace(0);
    turn();
  }
  const std::string letGo = "历史记录没有保存|磁盘长时间写不进去，有 1 条记录没能保存。";
  if (c.setAsideRefused) {
    ASSERT_EQ(events("history_lines_dropped").size(), 1u);
    const json::Json dropped = lastValues("history_lines_dropped");
    EXPECT_EQ(dropped.value("linesDropped", 0), 1);
    EXPECT_EQ(dropped.value("recordingsRemoved", 0), c.signedIn ? 0 : 1);
    EXPECT_EQ(dropped.value("linesKept", 0), static_cast<int>(kKept));
    EXPECT_EQ(platform::files::exists(oldest), c.signedIn) << "kept only while the account may name it";
    EXPECT_EQ(std::count(views.notices.begin(), views.notices.end(), letGo), 1);
  } else {
    EXPECT_TRUE(events("history_lines_dropped").empty());
    ASSERT_EQ(events("history_lines_set_aside").size(), 1u);
    EXPECT_TRUE(platform::files::exists(oldest));
    EXPECT_TRUE(platform::files::exists(history_aside::setAsideFile()));
    EXPECT_EQ(std::count(views.notices.begin(), views.notices.end(), letGo), 0);
  }

  ASSERT_TRUE(platform::files::remove(historyFile).hasValue());
  turn();
  auto contents = platform::files::readAll(historyFile);
  ASSERT_TRUE(contents.hasValue());
  EXPECT_EQ(static_cast<size_t>(std::count(contents->begin(), contents->end(), '\n')),
            kKept + (c.setAsideRefused ? 1 : 2));
  EXPECT_EQ(text::contains(*contents, archived.at(0)), !c.setAsideRefused);
  // In order: the set-aside line first, then the ones kept in memory.
  EXPECT_LT(contents->find(archived.at(c.setAsideRefused ? 1 : 0)), contents->find(archived.at(2)));
  EXPECT_FALSE(platform::files::exists(history_aside::setAsideFile()));
}

INSTANTIATE_TEST_SUITE_P(SetAsideOrLetGo, FullDiskForHoursTest,
                         ::testing::Values(BoundCase{false, true}, BoundCase{true, true},
                                           BoundCase{true, false}));

// A record the full disk refused, both its owed line and its history line, waits in memory; once the disk takes
// lines again, the next history write (a turn owing nothing: signed out) writes the kept record, its owed line
// first: a kill right after that write leaves the account its record, never a line no account is owed.
TEST_F(TurnResultFlowTest, AKeptRecordIsOwedBeforeItsLineIsWrittenByATurnOwingNothing) {
  TurnResultServices services = makeServices();
  services.uploadHistory = [](const TavikHistoryEntry&, std::function<void(bool)> finished) {
    finished(false);
  };
  result = TurnResult::create(state, log, views, services);
  const std::string userID = sessions.currentSession()->userID;
  const platform::Path historyFile = TavikDataStore::profileFile(userID, kHistoryFileName);
  const platform::Path owedFile = TavikDataStore::profileFile(userID, kOwedUploadsFileName);
  ASSERT_TRUE(platform::files::createDirectories(historyFile.parent_path()).hasValue());
  facts.provider = "tavik-asr-relay-empty";
  facts.recognitionFailure = RecognitionFailure{RecognitionFailure::Kind::refused, 503, "busy"};
  auto turn = [&] {
    beginTurn(RecordingMode::dictation());
    stop("");
    mac.clock().runFor(0.1);
  };
  {
    testing::ScopedWriteFault full(0);
    turn();
  }
  ASSERT_EQ(archived.size(), 1u);
  const std::string id = archived.at(0);
  ASSERT_FALSE(text::contains(platform::files::readAll(historyFile).valueOr(""), id))
      << "the disk refused it";
  ASSERT_FALSE(text::contains(platform::files::readAll(owedFile).valueOr(""), id));
  sessions.clear();
  turn();
  ASSERT_TRUE(text::contains(platform::files::readAll(historyFile).valueOr(""), id))
      << "written before the signed-out turn's own line";
  EXPECT_TRUE(text::contains(platform::files::readAll(owedFile).valueOr(""), id)) << "owed before its line";
}

}  // namespace
}  // namespace tavik
