#include "core/dictionary_term_hygiene.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace tavik {
namespace {

// White space, line breaks and the punctuation set (full-width and ASCII comma, full stop, exclamation and
// question marks, semicolons and colons, the enumeration comma, both kinds of parentheses, square brackets,
// 【】, and the straight and curly quotation marks) at either end of a term.
constexpr std::string_view kEdgePunctuation =
    "\\A[\\p{White_Space}，。！？；：,.!?;:、()（）\\[\\]【】\"“”'‘’]+|[\\p{White_Space}，。！？；：,.!?;:、("
    ")（）\\[\\]【】\"“”'‘’]+\\z";

constexpr std::string_view kLeadingFiller = "^\\s*(这个|那个|一下|一个)";

// Words that end up in proposals because they are on screen or spoken around a term, never terms themselves.
constexpr std::array<std::string_view, 23> kStopWords = {
    "local",  "text",  "copy",  "paste",   "Processing", "Thinking", "thing", "option",
    "return", "enter", "shift", "command", "control",    "delete",   "space", "tab",
    "print",  "这个",  "那个",  "一下",    "然后",       "就是",     "其实",
};

constexpr std::string_view kApostrophe = "['’]";
// Only digits, Chinese numerals, time and date units and their separators: a time, a date or an amount.
constexpr std::string_view kNumeric =
    "^[0-9零〇一二两三四五六七八九十百千万亿点分秒号年月日%％:：.,，/\\-]+$";
// Letters followed by one digit ("GPT4", "v2"): usually a fragment of a version or model name.
constexpr std::string_view kLettersAndDigit = "^[A-Za-z]+\\d$";
// One to three letters: abbreviations too short to recognise reliably.
constexpr std::string_view kShortLetters = "^[A-Za-z]{1,3}$";

constexpr size_t kMinLength = 2;
constexpr size_t kMaxLength = 40;
// Without Latin letters a long run of Han characters is a phrase or a sentence, not a term.
constexpr size_t kMaxLengthWithoutLatin = 18;

}  // namespace

std::string cleanDictionaryTerm(std::string_view term) {
  const std::string trimmed = text::regexReplaceAll(term, kEdgePunctuation, "");
  std::string withoutFiller = trimmed;
  // Only the first filler is removed: "这个这个词" keeps one "这个".
  if (const auto filler = text::regexFirstMatch(trimmed, kLeadingFiller)) {
    withoutFiller = trimmed.substr(0, filler->start) + trimmed.substr(filler->end);
  }
  return text::trim(withoutFiller);
}

bool isValidDictionaryCandidate(std::string_view term) {
  const size_t length = text::graphemeCount(term);
  if (length < kMinLength || length > kMaxLength) return false;
  if (std::any_of(kStopWords.begin(), kStopWords.end(),
                  [&](std::string_view stopWord) { return text::equalsCaseInsensitive(term, stopWord); })) {
    return false;
  }
  if (text::regexMatches(term, kApostrophe) || text::regexMatches(term, kNumeric) ||
      text::regexMatches(term, kLettersAndDigit) || text::regexMatches(term, kShortLetters)) {
    return false;
  }
  return text::regexMatches(term, "[A-Za-z]") || length <= kMaxLengthWithoutLatin;
}

std::vector<std::string> cleanCandidateTerms(const std::vector<std::string>& terms) {
  std::vector<std::string> kept;
  for (const std::string& term : terms) {
    if (kept.size() == kMaxCleanedCandidateTerms) break;
    std::string cleaned = cleanDictionaryTerm(term);
    if (!isValidDictionaryCandidate(cleaned)) continue;
    const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const std::string& earlier) {
      return text::equalsCaseInsensitive(earlier, cleaned);
    });
    if (!repeated) kept.push_back(std::move(cleaned));
  }
  return kept;
}

std::map<std::string, int64_t> filterValidCandidates(const std::map<std::string, int64_t>& candidates) {
  std::map<std::string, int64_t> kept;
  for (const auto& [key, count] : candidates) {
    if (isValidDictionaryCandidate(cleanDictionaryTerm(key))) kept.emplace(key, count);
  }
  return kept;
}

}  // namespace tavik
