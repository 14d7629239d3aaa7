// The explicit edit: a spoken instruction rewrites the selection or the whole field of the application in
// front, the target is found in the contexts the turn already has or in a fresh reading, and an edit whose
// field lost the focus leaves every field untouched and offers the result for copying.
#include <gtest/gtest.h>

#include "app/turn_result_fixture.h"
#include "cloud/fake_service.h"

namespace tavik {
namespace {

constexpr std::string_view kNotes = R"({
  "screens": [{"frame": [0, 0, 1440, 900]}],
  "apps": [{"bundle": "com.apple.Notes", "name": "Notes", "windows": [{"id": "window", "title": "备忘录",
    "frame": [100, 100, 800, 600], "children": [
      {"id": "list", "role": "AXList", "frame": [110, 110, 200, 500]},
      {"id": "note", "role": "AXTextArea", "title": "正文", "field": "plain", "settable": ["AXValue"],
       "frame": [320, 160, 560, 400], "value": "今天天气很好", "selectedRange": [2, 2]},
      {"id": "other", "role": "AXTextField", "title": "标题", "field": "plain", "settable": ["AXValue"],
       "frame": [320, 110, 560, 30], "value": "标题草稿"}]}], "focus": "note"}],
  "frontmost": "com.apple.Notes"})";

class TurnResultEditTest : public testing::TurnResultTest {
 protected:
  void SetUp() override { desk = load(kNotes); }
  std::string note() { return field(desk, "com.apple.Notes", "note"); }
  std::string other() { return field(desk, "com.apple.Notes", "other"); }
  void focus(const std::string& id) {
    mac.accessibility().focus(desk.pid("com.apple.Notes"), desk.element(id));
  }
  // An edit turn started with the field focused: its start context is the field's.
  void beginEdit() {
    beginTurn(RecordingMode::editExisting());
    state.explicitEditStartContext = state.currentContext;
  }
  // The draft-merge request the service received (its JSON body), null when none.
  json::Json mergeRequest() {
    for (const sim::NetworkExchange& exchange : mac.network().exchanges("/api/v1/text/process")) {
      json::Json body = json::parse(exchange.request.body).value_or(nullptr);
      if (body.dump().find("edit_existing_") != std::string::npos) return body;
    }
    return nullptr;
  }

  sim::DesktopHandles desk;
};

TEST_F(TurnResultEditTest, TheSelectionIsRewritten) {
  beginEdit();
  stopAndRun("改成晴朗");

  EXPECT_EQ(note(), "今天天气改成晴朗很好");
  EXPECT_EQ(lastValues("explicit_edit_context_selected").value("source", ""), "edit-start");
  EXPECT_EQ(lastValues("explicit_edit_started").value("scope", ""), "selection");
  EXPECT_NE(mergeRequest().dump().find("edit_existing_selection"), std::string::npos);
  json::Json done = lastValues("paste_done");
  EXPECT_EQ(done.value("delivery", ""), "replace-selection");
  EXPECT_EQ(done.value("insertMethod", ""), "ax-selection-replace");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].mode, "edit_existing");
  EXPECT_EQ(history()[0].status, "pasted");
  EXPECT_EQ(history()[0].finalText, "天气改成晴朗");
  EXPECT_FALSE(state.explicitEditStartContext.has_value());
  EXPECT_EQ(status(turnRecords().back()), "pasted");
}

TEST_F(TurnResultEditTest, TheWholeFieldIsReplacedThroughItsValue) {
  mac.accessibility().setAttribute(desk.pid("com.apple.Notes"), desk.element("note"), "AXSelectedTextRange",
                                   platform::TextRange{6, 0});
  beginEdit();
  stopAndRun("再加一句");

  EXPECT_EQ(note(), "今天天气很好再加一句");
  EXPECT_EQ(lastValues("explicit_edit_started").value("scope", ""), "full-field");
  EXPECT_EQ(lastValues("paste_done").value("insertMethod", ""), "ax-value-replace");
  EXPECT_EQ(other(), "标题草稿");
}

