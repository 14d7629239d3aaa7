#include "audio/asr_context_item.h"

#include "base/hash.h"
#include "base/text.h"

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

}  // namespace tavik
