// The opt-in context debug journal and the text summary that stands for a long text in diagnostics.
#include "context/context_collector.h"

#include "base/hash.h"
#include "base/json.h"
#include "base/text.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "platform/dispatch.h"

namespace tavik {

ContextTextSummary contextTextSummary(std::string_view input) {
  const std::string normalized = text::suffixGraphemes(normalizeContextText(input), 3600);
  ContextTextSummary summary;
  summary.chars = static_cast<int64_t>(text::graphemeCount(normalized));
  size_t start = 0;
  while (!normalized.empty()) {
    size_t end = normalized.find('\n', start);
    std::string_view line = std::string_view(normalized)
                                .substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!text::trim(line).empty()) ++summary.lines;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  summary.hash = contextTextHash(normalized);
  return summary;
}

void ContextCollector::writeContextDebugLog(const InputContext& context) {
  const platform::Path home = platform::homeDirectory();
  if (!platform::files::exists(home / "Library/Application Support/Tavik/context-debug.enabled")) return;
  const platform::Path folder = home / "Library/Logs/Tavik";
  auto count = [](const std::string& s) { return static_cast<int64_t>(text::graphemeCount(s)); };
  json::Json line = {
      {"date", isoDateText(platform::Clock::now())},
      {"appName", context.appName},
      {"bundleIdentifier", context.bundleIdentifier},
      {"scene", context.scene()},
      {"source", context.source},
      {"contextChars", static_cast<int64_t>(context.contextCharacterCount())},
      {"textBeforeCursorChars", count(context.textBeforeCursor)},
      {"visibleTextChars", count(context.visibleText)},
      {"conversationContextChars", count(context.conversationContext)},
      {"textBeforeCursor", context.textBeforeCursor},
      {"textAfterCursor", context.textAfterCursor},
      {"selectedText", context.selectedText},
      {"visibleText", context.visibleText},
      {"conversationContext", context.conversationContext},
  };
  // The line files' one append path (the folder made when missing): one write per line under the file lock,
  // so lines from several queues and processes never interleave; a line cut by a writer killed in the middle
  // of it stays on its own; mode 0600 like the journals beside it, for it holds the text around the caret,
  // the selection and what was on screen; a path that is not a regular file of ours is refused.
  if (auto written = platform::files::appendLine(folder / "context-debug.jsonl", json::encode(line) + "\n");
      !written) {
    debugLog("context debug journal write failed " + written.error().message);
  }
}

}  // namespace tavik
