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
struct Rule {
  std::string_view find;
  std::string_view replace;
  std::string_view need = {};
};

// True when `pattern` uses regular-expression syntax (and so cannot be applied as a literal).
bool hasPatternSyntax(std::string_view pattern);

// Applies `rules` in order, each to the result of the one before.
std::string applyRules(std::string_view text, std::span<const Rule> rules);

// True when `text` contains one of the "|"-separated literal `alternatives`, optionally ignoring ASCII case.
bool containsAny(std::string_view text, std::string_view alternatives, bool ignoreAsciiCase = false);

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

// False when no occurrence of the "|"-separated literal `alternatives` stands right after a blank (white
// space other than a line break), so that a pattern "[^\\S\\n]+(alternatives)" cannot match; true otherwise
// (also where the character before is only possibly a blank).
bool mayFollowBlank(std::string_view text, std::string_view alternatives);

// A colon before the first item of a list ("\n1. ") where it follows anything but a line break or a colon:
// what the pattern "([^\n：:])\n1\\. " → "$1：\n1. " does, found by the item instead of a regex pass that
// tries every position of the text.
std::string colonBeforeFirstItem(const std::string& text);

// The lines of `text`, split at every "\n" (an empty text is one empty line), and the inverse.
std::vector<std::string> splitLines(std::string_view text);
std::string joinLines(const std::vector<std::string>& lines);

// Trims Unicode white space, line breaks and every code point of `extra` from both ends, in any mix.
std::string trimWith(std::string_view text, std::u32string_view extra);

// Escapes `literal` so that it matches itself inside an ICU pattern.
std::string escapeForPattern(std::string_view literal);

}  // namespace tavik::normalizer
