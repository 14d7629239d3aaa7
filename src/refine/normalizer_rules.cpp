#include "refine/normalizer_rules.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/text.h"
#include "core/log.h"

namespace tavik::normalizer {
namespace {

// A rule whose regular expression gives up at its step limit is skipped for that text (the regex functions
// leave the text as it was) and leaves a line in the plain log. Installed with the normaliser, whose rules
// are the process's regular expressions that see long, arbitrary text.
void logRegexLimit(std::string_view pattern, size_t textBytes) {
  debugLog("text rule skipped: its regular expression gave up at the step limit on " +
           std::to_string(textBytes) + " bytes: " + std::string(pattern));
}

[[maybe_unused]] const bool regexLimitLogged = (text::setRegexLimitReporter(&logRegexLimit), true);

// Calls `visit` with each non-empty "|"-separated alternative.
template <typename Visit>
void forEachAlternative(std::string_view alternatives, Visit visit) {
  size_t start = 0;
  while (start <= alternatives.size()) {
    const size_t bar = std::min(alternatives.find('|', start), alternatives.size());
    if (bar > start) visit(alternatives.substr(start, bar - start));
    start = bar + 1;
  }
}

}  // namespace

bool hasPatternSyntax(std::string_view pattern) {
  return Rule::hasPatternSyntax(pattern);
}

std::string applyRules(std::string_view text, std::span<const Rule> rules) {
  std::string current(text);
  // The text with ASCII letters lower-cased, for the needs of "(?i)" rows; made once for every such row that
  // sees the same text.
  std::string folded;
  bool foldedIsCurrent = false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (const auto& rule : rules) {
    if (rule.literal) {
      if (findText(current, rule.find) != std::string_view::npos) {
        current = text::replaceAll(current, rule.find, rule.replace);
        foldedIsCurrent = false;
      }
      continue;
    }
    if (!rule.need.empty()) {
      bool needed = false;
      if (text::startsWith(rule.find, "(?i)")) {
        if (!foldedIsCurrent) {
          folded.resize(current.size());
          std::transform(current.begin(), current.end(), folded.begin(), fold);
          foldedIsCurrent = true;
        }
        forEachAlternative(rule.need, [&](std::string_view needle) {
          std::string lowered(needle);
          std::transform(lowered.begin(), lowered.end(), lowered.begin(), fold);
          needed = needed || findText(folded, lowered) != std::string_view::npos;
        });
      } else {
        needed = containsAny(current, rule.need);
      }
      if (!needed) continue;
    }
    if (rule.may != nullptr && !rule.may(current)) continue;
    current = text::regexReplaceAll(current, rule.find, rule.replace);
    foldedIsCurrent = false;
  }
  return current;
}

bool containsAny(std::string_view text, std::string_view alternatives) {
  bool found = false;
  forEachAlternative(alternatives, [&](std::string_view needle) {
    found = found || findText(text, needle) != std::string_view::npos;
  });
  return found;
}

bool hasAtLeastCharacters(std::string_view text, size_t count) {
  // Between two printable ASCII characters, CJK ideographs or Chinese marks there is always a character
  // boundary (none of them joins, extends or pairs with a neighbour): `count` of them in a row at the start
  // are `count` characters, without the cluster rules.
  auto simple = [](char32_t c) {
    return (c >= 0x20 && c <= 0x7E) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x3029) ||
           (c >= 0xFF01 && c <= 0xFF5E);
  };
  size_t simpleRun = 0;
  for (size_t i = 0; simpleRun < count && i < text.size() && simple(nextCodePoint(text, i));) ++simpleRun;
  if (simpleRun == count) return true;
  // The first count - 1 characters leave something over (taken as a prefix: the rest can be long).
  return count == 0 || text::prefixGraphemes(text, count - 1).size() < text.size();
}

bool containsWhitespace(std::string_view text) {
  for (unsigned char c : text) {
    if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  }
  // Outside ASCII only a few characters are white space (U+0085, U+00A0, U+1680, U+2000…U+205F, U+3000);
  // decoding is only needed when the text has any non-ASCII byte.
  for (char32_t c : text::toCodePoints(text)) {
    if (c >= 0x80 && text::isWhitespace(c)) return true;
  }
  return false;
}

