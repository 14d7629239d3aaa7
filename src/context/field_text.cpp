#include "context/field_text.h"

#include "base/text.h"

namespace tavik {

std::string draftMergeCompareKey(std::string_view text) {
  const std::string withoutSpace = text::regexReplaceAll(text, "\\s+", "");
  const std::string withoutMarks =
      text::regexReplaceAll(withoutSpace, "[，。！？；：,.!?;:、“”‘’（）()\\[\\]【】\"']", "");
  return text::trim(withoutMarks);
}

std::string normalizeTargetText(std::string_view text) {
  const std::string lineFeeds = text::replaceAll(text, "\r\n", "\n");
  return text::trim(text::regexReplaceAll(lineFeeds, "[\\t ]+", " "));
}

}  // namespace tavik
