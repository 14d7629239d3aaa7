// Small helpers shared by the files of the local normaliser (TextNormalizer): ordered replacement tables,
// literal replacement with a count, line splitting and trimming with extra characters.
//
// Regular expressions go through base/text.h, whose process-wide cache compiles each pattern once. A table
// row whose pattern holds no regular-expression syntax is applied as a plain literal replacement, which is
// the same thing for such a row and skips the regex engine; most of the normaliser's rows are of that kind.
//
// Every regular expression runs under base/text.h's step limit. A rule whose pattern gives up on a text
// (catastrophic backtracking on some hostile input) is skipped for that text, and each give-up leaves a line
// in the plain log ("text rule skipped: …").
//
// Thread: any; everything here is pure. Failure: none (a pattern that does not compile replaces nothing).
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Pattern pieces shared by several rules (macros, so that rule patterns stay compile-time literals).
// clang-format off
// A Latin mark that ends a sentence, not one that starts a path, a name or a number (../src, .NET, ./run.sh,
// .5, :wq, std::string): no letter, digit or path character follows it.
#define TAVIK_LATIN_SENTENCE_MARK "[,.!?;:](?![-A-Za-z0-9_./~\\\\])"
// A word that makes a spoken numeral after it a clock time (下午三点, 明天十点, 到四点二十).
#define TAVIK_TIME_WORD \
  "(?:上午|下午|晚上|早上|早晨|中午|傍晚|凌晨|夜里|今天|明天|后天|昨天|前天|今晚|明晚|昨晚|" \
  "周[一二三四五六日天]|星期[一二三四五六日天]|礼拜[一二三四五六日天]|" \
  "[号日到在约从于]|等到|定在|改到|改成|推到|提前到|延到)"
// clang-format on

namespace tavik::normalizer {

// A row of a replacement table: what to find (an ICU pattern, or a literal when it has no pattern syntax),
// what to put in its place (a "$1"-style template for pattern rows) and, optionally, what the text must
// contain for the pattern to match at all: literal alternatives separated by "|", compared ignoring ASCII
// case when the pattern starts with "(?i)". A row whose `need` is absent from the text is skipped without a
// regex pass; most rows do not match most texts, and a pass costs a UTF-16 conversion and a scan of the whole
// text.
//
// `may`, where given, is an exact pre-check of the pattern: it answers false only for a text the pattern
// cannot match (a few of the costliest rows match nothing on most texts, yet every literal their `need`
// could name is common), so the row is skipped without a pass. It may answer true where the pattern then
// finds nothing.
struct Rule {
  using Precheck = bool (*)(std::string_view text);

  constexpr Rule(std::string_view find, std::string_view replace, std::string_view need = {},
                 Precheck may = nullptr)
      : find(find), replace(replace), need(need), may(may), literal(!hasPatternSyntax(find)) {}

  // True when `pattern` uses regular-expression syntax (and so cannot be applied as a literal).
  static constexpr bool hasPatternSyntax(std::string_view pattern) {
    return pattern.find_first_of("\\^$.|?*+()[]{}") != std::string_view::npos;
  }

