// The focused value snapshot after a paste: the observed application or the frontmost one, the editable
// test, value before selection, and the events that say why nothing came back.
#include "context_fixture.h"

namespace tavik {
namespace {

class SnapshotTest : public testing::ContextTest {};

constexpr std::string_view kDesk = R"({"apps": [
  {"bundle": "a.front", "name": "Front", "windows": [{"children": [
    {"id": "field", "role": "AXTextArea", "field": "plain", "value": "第一行\r\n  第二   行  ", "selectedRange": [0, 1]},
    {"id": "button", "role": "AXButton", "title": "OK"},
    {"id": "label", "role": "AXStaticText", "value": "静态文字"},
    {"id": "one", "role": "AXTextField", "field": "plain", "value": "x", "selectedText": "ignored"},
    {"id": "password", "role": "AXTextField", "subrole": "AXSecureTextField", "field": "plain",
     "value": "口令hunter2", "selectedRange": [0, 9]}]}],
   "focus": "field"},
  {"bundle": "a.back", "name": "Back", "windows": [{"children": [
    {"id": "back", "role": "AXTextField", "field": "plain", "value": "后台的字"}]}], "focus": "back"}],
  "frontmost": "a.front"})";

TEST_F(SnapshotTest, ReadsTheObservedApplicationsField) {
  auto desk = loadText(kDesk);
  EXPECT_EQ(focusedValueSnapshot(std::string("a.front")), "第一行\n 第二 行");
  EXPECT_EQ(focusedValueSnapshot(std::string(" a.back ")), "后台的字");
  mac.applications().quit(desk.pid("a.back"));
  EXPECT_EQ(focusedValueSnapshot(std::string("a.back")), "第一行\n 第二 行");  // gone: the frontmost
  EXPECT_EQ(events("focused_ax_value_candidate").back()["chars"], 9);
}

TEST_F(SnapshotTest, EditableTestAndCandidates) {
  auto desk = loadText(kDesk);
  const int32_t pid = desk.pid("a.front");
  mac.accessibility().focus(pid, desk.element("button"));
  EXPECT_FALSE(focusedValueSnapshot(std::nullopt));
  EXPECT_EQ(events("focused_ax_value_not_editable")[0]["role"], "axbutton");
  mac.accessibility().focus(pid, desk.element("label"));
  EXPECT_EQ(focusedValueSnapshot(std::nullopt), "静态文字");
  // A one-character value falls back to the selected text.
  mac.accessibility().focus(pid, desk.element("one"));
  EXPECT_FALSE(focusedValueSnapshot(std::nullopt));  // "x", and its selection is empty
  mac.accessibility().setAttribute(pid, desk.element("one"), "AXValue", std::string("😀😀"));
  EXPECT_FALSE(focusedValueSnapshot(std::nullopt));
  EXPECT_EQ(events("focused_ax_value_empty").size(), 2u);
  mac.accessibility().setAttribute(pid, desk.element("one"), "AXValue", std::string(1201, 'a'));
  EXPECT_FALSE(focusedValueSnapshot(std::nullopt));
}

// A password field's value never reaches the edit observer; a target that stopped answering costs the
// collector's short time-out, not the main thread.
TEST_F(SnapshotTest, NothingFromAPasswordFieldOrAHungTarget) {
  auto desk = loadText(kDesk);
  const int32_t pid = desk.pid("a.front");
  mac.accessibility().focus(pid, desk.element("password"));
  EXPECT_FALSE(focusedValueSnapshot(std::nullopt));
  EXPECT_EQ(events("focused_ax_value_secure_field").size(), 1u);
  EXPECT_TRUE(events("focused_ax_value_candidate").empty());

  mac.accessibility().focus(pid, desk.element("field"));
  mac.accessibility().setHung(pid, true);
  const double before = mac.clock().elapsed();
  EXPECT_FALSE(focusedValueSnapshot(std::nullopt));
  EXPECT_LT(mac.clock().elapsed() - before, 0.1);
}

TEST_F(SnapshotTest, NothingWithoutTrustOrFocus) {
  auto desk = loadText(kDesk);
  mac.accessibility().focus(desk.pid("a.front"), 0);
  EXPECT_FALSE(focusedValueSnapshot(std::nullopt));
  EXPECT_EQ(events("focused_ax_value_no_focused_element").size(), 1u);
  mac.accessibility().setTrusted(false);
  EXPECT_FALSE(focusedValueSnapshot(std::nullopt));
  EXPECT_EQ(events("focused_ax_value_no_focused_element").size(), 1u);
}

}  // namespace
}  // namespace tavik
