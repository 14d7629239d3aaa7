#include "cloud/context_payloads.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace tavik {
namespace {

std::string repeated(std::string_view unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

const AnyValue::Map& mapAt(const AnyValue::Map& map, const std::string& key) {
  static const AnyValue::Map empty;
  auto it = map.find(key);
  return it != map.end() && it->second.mapValue() ? *it->second.mapValue() : empty;
}

std::string textAt(const AnyValue::Map& map, const std::string& key) {
  auto it = map.find(key);
  return it != map.end() && it->second.textValue() ? *it->second.textValue() : "<missing>";
}

std::optional<bool> boolAt(const AnyValue::Map& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end() || !it->second.boolValue()) return std::nullopt;
  return *it->second.boolValue();
}

std::vector<std::string> itemTypes(const std::vector<ContextSectionItem>& items) {
  std::vector<std::string> types;
  for (const auto& item : items) types.push_back(item.at("type"));
  return types;
}

std::string itemText(const std::vector<ContextSectionItem>& items, const std::string& type) {
  for (const auto& item : items) {
    if (item.at("type") == type) return item.at("text");
  }
  return "<missing>";
}

TEST(ContextPayloadsTest, AnAppNameAloneGivesTheAppAndItsClassifications) {
  InputContext context;
  context.appName = "Notes";
  auto items = flatContextPayload(context);
  EXPECT_EQ(itemTypes(items), (std::vector<std::string>{"active_app", "scene", "app_type", "input_area_type",
                                                        "output_style", "input_box_identifier"}));
  EXPECT_EQ(itemText(items, "active_app"), "Notes");
  for (const auto& item : items) EXPECT_EQ(item.size(), 2u);
}

TEST(ContextPayloadsTest, MemberCountsAndFixedValues) {
  InputContext context;
  context.appName = "Notes";
  EXPECT_EQ(cloudContextPayload(context).size(), 26u);
  auto structured = structuredContextPayload(context);
  EXPECT_EQ(structured.size(), 4u);
  EXPECT_EQ(textAt(structured, "schema_version"), "brix-context-v7-quorbane-like");
  EXPECT_EQ(mapAt(structured, "focusedInput").size(), 7u);
  EXPECT_EQ(mapAt(mapAt(structured, "focusedInput"), "input_capabilities").size(), 7u);
  EXPECT_EQ(mapAt(structured, "appInfo").size(), 8u);
  EXPECT_EQ(modeMetadataPayload(context).size(), 5u);
  auto client = clientMetadataPayload(context);
  EXPECT_EQ(client.size(), 11u);
  EXPECT_EQ(textAt(client, "client"), "tavik");
  EXPECT_EQ(textAt(client, "context_collector"), "macos-accessibility");
  auto cloud = cloudContextPayload(context);
  EXPECT_EQ(mapAt(cloud, "audioContext"), mapAt(cloud, "quorbaneContext"));
  EXPECT_EQ(mapAt(cloud, "modeMeta"), modeMetadataPayload(context));
  EXPECT_FALSE(cloud.contains("modeMetadata"));
}

TEST(ContextPayloadsTest, SettableFocusIsAnItemAndABoolean) {
  InputContext context;
  context.focusedValueSettable = true;
  EXPECT_EQ(itemText(flatContextPayload(context), "focused_value_settable"), "true");
  EXPECT_EQ(boolAt(cloudContextPayload(context), "focusedValueSettable"), true);
  auto converted = jsonValueDictionary(cloudContextPayload(context));
  EXPECT_EQ(converted.at("focusedValueSettable"), JSONValue(true));
}

TEST(ContextPayloadsTest, LongTextsAreCutPerPayload) {
  InputContext context;
  context.visibleText = repeated("见", 3000);
  context.selectedText = repeated("选", 1000);
  context.textBeforeCursor = repeated("前", 300) + repeated("b", 1200);
  auto items = flatContextPayload(context);
  EXPECT_EQ(text::graphemeCount(itemText(items, "visible_window_text")), 2589u);
  EXPECT_EQ(text::graphemeCount(itemText(items, "selected_text")), 889u);

  auto structured = structuredContextPayload(context);
  const auto& appInfo = mapAt(structured, "appInfo");
  EXPECT_EQ(textAt(appInfo, "visible_screen_content"), context.visibleText);
  const auto& cursor = mapAt(mapAt(structured, "focusedInput"), "cursor_state");
  EXPECT_EQ(text::graphemeCount(textAt(cursor, "selected_text")), 889u);
  EXPECT_EQ(*cursor.at("cursor_position").integerValue(), 1500);
  EXPECT_EQ(textAt(cursor, "text_before_cursor"), repeated("b", 1200));
  EXPECT_EQ(text::graphemeCount(textAt(modeMetadataPayload(context), "selected_text")), 889u);
  EXPECT_EQ(textAt(cloudContextPayload(context), "visibleText"), context.visibleText);
}

TEST(ContextPayloadsTest, BrowserContext) {
  InputContext unparsable;
  unparsable.browserURL = "not a url";
  EXPECT_EQ(textAt(cloudContextPayload(unparsable), "browserHost"), "");
  auto browser = mapAt(mapAt(structuredContextPayload(unparsable), "appInfo"), "browser_context");
  EXPECT_EQ(browser, (AnyValue::Map{{"url", "not a url"}, {"title", ""}, {"host", ""}}));
  EXPECT_EQ(boolAt(clientMetadataPayload(unparsable), "has_browser_context"), true);

  InputContext page;
  page.browserURL = "https://docs.example.com/a?b=1";
  EXPECT_EQ(textAt(cloudContextPayload(page), "browserHost"), "docs.example.com");

  InputContext none;
  EXPECT_TRUE(mapAt(mapAt(structuredContextPayload(none), "appInfo"), "browser_context").empty());
  EXPECT_EQ(boolAt(clientMetadataPayload(none), "has_browser_context"), false);
}

TEST(ContextPayloadsTest, EmptinessTestsUseTheUntrimmedText) {
  InputContext context;
  context.conversationContext = "  \n ";
  EXPECT_EQ(itemText(flatContextPayload(context), "conversation_context"), "<missing>");
  auto capabilities = mapAt(mapAt(structuredContextPayload(context), "focusedInput"), "input_capabilities");
  EXPECT_EQ(boolAt(capabilities, "has_conversation_context"), true);
  EXPECT_EQ(boolAt(clientMetadataPayload(context), "has_conversation_context"), true);
}

TEST(ContextPayloadsTest, FullFieldContentJoinsTheTextAroundTheCaret) {
  InputContext context;
  context.textBeforeCursor = " 你好 ";
  context.selectedText = "世界";
  context.textAfterCursor = "\n";
  EXPECT_EQ(itemText(flatContextPayload(context), "full_field_content"), "你好 世界");
  EXPECT_EQ(textAt(cloudContextPayload(context), "fullFieldContent"), "你好 世界");
  EXPECT_EQ(modeMetadataPayload(context).size(), 6u);
}

}  // namespace
}  // namespace tavik
