// Hand-written scans that stand in for some of the normaliser's patterns, and exact pre-checks that rule a
// pattern out before its pass. A pass of ICU's engine tries the pattern at every position of the text and
// converts it to UTF-16 and back; the rows below are the costliest of a pass on a typical turn.
//
// Both kinds see the text as the engine does: "\s" is Unicode White_Space, "\d" a decimal digit (Nd), "$"
// the end or a line terminator that ends the text. A scan that would change an ill-formed text hands it to
// the pattern, whose pass also replaces every ill-formed byte with U+FFFD; a pre-check that meets an
// ill-formed byte where it looks answers "maybe".
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/text.h"
#include "refine/normalizer_rules.h"

namespace tavik::normalizer {
namespace {

constexpr char32_t kIllFormed = static_cast<char32_t>(-1);

// The code point at byte `i`, advancing `i`; kIllFormed for an ill-formed sequence (its maximal subpart).
char32_t next(std::string_view s, size_t& i) {
  UChar32 c;
  U8_NEXT(s.data(), i, s.size(), c);
  return c < 0 ? kIllFormed : static_cast<char32_t>(c);
}

// The code point that ends at byte `i`, moving `i` back to its start; kIllFormed for an ill-formed one.
char32_t previous(std::string_view s, size_t& i) {
  UChar32 c;
  int32_t at = static_cast<int32_t>(i);
  U8_PREV(s.data(), 0, at, c);
  i = static_cast<size_t>(at);
  return c < 0 ? kIllFormed : static_cast<char32_t>(c);
}

char32_t peek(std::string_view s, size_t i) {
  return i < s.size() ? next(s, i) : 0;
}

bool isOneOf(char32_t c, std::u32string_view set) {
  return set.find(c) != std::u32string_view::npos;
}

bool isAsciiDigit(char32_t c) {
  return c >= U'0' && c <= U'9';
}

}  // namespace

char32_t nextCodePoint(std::string_view text, size_t& i) {
  const char32_t c = next(text, i);
  return c == kIllFormed ? U'\uFFFD' : c;
}

bool isWhiteSpace(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

bool isBlank(char32_t c) {
  return c != U'\n' && isWhiteSpace(c);
}

// Characters of a numeral in the quantity correction, and the last characters of its units.
constexpr std::u32string_view kQuantityNumeral = U"零一二三四五六七八九十两百千万0123456789";
constexpr std::u32string_view kQuantityEnd =
    U"零一二三四五六七八九十两百千万0123456789点半钟分时块元秒天号日月年个条次人页%％";
// The pause around a correction marker.
constexpr std::u32string_view kPause = U"，,、";
constexpr std::array<std::string_view, 3> kMarkerWords = {"不对", "说错了", "不是"};
constexpr std::array<std::string_view, 3> kRestatementVerbs = {"应该是", "是", "改成"};

bool isPause(char32_t c) {
  return isOneOf(c, kPause) || isWhiteSpace(c);
}

// Byte `i` moved forward (or back) past the code points `skip` accepts; sets `illFormed` where it met an
// ill-formed one.
template <typename Skip>
size_t skipRun(std::string_view s, size_t i, Skip skip, bool& illFormed, bool forward = true) {
  while (forward ? i < s.size() : i > 0) {
    size_t moved = i;
    const char32_t c = forward ? next(s, moved) : previous(s, moved);
    if (c == kIllFormed) illFormed = true;
    if (!skip(c)) break;
    i = moved;
  }
  return i;
}

// Byte `i` moved past pauses ("[，,、\s]*").
size_t skipPauses(std::string_view s, size_t i, bool& illFormed) {
  return skipRun(s, i, isPause, illFormed);
}

bool startsWithAt(std::string_view s, size_t at, std::string_view word) {
  return s.substr(std::min(at, s.size()), word.size()) == word;
}

// Calls `visit(at, word)` for every occurrence of each word, word by word; stops when it returns true.
template <typename Visit>
bool anyOccurrence(std::string_view text, std::initializer_list<std::string_view> words, Visit visit) {
  for (std::string_view word : words) {
    for (size_t at = findText(text, word); at != std::string_view::npos; at = findText(text, word, at + 1)) {
      if (visit(at, word)) return true;
    }
  }
  return false;
}

// After a correction marker ending at byte `at`: true when what follows pauses, an optional restatement verb
// and pauses again starts with a character `starts` accepts (or with an ill-formed byte).
template <typename Starts>
bool restatementMayStart(std::string_view text, size_t at, Starts starts) {
  bool illFormed = false;
  size_t p = skipPauses(text, at, illFormed);
  if (illFormed || starts(p)) return true;
  for (std::string_view verb : kRestatementVerbs) {
    if (!startsWithAt(text, p, verb)) continue;
    const size_t q = skipPauses(text, p + verb.size(), illFormed);
    if (illFormed || starts(q)) return true;
  }
  return false;
}

// A weekday ("(?:周|星期|礼拜)[一二三四五六日天]") at byte `at`: its end, or npos.
size_t weekdayEnd(std::string_view text, size_t at) {
  for (std::string_view lead : {"周", "星期", "礼拜"}) {
    if (!startsWithAt(text, at, lead)) continue;
    size_t end = at + lead.size();
    if (end < text.size() && isOneOf(next(text, end), U"一二三四五六日天")) return end;
  }
  return std::string_view::npos;
}

// Start of the run of code points before byte `at` that `skip` accepts.
template <typename Skip>
size_t skipBack(std::string_view s, size_t at, Skip skip, bool& illFormed) {
  return skipRun(s, at, skip, illFormed, false);
}

// The code point before byte `at` (0 at the start); kIllFormed for an ill-formed one.
char32_t before(std::string_view s, size_t at) {
  return at == 0 ? 0 : previous(s, at);
}

// A digit (\d) before byte `at`, white space between them allowed.
bool digitBefore(std::string_view text, size_t at) {
  bool illFormed = false;
  const size_t start = skipBack(text, at, isWhiteSpace, illFormed);
  const char32_t c = before(text, start);
  return illFormed || c == kIllFormed || text::isDecimalDigit(c);
}

// A digit (\d) at byte `at`, white space before it allowed.
bool digitAfter(std::string_view text, size_t at) {
  while (at < text.size()) {
    const char32_t c = next(text, at);
    if (c == kIllFormed || text::isDecimalDigit(c)) return true;
    if (!isWhiteSpace(c)) return false;
  }
  return false;
}

constexpr std::u32string_view kChineseMarks = U"，。！？；：、";

// Every Chinese mark of `marks` whose next code point `follows` accepts (or is ill-formed).
template <typename Follows>
bool markFollowedBy(std::string_view text, std::u32string_view marks, Follows follows) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The Chinese marks all start with 0xE3 (。、) or 0xEF (，！？；：).
    if (lead != 0xE3 && lead != 0xEF) {
      ++i;
      continue;
    }
    const char32_t c = next(text, i);
    if (!isOneOf(c, marks)) continue;
    const char32_t after = peek(text, i);
    if (after == kIllFormed || follows(after)) return true;
  }
  return false;
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kOrdinalDigits = {{
    {"一", "1"},
    {"二", "2"},
    {"三", "3"},
    {"四", "4"},
    {"五", "5"},
    {"六", "6"},
    {"七", "7"},
    {"八", "8"},
    {"九", "9"},
    {"十", "10"},
}};

constexpr std::array<std::string_view, 13> kCounterNouns = {
    "个问题", "个需求", "件事情", "件事", "个步骤", "个风险", "个指标",
    "项优化", "部分",   "步",     "部",   "点",     "项",
};

// 第一天, 第二次, 第三名 … count days, times and ranks in narration; they are no items of a list.
constexpr std::u32string_view kNotListCounters =
    U"天次年月周日号名届期季代章节页集轮层排行位场回遍批款套辆课";
constexpr std::u32string_view kNumeralCharacters = U"0123456789零〇一二三四五六七八九十百千万亿两";

// Replaces each occurrence of `ordinal` with `item` where `tail` takes it: `tail` gets the text after the
// ordinal and answers how many of its bytes go with it, or npos to leave it. Counts the replacements.
template <typename Tail>
std::string replaceOrdinal(const std::string& text, std::string_view ordinal, std::string_view item,
                           size_t& counter, Tail tail) {
  std::string out;
  size_t copied = 0;
  for (size_t at = findText(text, ordinal); at != std::string_view::npos;
       at = findText(text, ordinal, std::max(copied, at + ordinal.size()))) {
    const size_t taken = tail(std::string_view(text).substr(at + ordinal.size()));
    if (taken == std::string_view::npos) continue;
    out.append(text, copied, at - copied);
    out += item;
    copied = at + ordinal.size() + taken;
    ++counter;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

}  // namespace

bool mayCorrectQuantity(std::string_view text) {
  return anyOccurrence(text, {"不对", "说错了", "不是"}, [&](size_t at, std::string_view word) {
    bool illFormed = false;
    const size_t start = skipBack(text, at, isPause, illFormed);
    const char32_t last = before(text, start);
    if (!illFormed && last != kIllFormed && !isOneOf(last, kQuantityEnd)) return false;
    return restatementMayStart(text, at + word.size(), [&](size_t p) {
      const char32_t c = peek(text, p);
      return c == kIllFormed || (p < text.size() && isOneOf(c, kQuantityNumeral));
    });
  });
}

bool mayCorrectWeekday(std::string_view text) {
  // The first weekday starts within the first 80 characters of the first line.
  size_t at = 0;
  for (size_t index = 0; index <= 80 && at < text.size(); ++index) {
    const size_t end = weekdayEnd(text, at);
    if (end != std::string_view::npos) {
      bool illFormed = false;
      const size_t marker = skipPauses(text, end, illFormed);
      for (std::string_view word : kMarkerWords) {
        if (illFormed) return true;
        if (!startsWithAt(text, marker, word)) continue;
        if (restatementMayStart(text, marker + word.size(),
                                [&](size_t p) { return weekdayEnd(text, p) != std::string_view::npos; })) {
          return true;
        }
      }
    }
    const char32_t c = next(text, at);
    if (c == kIllFormed) return true;
    if (text::isNewline(c)) break;
  }
  return false;
}

bool mayJoinRestatement(std::string_view text) {
  static constexpr std::string_view kFollowers[] = {
      "它",   "这个", "那个", "我",   "你",   "应该",
      "千万", "不能", "不是", "只是", "其实", "就是"};  // 我们, 就是说 start with 我, 就是
  return anyOccurrence(text, {"不对", "说错了"}, [&](size_t at, std::string_view word) {
    bool illFormed = false;
    const size_t p = skipPauses(text, at + word.size(), illFormed);
    return illFormed ||
           std::any_of(std::begin(kFollowers), std::end(kFollowers),
                       [&](std::string_view follower) { return startsWithAt(text, p, follower); });
  });
}

bool mayHaveMarkRunWithComma(std::string_view text) {
  return markFollowedBy(text, U"，、", [](char32_t c) { return isOneOf(c, kChineseMarks); });
}

bool mayHaveBlankAfterMark(std::string_view text) {
  return markFollowedBy(text, U"，。！？；：", isBlank);
}

bool mayHaveLetterAfterMark(std::string_view text) {
  return markFollowedBy(text, kChineseMarks,
                        [](char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); });
}

bool mayHaveBlankBeforeMark(std::string_view text) {
  return anyOccurrence(text, {" ", "\t"}, [&](size_t at, std::string_view) {
    const char32_t c = peek(text, at + 1);
    return c == kIllFormed || isOneOf(c, kChineseMarks);
  });
}

bool mayHaveDigitAfterSentenceEnd(std::string_view text) {
  return anyOccurrence(text, {"。", "！", "？"},
                       [&](size_t at, std::string_view word) { return digitAfter(text, at + word.size()); });
}

bool mayHaveFullStopAfterSentenceEnd(std::string_view text) {
  return anyOccurrence(text, {"。", "！", "？"}, [&](size_t at, std::string_view word) {
    bool illFormed = false;
    const size_t p = skipRun(text, at + word.size(), isWhiteSpace, illFormed);
    return illFormed || startsWithAt(text, p, "。");
  });
}

bool mayHaveDecimalFullStop(std::string_view text) {
  return anyOccurrence(text, {"。"}, [&](size_t at, std::string_view word) {
    const char32_t last = before(text, at);
    const char32_t following = peek(text, at + word.size());
    return (last == kIllFormed || text::isDecimalDigit(last)) &&
           (following == kIllFormed || text::isDecimalDigit(following));
  });
}

bool mayHaveNumberBefore(std::string_view text, std::string_view word) {
  return anyOccurrence(text, {word}, [&](size_t at, std::string_view) { return digitBefore(text, at); });
}

bool mayHaveTimeRange(std::string_view text) {
  return anyOccurrence(text, {"到"}, [&](size_t at, std::string_view word) {
    return digitBefore(text, at) && digitAfter(text, at + word.size());
  });
}

bool mayHaveNumberPointComma(std::string_view text) {
  return anyOccurrence(text, {"."}, [&](size_t at, std::string_view) {
    const char32_t last = before(text, at);
    if (last != kIllFormed && !text::isDecimalDigit(last)) return false;
    size_t p = at + 1;
    while (p < text.size()) {
      const char32_t c = next(text, p);
      if (c == kIllFormed || c == U'，' || c == U',') return true;
      if (!isWhiteSpace(c)) return false;
    }
    return false;
  });
}

bool mayHaveBlankBeforeSentenceMark(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // White space outside ASCII starts with one of these bytes.
    if (lead >= 0x80 && lead != 0xC2 && lead != 0xE1 && lead != 0xE2 && lead != 0xE3) {
      ++i;
      continue;
    }
    const char32_t c = next(text, i);
    if (c == kIllFormed) return true;
    if (!isWhiteSpace(c)) continue;
    const char32_t after = peek(text, i);
    if (after == kIllFormed || isOneOf(after, U"，。！？；：,.!?;:")) return true;
  }
  return false;
}

