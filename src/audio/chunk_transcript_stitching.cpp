#include "audio/chunk_transcript_stitching.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "base/text.h"
#include "refine/text_normalizer.h"

namespace tavik {

namespace {

// The overlap search looks at most this many characters back: enough for the words a 600 ms lead-in repeats,
// and it bounds the work of a merge to 79 comparisons of at most 80 characters.
constexpr size_t kMaxOverlapCharacters = 80;

// One character and its canonical (NFC) form for comparison.
struct Character {
  std::string text;
  std::string canonical;
};

std::string nfc(const std::string& text) {
  // ASCII is its own canonical form.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return text;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return text;
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(text);
  if (normalizer->isNormalized(source, status) && U_SUCCESS(status)) return text;
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = normalizer->normalize(source, status);
  if (U_FAILURE(status)) return text;
  std::string result;
  normalized.toUTF8String(result);
  return result;
}

std::vector<Character> characters(std::string_view text) {
  std::vector<Character> result;
  for (std::string& cluster : text::graphemes(text)) {
    std::string canonical = nfc(cluster);
    result.push_back(Character{std::move(cluster), std::move(canonical)});
  }
  return result;
}

// The `count` characters of `a` from `aStart` equal those of `b` from `bStart`.
bool equalRun(const std::vector<Character>& a, size_t aStart, const std::vector<Character>& b, size_t bStart,
              size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (a[aStart + i].canonical != b[bStart + i].canonical) return false;
  }
  return true;
}

std::string join(const std::vector<Character>& chars, size_t from) {
  std::string result;
  for (size_t i = from; i < chars.size(); ++i) result += chars[i].text;
  return result;
}

bool isASCIILetterStart(std::string_view character) {
  if (character.empty()) return false;
  const auto first = static_cast<unsigned char>(character.front());
  return first < 128 && ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'));
}

}  // namespace

bool needsLetterSpace(std::string_view left, std::string_view right) {
  return isASCIILetterStart(left) && isASCIILetterStart(right);
}

std::string mergeOverlappingText(std::string_view left, std::string_view right) {
  const std::string a = text::trim(left);
  const std::string b = text::trim(right);
  if (a.empty()) return b;
  if (b.empty()) return a;
  const std::vector<Character> bc = characters(b);
  // Only the end of the text so far takes part: its last |B| characters for "A ends with B", all of it for
  // "B begins with A" (which needs |A| <= |B|), its last 80 for an overlap. Segmenting no more than that
  // keeps a merge independent of the transcript's length; the session stitches every answered chunk again
  // after each answer, so a merge that walked the whole text would make a long dictation quadratic per
  // answer.
  const std::string aTail = text::suffixGraphemes(a, std::max(bc.size(), kMaxOverlapCharacters) + 1);
  const std::vector<Character> ac = characters(aTail);
  // When the tail is not all of A, A is longer than B and than 80 characters, and `ac` is longer than `bc`.
  // Containment has no length limit.
  if (bc.size() <= ac.size() && equalRun(ac, ac.size() - bc.size(), bc, 0, bc.size())) return a;
  if (ac.size() <= bc.size() && equalRun(bc, 0, ac, 0, ac.size())) return b;
  const size_t longest = std::min({ac.size(), bc.size(), kMaxOverlapCharacters});
  // Longest first; a single shared character is never taken for a repetition.
  for (size_t k = longest; k >= 2; --k) {
    if (equalRun(ac, ac.size() - k, bc, 0, k)) return a + join(bc, k);
  }
  if (needsLetterSpace(ac.back().text, bc.front().text)) return a + " " + b;
  return a + b;
}

std::string stitchChunkTexts(const std::vector<std::string>& texts) {
  std::string result;
  for (const std::string& text : texts) {
    const std::string cleaned = TextNormalizer::cleanTranscript(text);
    if (text::isBlank(cleaned)) continue;  // a chunk that heard nothing anyone can read
    result = mergeOverlappingText(result, cleaned);
  }
  return result;
}

}  // namespace tavik
