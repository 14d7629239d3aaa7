#include "cloud/context_payloads.h"

#include <string>

#include "base/hash.h"
#include "base/text.h"
#include "context/web_url.h"

namespace tavik {
namespace {

bool hasBrowserContext(const InputContext& context) {
  return !context.browserURL.empty() || !context.browserTitle.empty();
}

// The last / first N characters of a text (the whole text when it is shorter).
std::string lastCharacters(const std::string& text, size_t count) {
  return text::suffixGraphemes(text, count);
}
std::string firstCharacters(const std::string& text, size_t count) {
  return text::prefixGraphemes(text, count);
}

}  // namespace

std::vector<ContextSectionItem> flatContextPayload(const InputContext& context) {
  std::vector<ContextSectionItem> items;
  contextSectionItems("active_app", context.appName + " " + context.bundleIdentifier, items);
  contextSectionItems("window_title", context.windowTitle, items);
  contextSectionItems("focused_role", context.focusedRole, items);
  contextSectionItems("focused_title", context.focusedTitle, items);
  contextSectionItems("focused_value_settable", context.focusedValueSettable ? "true" : "", items);
  contextSectionItems("selected_text", context.selectedText, items);
  contextSectionItems("text_before_cursor", context.textBeforeCursor, items);
  contextSectionItems("text_after_cursor", context.textAfterCursor, items);
  contextSectionItems("visible_window_text", context.visibleText, items);
  contextSectionItems("conversation_context", context.conversationContext, items);
  contextSectionItems("browser_url", context.browserURL, items);
  contextSectionItems("browser_title", context.browserTitle, items);
  contextSectionItems("browser_editable_focused", context.browserEditableFocused ? "true" : "", items);
  contextSectionItems("scene", context.scene(), items);
  contextSectionItems("app_type", context.appType(), items);
  contextSectionItems("input_area_type", context.inputAreaType(), items);
  contextSectionItems("output_style", context.outputStyle(), items);
  contextSectionItems("input_box_identifier", context.inputBoxIdentifier(), items);
  contextSectionItems("full_field_content", context.nearCursorText(), items);
  return items;
}

AnyValue::Map cloudContextPayload(const InputContext& context) {
  return {
      {"appName", context.appName},
      {"bundleIdentifier", context.bundleIdentifier},
      {"windowTitle", context.windowTitle},
      {"focusedRole", context.focusedRole},
      {"focusedTitle", context.focusedTitle},
      {"focusedValueSettable", context.focusedValueSettable},
      {"selectedText", context.selectedText},
      {"textBeforeCursor", context.textBeforeCursor},
      {"textAfterCursor", context.textAfterCursor},
      {"visibleText", context.visibleText},
      {"conversationContext", context.conversationContext},
      {"browserURL", context.browserURL},
      {"browserTitle", context.browserTitle},
      {"browserEditableFocused", context.browserEditableFocused},
      {"scene", context.scene()},
      {"source", context.source},
      {"appType", context.appType()},
      {"inputAreaType", context.inputAreaType()},
      {"outputStyle", context.outputStyle()},
      {"inputBoxIdentifier", context.inputBoxIdentifier()},
      {"browserHost", urlHost(context.browserURL)},
      {"fullFieldContent", context.nearCursorText()},
      {"audioContext", structuredContextPayload(context)},
      {"quorbaneContext", structuredContextPayload(context)},
      {"modeMeta", modeMetadataPayload(context)},
      {"clientMetadata", clientMetadataPayload(context)},
  };
}

AnyValue::Map structuredContextPayload(const InputContext& context) {
  std::string fullFieldContent = context.nearCursorText();
  std::string textBefore = lastCharacters(context.textBeforeCursor, 1200);
  std::string textAfter = firstCharacters(context.textAfterCursor, 900);

  AnyValue::Map capabilities = {
      {"supports_plain_text", true},
      {"has_selection_api", true},
      {"has_settable_value", context.focusedValueSettable},
      {"has_browser_editable_focus", context.browserEditableFocused},
      {"has_cursor_context", !context.textBeforeCursor.empty() || !context.textAfterCursor.empty()},
      {"has_visible_context", !context.visibleText.empty()},
      {"has_conversation_context", !context.conversationContext.empty()},
  };
  AnyValue::Map cursorState = {
      {"cursor_position", static_cast<int64_t>(text::graphemeCount(context.textBeforeCursor))},
      {"has_text_selected", !context.selectedText.empty()},
      {"selected_text", truncateMiddle(context.selectedText, 900)},
      {"text_before_cursor", textBefore},
      {"text_after_cursor", textAfter},
      {"full_field_content", fullFieldContent},
  };
  AnyValue::Map focusedInput = {
      {"input_box_identifier", context.inputBoxIdentifier()},
      {"input_area_type", context.inputAreaType()},
      {"accessibility_role", context.focusedRole},
      {"accessibility_title", context.focusedTitle},
      {"input_capabilities", capabilities},
      {"cursor_state", cursorState},
      {"surrounding_context",
       AnyValue::Map{{"text_before_input_area", textBefore}, {"text_after_input_area", textAfter}}},
  };

  AnyValue::Map browserContext;
  if (hasBrowserContext(context)) {
    browserContext = {
        {"url", context.browserURL}, {"title", context.browserTitle}, {"host", urlHost(context.browserURL)}};
  }
  AnyValue::Map appInfo = {
      {"app_name", context.appName},
      {"app_identifier", context.bundleIdentifier},
      {"app_type", context.appType()},
      {"window_title", context.windowTitle},
      {"app_metadata",
       AnyValue::Map{
           {"scene", context.scene()}, {"output_style", context.outputStyle()}, {"source", context.source}}},
      {"browser_context", browserContext},
      {"visible_screen_content", truncateMiddle(context.visibleText, 3600)},
      {"conversation_context", truncateMiddle(context.conversationContext, 3600)},
  };

  return {
      {"schema_version", kContextSchemaVersion},
      {"focusedInput", focusedInput},
      {"appInfo", appInfo},
      {"context_priority", AnyValue::List{"focusedInput.cursor_state", "focusedInput.surrounding_context",
                                          "appInfo.conversation_context", "appInfo.visible_screen_content",
                                          "appInfo.browser_context", "appInfo.window_title"}},
  };
}

AnyValue::Map modeMetadataPayload(const InputContext& context) {
  AnyValue::Map metadata = {
      {"mode", "VOICE_TRANSCRIPT"},
      {"source_mode", "dictation"},
      {"output_style", context.outputStyle()},
      {"structure_policy", "intent_preserving"},
      {"scene", context.scene()},
  };
  if (!context.selectedText.empty()) metadata["selected_text"] = truncateMiddle(context.selectedText, 900);
  return metadata;
}

AnyValue::Map clientMetadataPayload(const InputContext& context) {
  return {
      {"client", "tavik"},
      {"platform", "macOS"},
      {"context_schema", kContextSchemaVersion},
      {"context_collector", "macos-accessibility"},
      {"source", context.source},
      {"has_focused_input", context.pasteTargetReason().has_value()},
      {"focused_value_settable", context.focusedValueSettable},
      {"browser_editable_focused", context.browserEditableFocused},
      {"has_conversation_context", !context.conversationContext.empty()},
      {"has_visible_screen_content", !context.visibleText.empty()},
      {"has_browser_context", hasBrowserContext(context)},
  };
}

JSONValue::Object jsonValueDictionary(const AnyValue::Map& payload) {
  return jsonValueObject(payload);
}

}  // namespace tavik