// The user moved to another field of the same window while the edit was being made: writing the value (or
// select-all and paste) would replace that field's text. The result is offered for copying instead.
TEST_F(TurnResultEditTest, AnEditWhoseFieldLostTheFocusTouchesNoField) {
  mac.accessibility().setAttribute(desk.pid("com.apple.Notes"), desk.element("note"), "AXSelectedTextRange",
                                   platform::TextRange{6, 0});
  beginEdit();
  stop("再加一句");
  focus("other");
  mac.clock().runFor(3);

  EXPECT_EQ(note(), "今天天气很好");
  EXPECT_EQ(other(), "标题草稿");
  ASSERT_EQ(views.copyPanels.size(), 1u);
  EXPECT_EQ(views.copyPanels[0].text, "今天天气很好再加一句");
  EXPECT_EQ(views.copyPanels[0].title, "未找到输入框");
  // The field could not be read for the edit: nothing the edit may replace was known.
  EXPECT_EQ(lastValues("edit_target_not_replaced").value("reason", ""), "field-not-read-whole");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].status, "copy-panel");
  EXPECT_EQ(status(turnRecords().back()), "copy-panel");
}

// Nothing the turn gathered shows the field (the recording-time context was read on the list): the frontmost
// application is read afresh, and the gaps of that reading are filled from what was gathered while recording,
// not from the fresh reading itself.
TEST_F(TurnResultEditTest, AFreshReadingKeepsTheRecordingTimeConversation) {
  InputContext recorded;
  recorded.appName = "Notes";
  recorded.bundleIdentifier = "com.apple.Notes";
  recorded.conversationContext = "录音时看到的对话";
  beginTurn(RecordingMode::editExisting(), recorded);
  stopAndRun("改成晴朗");

  EXPECT_EQ(lastValues("explicit_edit_context_selected").value("source", ""), "refreshed");
  EXPECT_EQ(state.currentContext.appName, "Notes");
  EXPECT_EQ(note(), "今天天气改成晴朗很好");
  EXPECT_NE(mergeRequest().dump().find("录音时看到的对话"), std::string::npos);
}

TEST_F(TurnResultEditTest, WithoutATargetTheInstructionIsInsertedAsText) {
  mac.accessibility().setAttribute(desk.pid("com.apple.Notes"), desk.element("other"), "AXValue",
                                   std::string(""));
  focus("other");
  beginEdit();
  stopAndRun("会议纪要");

  EXPECT_EQ(lastValues("explicit_edit_skipped").value("reason", ""), "empty-field");
  EXPECT_TRUE(mergeRequest().is_null());
  EXPECT_EQ(other(), "会议纪要");
  EXPECT_EQ(history()[0].status, "pasted");
}

// The service fails the edit: the field keeps its text, the user gets it back for copying, and the spoken
// instruction stays in history.
TEST_F(TurnResultEditTest, AFailedEditLeavesTheFieldAndKeepsTheInstruction) {
  auto failing = std::make_shared<testing::FakeService>();
  failing->setResponder([this](const platform::ServiceRequest& request) {
    if (request.body.find("edit_existing_") != std::string::npos)
      return platform::ServiceReply::json(500, "{}");
    return standin->handle(request);
  });
  mac.network().install(failing);
  beginEdit();
  stopAndRun("改成晴朗");

  EXPECT_EQ(note(), "今天天气很好");
  ASSERT_EQ(views.copyPanels.size(), 1u);
  EXPECT_EQ(views.copyPanels[0].text, "天气");
  EXPECT_EQ(views.copyPanels[0].title, "编辑失败");
  EXPECT_EQ(views.copyPanels[0].message, "没有生成可替换的修订文本，原文未改动。");
  EXPECT_EQ(views.beeps, 1);
  EXPECT_EQ(lastValues("explicit_edit_done").value("resultChars", -1), 0);
  // One ending, one status: the turn's metrics say what its history record says.
  EXPECT_EQ(status(turnRecords().back()), "copy-panel");
  ASSERT_EQ(history().size(), 1u);
  EXPECT_EQ(history()[0].rawText, "改成晴朗");
  EXPECT_EQ(history()[0].status, "copy-panel");
  EXPECT_FALSE(state.isProcessing);
  EXPECT_EQ(state.currentRecordingMode, RecordingMode::dictation());
}

}  // namespace
}  // namespace tavik