std::string itemOnItsOwnLine(const std::string& text, char digit) {
  const std::string item = {digit, '.', ' '};
  std::string out;
  size_t copied = 0;
  size_t matchEnd = 0;
  for (size_t at = findText(text, item); at != std::string_view::npos; at = findText(text, item, at + 1)) {
    if (at < matchEnd) continue;
    // "(?<![0-9.])": no digit or point right before the number (the pause, where taken, is neither).
    if (at > 0 && (isAsciiDigit(static_cast<unsigned char>(text[at - 1])) || text[at - 1] == '.')) continue;
    // "([，,;；]\s*)?": a pause mark and white space before it go with it.
    size_t start = at;
    bool illFormed = false;
    const size_t blanks = skipBack(text, at, isWhiteSpace, illFormed);
    size_t mark = blanks;
    if (blanks > matchEnd && isOneOf(previous(text, mark), U"，,;；") && mark >= matchEnd) start = mark;
    out.append(text, copied, start - copied);
    out += '\n';
    out += item;
    copied = at + item.size();
    matchEnd = copied;
  }
  if (copied == 0) return text;
  if (!text::isValidUTF8(text)) {
    const std::string pattern = std::string("([，,;；]\\s*)?(?<![0-9.])") + digit + "\\. ";
    return text::regexReplaceAll(text, pattern, std::string("\n") + digit + ". ");
  }
  out.append(text, copied);
  return out;
}

