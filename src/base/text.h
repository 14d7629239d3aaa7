// Unicode text helpers over UTF-8 `std::string`, built on ICU.
//
// "Characters" are extended grapheme clusters, as the platform's string type counts them. Where a caller
// needs UTF-16 units (accessibility ranges), the function names say so and never split a surrogate pair.
// Regular expressions are ICU's (look-behind, \p{Han}, (?i), $1 replacements); compiled patterns are cached
// per process, so a pattern is compiled once however often it is applied. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::text {

// --- Grapheme clusters ---
size_t graphemeCount(std::string_view s);
std::vector<std::string> graphemes(std::string_view s);
std::string prefixGraphemes(std::string_view s, size_t count);
std::string suffixGraphemes(std::string_view s, size_t count);
// The `count` grapheme clusters starting at cluster `start` (clamped to the text).
std::string substringGraphemes(std::string_view s, size_t start, size_t count);
// Drops the first / last `count` clusters.
std::string dropPrefixGraphemes(std::string_view s, size_t count);
std::string dropSuffixGraphemes(std::string_view s, size_t count);

// --- Trimming and case ---
// Trims white space and line breaks (Unicode White_Space, including U+3000 and U+00A0, and newlines).
std::string trim(std::string_view s);
// Trims blanks only (white space that is not a line break).
std::string trimBlanks(std::string_view s);
std::string lowercase(std::string_view s);
std::string uppercase(std::string_view s);
// Locale-aware case-insensitive comparison (<0, 0, >0) and containment, as the platform's
// caseInsensitiveCompare / localizedCaseInsensitiveContains. Equality ignores case and canonical form only
// (compare == 0 exactly when equalsCaseInsensitive); the order follows the current locale's collation.
// As with the platform's search, an empty needle is never contained (also for `contains`).
int compareCaseInsensitive(std::string_view a, std::string_view b);
bool equalsCaseInsensitive(std::string_view a, std::string_view b);
bool containsCaseInsensitive(std::string_view haystack, std::string_view needle);
bool contains(std::string_view haystack, std::string_view needle);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);

// --- Code points and categories ---
std::u32string toCodePoints(std::string_view s);
std::string fromCodePoints(std::u32string_view s);
std::string fromCodePoint(char32_t c);
bool isLetter(char32_t c);           // L*
bool isMark(char32_t c);             // M*
bool isDecimalDigit(char32_t c);     // Nd
bool isNumber(char32_t c);           // N*
bool isPunctuation(char32_t c);      // P*
bool isSymbol(char32_t c);           // S*
bool isControlOrFormat(char32_t c);  // Cc or Cf
bool isWhitespace(char32_t c);       // White_Space property (includes line breaks)
bool isNewline(char32_t c);          // U+000A..U+000D, U+0085, U+2028, U+2029
// Nothing a reader sees: white space, a control, a format character (Cf) or a default-ignorable code point
// (U+200B, the joiners, the direction marks, U+2060, U+FEFF, variation selectors, Hangul fillers, tags). The
// format characters that are drawn as signs (the prepended concatenation marks: U+0600..U+0605, U+06DD,
// U+070F, U+0890, U+0891, U+08E2, U+110BD, U+110CD) are seen.
bool isInvisible(char32_t c);
// The text holds no character anyone would see (empty, white space and invisible code points only): as far
// as a reader can tell, it says nothing. An ill-formed byte counts as seen (it is shown as U+FFFD). The one
// notion of "nothing to read" in the application: a recognition that gave a blank text heard nothing.
bool isBlank(std::string_view s);
bool isHan(char32_t c);  // Script=Han
bool isValidUTF8(std::string_view s);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string sanitizeUTF8(std::string_view s);
// Appends `s` to `out` in one pass as `sanitizeUTF8` gives it, except that each control code point (C0, TAB
// included, DEL, C1) is handed to `control`, which appends what stands for it.
using ControlWriter = void (*)(std::string& out, char32_t control);
void appendSanitizedUTF8(std::string& out, std::string_view s, ControlWriter control);
// The canonical composition (NFC) of the text: canonically equivalent spellings become one.
std::string normalizeNFC(std::string_view s);

// --- UTF-16 units ---
std::u16string toUTF16(std::string_view s);
std::string fromUTF16(std::u16string_view s);
size_t utf16Length(std::string_view s);
// Byte offset of the UTF-16 offset, clamped to the text and moved back to a code point boundary.
size_t byteOffsetFromUTF16Offset(std::string_view s, size_t utf16Offset);
size_t utf16OffsetFromByteOffset(std::string_view s, size_t byteOffset);
// The text of a UTF-16 range (clamped; a range edge inside a surrogate pair widens to include the pair).
std::string utf16Substring(std::string_view s, size_t utf16Location, size_t utf16Length);
// The grapheme-cluster boundary of `units` at `offset`, or the nearest one before (`utf16ClusterStart`) or
// after it (`utf16ClusterEnd`): an offset inside a cluster (a combining mark, a flag, an emoji sequence, a
// surrogate pair) moves out of it. Offsets are clamped to the text.
size_t utf16ClusterStart(std::u16string_view units, size_t offset);
size_t utf16ClusterEnd(std::u16string_view units, size_t offset);

// --- Replacement and regular expressions (ICU syntax) ---
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to);
// The parts with `separator` between each two.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

struct RegexMatch {
  size_t start = 0;  // byte offsets into the searched UTF-8 text
  size_t end = 0;
  std::vector<std::optional<std::string>>
      groups;  // groups[0] is the whole match; unmatched groups are nullopt
  std::string text() const { return groups.empty() || !groups[0] ? std::string() : *groups[0]; }
};

// Case-insensitivity and other flags are written inline in the pattern ("(?i)"). An invalid pattern matches
// nothing and replaces nothing (it is reported once in debug builds).
//
// Every operation is bounded: a pattern that backtracks badly on some input (a nested or unbounded repetition
// before a word that never comes) gives up after a step budget of a few milliseconds plus a share that grows
// linearly with the text, and after 1 MB of backtracking stack. An operation that gives up is treated as
// finding nothing: a search answers no / nothing, a replacement returns the text unchanged (matches found
// before it gave up are dropped too, so a text is never half replaced). Each give-up is reported once.
bool regexMatches(std::string_view s, std::string_view pattern);    // a match anywhere
bool regexFullMatch(std::string_view s, std::string_view pattern);  // the whole text matches
std::optional<RegexMatch> regexFirstMatch(std::string_view s, std::string_view pattern);
std::vector<RegexMatch> regexAllMatches(std::string_view s, std::string_view pattern);
// Replaces every match; the template uses ICU's "$1" group references and "\\$" for a literal dollar.
std::string regexReplaceAll(std::string_view s, std::string_view pattern, std::string_view replacement);
// Same, with a replacement computed per match.
std::string regexReplaceAll(std::string_view s, std::string_view pattern,
                            const std::function<std::string(const RegexMatch&)>& replacer);
bool isValidRegex(std::string_view pattern);

// Receives every operation that gave up at its limit: the pattern and the length of the text in bytes. Called
// on the thread of the operation; it must not use the regex functions itself. Without a reporter (nullptr,
// the default) a line goes to stderr.
using RegexLimitReporter = void (*)(std::string_view pattern, size_t textBytes);
void setRegexLimitReporter(RegexLimitReporter reporter);

}  // namespace tavik::text