size_t findText(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  if (needle.size() > text.size() - from) return std::string_view::npos;
  // Candidates are where the needle's last byte stands, found with memchr: in Chinese text that byte (the
  // last of a character) is one of 64 values spread over every character, where a character's first byte is
  // one of a handful; most needles have few candidates in a text, and memchr skips between them.
  const size_t last = needle.size() - 1;
  const char* data = text.data();
  const char* end = data + text.size();
  for (const char* at = data + from + last; at < end;) {
    const void* found = std::memchr(at, needle[last], static_cast<size_t>(end - at));
    if (found == nullptr) return std::string_view::npos;
    const char* hit = static_cast<const char*>(found);
    // The byte before it first, in line: most candidates fail there, without a call.
    if (last == 0 || (hit[-1] == needle[last - 1] && std::memcmp(hit - last, needle.data(), last - 1) == 0))
      return static_cast<size_t>(hit - last - data);
    at = hit + 1;
  }
  return std::string_view::npos;
}

std::string replaceCounting(std::string_view text, std::string_view from, std::string_view to,
                            size_t& counter) {
  if (from.empty()) return std::string(text);
  size_t pos = findText(text, from);
  if (pos == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + to.size());
  size_t last = 0;
  while (pos != std::string_view::npos) {
    out.append(text.substr(last, pos - last));
    out.append(to);
    ++counter;
    last = pos + from.size();
    pos = findText(text, from, last);
  }
  out.append(text.substr(last));
  return out;
}

size_t countOccurrences(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  size_t count = 0;
  for (size_t pos = findText(text, needle); pos != std::string_view::npos;
       pos = findText(text, needle, pos + needle.size())) {
    ++count;
  }
  return count;
}

std::string colonBeforeFirstItem(const std::string& text) {
  constexpr std::string_view kItem = "\n1. ";
  size_t at = findText(text, kItem);
  if (at == std::string_view::npos) return text;
  // The pattern's pass also replaces ill-formed bytes wherever it matches: such text still takes it.
  if (!text::isValidUTF8(text)) return text::regexReplaceAll(text, "([^\\n：:])\\n1\\. ", "$1：\n1. ");
  std::string out;
  size_t copied = 0;
  size_t matchEnd = 0;  // a character before an item is one the previous match did not take
  for (; at != std::string_view::npos; at = findText(text, kItem, at + kItem.size())) {
    if (at <= matchEnd || text[at - 1] == '\n' || text[at - 1] == ':' ||
        (at >= 3 && std::string_view(text).substr(at - 3, 3) == "：")) {
      continue;
    }
    out.append(text, copied, at - copied);
    out += "：";
    copied = at;
    matchEnd = at + kItem.size();
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

bool mayFollowBlankAfterHan(std::string_view text, std::string_view alternatives) {
  auto hanAndBlanksBefore = [&](size_t at) {
    bool blank = false;
    while (at > 0) {
      UChar32 c;
      int32_t i = static_cast<int32_t>(at);
      U8_PREV(text.data(), 0, i, c);
      if (c < 0) return true;
      if (c == U'\n' || !isWhiteSpace(static_cast<char32_t>(c)))
        return blank && text::isHan(static_cast<char32_t>(c));
      blank = true;
      at = static_cast<size_t>(i);
    }
    return false;
  };
  size_t start = 0;
  while (start <= alternatives.size()) {
    const size_t bar = std::min(alternatives.find('|', start), alternatives.size());
    const std::string_view needle = alternatives.substr(start, bar - start);
    for (size_t at = findText(text, needle); !needle.empty() && at != std::string_view::npos;
         at = findText(text, needle, at + 1)) {
      if (hanAndBlanksBefore(at)) return true;
    }
    start = bar + 1;
  }
  return false;
}

bool containsLineBreak(std::string_view text) {
  return text.find('\n') != std::string_view::npos;
}

std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', start)) {
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string trimWith(std::string_view text, std::u32string_view extra) {
  const std::u32string points = text::toCodePoints(text);
  auto trimmable = [&](char32_t c) {
    return text::isWhitespace(c) || extra.find(c) != std::u32string_view::npos;
  };
  size_t begin = 0;
  size_t end = points.size();
  while (begin < end && trimmable(points[begin])) ++begin;
  while (end > begin && trimmable(points[end - 1])) --end;
  if (begin == 0 && end == points.size()) return std::string(text);
  return text::fromCodePoints(std::u32string_view(points).substr(begin, end - begin));
}

std::string escapeForPattern(std::string_view literal) {
  std::string out;
  out.reserve(literal.size() * 2);
  for (char c : literal) {
    if (hasPatternSyntax(std::string_view(&c, 1))) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace tavik::normalizer