std::string withoutEndMark(const std::string& text) {
  // "$": the end, or before a line terminator (CR LF together) that ends the text.
  size_t end = text.size();
  if (text::endsWith(text, "\r\n")) {
    end -= 2;
  } else if (!text.empty()) {
    size_t last = text.size();
    if (text::isNewline(previous(text, last))) end = last;
  }
  size_t start = end;
  const char32_t mark = end == 0 ? 0 : previous(text, start);
  if (!isOneOf(mark, U"。!?？") && !(mark == U'.' && (start == 0 || text[start - 1] != '.'))) return text;
  if (!text::isValidUTF8(text)) return text::regexReplaceAll(text, "(?:[。!?？]|(?<!\\.)\\.)$", "");
  return text.substr(0, start) + text.substr(end);
}

std::string oneLineBreakForBlanks(const std::string& text) {
  if (text.find('\n') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  bool changed = false;
  bool illFormed = false;
  for (size_t i = 0; i < text.size();) {
    size_t after = i;
    char32_t c = next(text, after);
    if (c == kIllFormed || !isWhiteSpace(c)) {
      illFormed = illFormed || c == kIllFormed;
      out.append(text, i, after - i);
      i = after;
      continue;
    }
    // A run of white space holding a line break becomes that line break alone.
    size_t end = i;
    bool lineBreak = false;
    while (end < text.size()) {
      after = end;
      c = next(text, after);
      if (c == kIllFormed || !isWhiteSpace(c)) break;
      lineBreak = lineBreak || c == U'\n';
      end = after;
    }
    if (lineBreak) {
      changed = changed || end - i != 1;
      out += '\n';
    } else {
      out.append(text, i, end - i);
    }
    i = end;
  }
  if (illFormed) return text::regexReplaceAll(text, "\\s*\\n\\s*", "\n");
  return changed ? out : text;
}

bool startsAnItem(std::string_view text) {
  bool illFormed = false;
  for (size_t at = findText(text, "1."); at != std::string_view::npos; at = findText(text, "1.", at + 1)) {
    const char32_t following = peek(text, at + 2);
    illFormed = illFormed || following == kIllFormed;
    if (!isWhiteSpace(following)) continue;
    bool lineBreak = false;
    const size_t start = skipBack(
        text, at,
        [&](char32_t c) {
          lineBreak = lineBreak || c == U'\n';
          return isWhiteSpace(c);
        },
        illFormed);
    const char32_t last = before(text, start);
    illFormed = illFormed || last == kIllFormed;
    if (lineBreak || start == 0 || isOneOf(last, U"\n。！？：:")) return true;
  }
  return illFormed && text::regexMatches(text, "(?:^|[\\n。！？：:])\\s*1\\.\\s");
}

size_t countOrdinalMarkers(std::string_view text, size_t enough) {
  constexpr std::u32string_view kNumerals = U"一二三四五六七八九十0123456789";
  size_t count = 0;
  // 首先, 其次 and 最后 are markers wherever they stand; no marker holds another.
  for (std::string_view word : {"首先", "其次", "最后"}) {
    for (size_t at = findText(text, word); at != std::string_view::npos && count < enough;
         at = findText(text, word, at + word.size())) {
      ++count;
    }
  }
  // 第, white space, a numeral taken whole, white space, and a list counter or no counter of days or times.
  for (size_t at = findText(text, "第"); at != std::string_view::npos && count < enough;
       at = findText(text, "第", at + 1)) {
    bool illFormed = false;
    size_t p = skipRun(text, at + 3, isWhiteSpace, illFormed);
    const size_t numeral = p;
    p = skipRun(
        text, p, [&](char32_t c) { return isOneOf(c, kNumerals); }, illFormed);
    if (p == numeral) continue;
    p = skipRun(text, p, isWhiteSpace, illFormed);
    const char32_t following = peek(text, p);
    if (!isOneOf(following, U"步部点项个件") && p < text.size() && isOneOf(following, kNotListCounters))
      continue;
    ++count;
  }
  return count;
}

size_t sectionLabelKinds(std::string_view text) {
  size_t kinds = 0;
  for (std::string_view label :
       {"背景：", "结论：", "问题：", "数据：", "机会：", "风险：", "方案：", "建议：", "下一步："}) {
    // A label word after a measure word, a numeral or a modifier is part of a phrase (两个问题：).
    kinds += anyOccurrence(text, {label}, [&](size_t at, std::string_view) {
      return !isOneOf(before(text, at), U"个些的种类项点这那哪几两一二三四五六七八九十另其");
    });
  }
  return kinds;
}

std::string withColonAfter(const std::string& text, std::string_view leadIn) {
  size_t at = findText(text, leadIn);
  if (at == std::string_view::npos) return text;
  if (!text::isValidUTF8(text)) {
    return text::regexReplaceAll(text, escapeForPattern(leadIn) + "[，,、]?", std::string(leadIn) + "：");
  }
  std::string out;
  size_t copied = 0;
  for (; at != std::string_view::npos; at = findText(text, leadIn, copied)) {
    out.append(text, copied, at - copied);
    out += leadIn;
    out += "：";
    copied = at + leadIn.size();
    if (startsWithAt(text, copied, "，") || startsWithAt(text, copied, "、")) {
      copied += 3;
    } else if (copied < text.size() && text[copied] == ',') {
      ++copied;
    }
  }
  out.append(text, copied);
  return out;
}

std::string numberWrittenOrdinals(const std::string& text, size_t& counter) {
  // Each ordinal is replaced by the first of its rows that matches: the counter nouns in order (with a 是
  // after them first), 是 alone right after the first noun, then in a second round the short counters and the
  // bare ordinal. Done occurrence by occurrence, which is what replacing row by row over the whole text gives:
  // every row starts with the ordinal and neither a row nor an item holds a second 第, so the rows' matches
  // at two occurrences never overlap and an item makes no new occurrence.
  std::string out = text;
  for (const auto& [numeral, digit] : kOrdinalDigits) {
    const std::string item = "\n" + std::string(digit) + ". ";
    out = replaceOrdinal(out, "第" + std::string(numeral), item, counter, [](std::string_view rest) {
      for (size_t i = 0; i < kCounterNouns.size(); ++i) {
        const std::string_view noun = kCounterNouns[i];
        if (text::startsWith(rest, noun))
          return text::startsWith(rest.substr(noun.size()), "是") ? noun.size() + 3 : noun.size();
        if (i == 0 && text::startsWith(rest, "是")) return size_t{3};
      }
      return std::string_view::npos;
    });
  }
  bool bareOrdinal = false;
  for (const auto& [numeral, digit] : kOrdinalDigits) {
    const std::string item = "\n" + std::string(digit) + ". ";
    out = replaceOrdinal(out, "第" + std::string(numeral), item, counter, [&](std::string_view rest) {
      for (std::string_view noun : {"个", "件", "项", "点", "步"}) {
        if (text::startsWith(rest, noun)) return noun.size();
      }
      // A bare ordinal is whole: no numeral after it (第十 in 第十一), and it counts no days or times.
      const std::u32string next = text::toCodePoints(rest.substr(0, std::min<size_t>(rest.size(), 4)));
      if (!next.empty() && (kNumeralCharacters.find(next[0]) != std::u32string_view::npos ||
                            kNotListCounters.find(next[0]) != std::u32string_view::npos)) {
        return std::string_view::npos;
      }
      bareOrdinal = true;
      return size_t{0};
    });
  }
  // The bare ordinal's pattern pass also replaced ill-formed bytes.
  if (bareOrdinal && !text::isValidUTF8(out)) out = text::sanitizeUTF8(out);
  return out;
}

}  // namespace tavik::normalizer
