#include "audio/asr_context_item.h"

#include "base/hash.h"
#include "base/text.h"
#include "context/web_url.h"

namespace tavik {

void appendASRContextItem(std::string_view type, std::string_view text, ASRContextItems& items,
                          size_t limit) {
  std::string normalized = text::replaceAll(text, "\r\n", "\n");
  normalized = text::regexReplaceAll(normalized, "[\\t ]+", " ");
  normalized = text::regexReplaceAll(normalized, "\\n{2,}", "\n");
  normalized = text::trim(normalized);
  if (normalized.empty()) return;
  items.push_back(ASRContextItem{{"type", std::string(type)}, {"text", truncateMiddle(normalized, limit)}});
}

ASRContextItems buildASRContextItems(const InputContext& context) {
  ASRContextItems items;
  auto joinNonEmpty = [](const std::vector<std::string>& parts, std::string_view separator, bool trimmed) {
    std::string joined;
    for (const std::string& part : parts) {
      if (text::trim(part).empty()) continue;
      if (!joined.empty()) joined += separator;
      joined += trimmed ? text::trim(part) : part;
    }
    return joined;
  };
  appendASRContextItem("active_app", joinNonEmpty({context.appName, context.bundleIdentifier}, " ", false),
                       items, 180);
  appendASRContextItem("scene", context.scene(), items, 80);
  appendASRContextItem("input_area_type", context.inputAreaType(), items, 80);
  appendASRContextItem("window_title", context.windowTitle, items, 180);
  appendASRContextItem("browser_title", context.browserTitle, items, 180);
  appendASRContextItem("browser_host", urlHost(context.browserURL), items, 120);
  appendASRContextItem("selected_text", context.selectedText, items, 220);
  appendASRContextItem("near_cursor",
                       joinNonEmpty({text::suffixGraphemes(context.textBeforeCursor, 160),
                                     text::prefixGraphemes(context.textAfterCursor, 120)},
                                    " ", false),
                       items, 300);
  appendASRContextItem("visible_text", context.visibleText, items, 360);
  appendASRContextItem("conversation_context", context.conversationContext, items, 360);
  if (items.size() > kASRContextItemLimit) items.resize(kASRContextItemLimit);
  return items;
}

std::string asrContextKey(const InputContext& context) {
  std::string key;
  for (const std::string& part : {context.appName, context.bundleIdentifier, context.scene(),
                                  context.inputAreaType(), urlHost(context.browserURL)}) {
    std::string piece = text::lowercase(text::trim(part));
    if (piece.empty()) continue;
    if (!key.empty()) key += "|";
    key += piece;
  }
  return key;
}

}  // namespace tavik
