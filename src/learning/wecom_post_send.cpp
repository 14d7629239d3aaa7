#include "learning/wecom_post_send.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "context/field_text.h"

namespace tavik {
namespace {

constexpr double kMinSharedEnds = 0.45;

std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    const size_t end = s.find('\n', start);
    lines.emplace_back(s.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string normalizeSentMessage(std::string_view message) {
  std::string s = text::replaceAll(message, "\r\n", "\n");
  s = text::regexReplaceAll(s, "[\\t ]+", " ");
  s = text::regexReplaceAll(s, "\\n{3,}", "\n\n");
  return text::prefixGraphemes(text::trim(s), kMaxSentMessageCharacters);
}

bool isSentVersionOfPastedText(std::string_view message, std::string_view pasted) {
  const std::string normalized = normalizeSentMessage(message);
  const size_t length = text::graphemeCount(normalized);
  if (length < 2) return false;
  const size_t pastedLength = text::graphemeCount(pasted);
  if (length > std::max<size_t>(3 * pastedLength + 120, 260)) return false;
  if (draftMergeCompareKey(normalized) == draftMergeCompareKey(pasted)) return true;
  const std::vector<std::string> a = text::graphemes(normalized);
  const std::vector<std::string> b = text::graphemes(pasted);
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < a.size() && suffix < b.size() && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  const double shorter = static_cast<double>(std::max<size_t>(std::min(a.size(), b.size()), 1));
  return static_cast<double>(prefix + suffix) / shorter >= kMinSharedEnds;
}

std::optional<std::string> sentWeComMessage(std::string_view conversation, std::string_view pasted) {
  const std::vector<std::string> lines = splitLines(conversation);
  size_t i = 0;
  while (i < lines.size()) {
    if (!text::regexMatches(text::trim(lines[i]), "^\\d+\\.\\s*我：")) {
      ++i;
      continue;
    }
    std::vector<std::string> kept;
    size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      const std::string trimmed = text::trim(lines[j]);
      if (text::regexMatches(trimmed, "^\\d+\\.\\s*[^：]+：")) break;
      if (!trimmed.empty()) kept.push_back(lines[j]);
    }
    std::string message;
    for (size_t k = 0; k < kept.size(); ++k) message += (k > 0 ? "\n" : "") + kept[k];
    message = normalizeSentMessage(message);
    if (isSentVersionOfPastedText(message, pasted)) return message;
    i = j;
  }
  return std::nullopt;
}

}  // namespace tavik