  std::string_view find;
  std::string_view replace;
  std::string_view need;
  Precheck may;
  bool literal;  // `find` has no pattern syntax: a plain replacement
};

// True when `pattern` uses regular-expression syntax (and so cannot be applied as a literal).
bool hasPatternSyntax(std::string_view pattern);

// Applies `rules` in order, each to the result of the one before.
std::string applyRules(std::string_view text, std::span<const Rule> rules);

// True when `text` contains one of the "|"-separated literal `alternatives`.
bool containsAny(std::string_view text, std::string_view alternatives);

// True when `text` has at least `count` characters (grapheme clusters). Walks at most `count` of them, where
// counting them all would walk the whole text.
bool hasAtLeastCharacters(std::string_view text, size_t count);

// True when `text` holds a white-space character (Unicode White_Space, line breaks included), as "\s"
// matches.
bool containsWhitespace(std::string_view text);

// The first occurrence of `needle` at or after `from`, or npos; what `std::string_view::find` answers. The
// normaliser looks for some thousand Chinese needles per pass: the library's find stops at every byte equal to
// the needle's first (and most Chinese characters share their first byte), where this search skips ahead.
size_t findText(std::string_view text, std::string_view needle, size_t from = 0);

// Replaces every occurrence of `from` (code-point exact), scanning from the start, without overlap, and adds
// the number of occurrences to `counter`.
std::string replaceCounting(std::string_view text, std::string_view from, std::string_view to,
                            size_t& counter);

// The number of non-overlapping occurrences of `needle`.
size_t countOccurrences(std::string_view text, std::string_view needle);

bool containsLineBreak(std::string_view text);

// False when no occurrence of the "|"-separated literal `alternatives` stands after a Han character and blanks
// (white space other than a line break), so that a pattern "(\\p{Han})[^\\S\\n]+(alternatives)" cannot match;
// true otherwise (also where an ill-formed byte stands in the way).
bool mayFollowBlankAfterHan(std::string_view text, std::string_view alternatives);

// A colon before the first item of a list ("\n1. ") where it follows anything but a line break or a colon:
// what the pattern "([^\n：:])\n1\\. " → "$1：\n1. " does, found by the item instead of a regex pass that
// tries every position of the text.
std::string colonBeforeFirstItem(const std::string& text);

// True for Unicode White_Space, what "\s" matches.
bool isWhiteSpace(char32_t c);
// The code point at byte `i` of `text`, advancing `i` past it; U+FFFD for an ill-formed sequence (its maximal
// subpart), as the text's conversion for the patterns gives it.
char32_t nextCodePoint(std::string_view text, size_t& i);

// Exact pre-checks (see Rule::may), each named after what the pattern it guards needs, and hand-written forms of
// patterns (normalizer_scans.cpp). Each pre-check answers false only where its pattern finds nothing.
// The quantity and weekday self-corrections: a quantity / a weekday (in the first 80 characters of the first
// line) before a correction marker and another after it.
bool mayCorrectQuantity(std::string_view text);
bool mayCorrectWeekday(std::string_view text);
// "(?<=\S)[，,、\s](?:不对|说错了|我说错了)[，,、\s]*(?=(?:它|这个|…))": a marker before a restatement.
bool mayJoinRestatement(std::string_view text);
// A ， or 、 right before another Chinese mark.
bool mayHaveMarkRunWithComma(std::string_view text);
// A blank (no line break) right after ，。！？；：.
bool mayHaveBlankAfterMark(std::string_view text);
// An ASCII letter right after a Chinese mark.
bool mayHaveLetterAfterMark(std::string_view text);
// A blank or tab right before a Chinese mark.
bool mayHaveBlankBeforeMark(std::string_view text);
// White space right before a Chinese or Latin sentence mark.
bool mayHaveBlankBeforeSentenceMark(std::string_view text);
// A digit after 。！？ (white space between them allowed).
bool mayHaveDigitAfterSentenceEnd(std::string_view text);
// 。 after 。！？ (white space between them allowed).
bool mayHaveFullStopAfterSentenceEnd(std::string_view text);
// 。 between two digits.
bool mayHaveDecimalFullStop(std::string_view text);
// A digit before `word` (white space between them allowed).
bool mayHaveNumberBefore(std::string_view text, std::string_view word);
template <size_t N>
struct Word {
  constexpr Word(const char (&literal)[N]) { std::copy_n(literal, N, text); }  // NOLINT: implicit by design
  char text[N];
};
template <Word word>
bool mayHaveNumberBefore(std::string_view text) {
  return mayHaveNumberBefore(text, std::string_view(word.text, sizeof(word.text) - 1));
}
// 到 between digits (white space between them allowed).
bool mayHaveTimeRange(std::string_view text);
// A "." after a digit and before a comma (white space before the comma allowed).
bool mayHaveNumberPointComma(std::string_view text);

// "([，,;；]\s*)?(?<![0-9.])N\. " → "\nN. " for the digit N: the item N on a line of its own.
std::string itemOnItsOwnLine(const std::string& text, char digit);
// "(?:[。!?？]|(?<!\.)\.)$" → "": a final full stop, exclamation or question mark goes.
std::string withoutEndMark(const std::string& text);
// "\s*\n\s*" → "\n": white space around a line break goes.
std::string oneLineBreakForBlanks(const std::string& text);
// "(?:^|[\n。！？：:])\s*1\.\s" matches: an item 1 starts the text, a line or a sentence.
bool startsAnItem(std::string_view text);
// The number of matches of the ordinal-marker pattern ("第N" with its counter, 首先, 其次, 最后), counted up to
// `enough`.
size_t countOrdinalMarkers(std::string_view text, size_t enough);
// The number of different section labels (背景：, 问题： …) that stand on their own: a label word after a
// measure word, a numeral or a modifier is part of a phrase (两个问题：, 另一个问题：, 我的建议：).
size_t sectionLabelKinds(std::string_view text);
// "leadIn[，,、]?" → "leadIn：" for a literal lead-in.
std::string withColonAfter(const std::string& text, std::string_view leadIn);
// Ordinals written with 第 (第一 … 第十) as numbered items ("\n1. "), each taken with the counter noun after
// it (第一个问题是, 第二步, 第三点 …) or bare where it is whole (not 第十 of 第十一) and counts no days or
// times (第一天); adds the number of items to `counter`.
std::string numberWrittenOrdinals(const std::string& text, size_t& counter);

// The lines of `text`, split at every "\n" (an empty text is one empty line), and the inverse.
std::vector<std::string> splitLines(std::string_view text);
std::string joinLines(const std::vector<std::string>& lines);

// Trims Unicode white space, line breaks and every code point of `extra` from both ends, in any mix.
std::string trimWith(std::string_view text, std::u32string_view extra);

// Escapes `literal` so that it matches itself inside an ICU pattern.
std::string escapeForPattern(std::string_view literal);

}  // namespace tavik::normalizer
