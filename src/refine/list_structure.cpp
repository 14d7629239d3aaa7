// Structure intent (do spoken ordinals form a list or stay prose?) and the list passes of the normaliser.
#include "refine/text_normalizer.h"

#include <array>
#include <optional>

#include "base/text.h"
#include "refine/normalizer_rules.h"

namespace tavik {
namespace {

using normalizer::Rule;

constexpr std::array<std::string_view, 21> kQuestionEndings = {
    "吗",   "呢",     "对吗",   "是不是",   "可不可以", "行不行", "能不能",
    "能否", "有没有", "为什么", "怎么回事", "怎么样",   "多少",   "哪里",
    "哪儿", "怎么做", "要不要", "会不会",   "是什么",   "怎么办", "啥意思",
};

constexpr std::array<std::string_view, 7> kQuestionPhrases = {
    "是不是", "可不可以", "行不行", "能不能", "有没有", "为什么", "怎么样",
};

// Tried in this order; four end with "：", four with one ASCII space.
constexpr std::array<std::string_view, 8> kThreePointLeadIns = {
    "做到三点：", "做到三点 ", "有三个点：", "有三个点 ", "三个点：", "三个点 ", "三点：", "三点 ",
};

// An ordinal with 第, possibly with a list counter (步, 个 …). A bare ordinal followed by a counter of days,
// times or ranks (第一天, 第二次, 第三名) is narration, not an item, and the numeral is taken whole, so that
// 第十一天 is not 第十 + "一天".
#define TAVIK_ORDINAL_CORE                                                       \
  "第\\s*[一二三四五六七八九十0-9]++\\s*+(?:步|部|点|项|个|件|" \
  "(?![天次年月周日号名届期季代章节页集轮层排行位场回遍批款套辆课]))"

// Literal alternatives: "是不是|能不能|…" as a pattern matches exactly where one of them occurs.
constexpr std::string_view kQuestionPhrase = "是不是|能不能|可不可以|是否|可以不可以|你能|你可以|帮我|都能";
constexpr std::string_view kComparisonPhrase =
    "(区分|区别|差别|不同|关系|之间|对比|比较|都\\s*(?:还)?(?:可以|认可|行|没问题|挺重要|重要|对|不错)|"
    "搞了吧|"
    "搞一下|第一\\s*(?:和|跟|与|、)\\s*第二)";
constexpr std::string_view kListLeadIn =
    "(列一下|列出来|列成|整理成列表|分成\\s*[一二三四五六七八九十0-9]+|流程如下|具体流程|主要有|分别是|包括|"
    "有\\s*[一二三四五六七八九十0-9两三四五六七八九十]+\\s*(?:个)?(?:问题|需求|步骤|风险|指标|点|项))";
constexpr std::string_view kTwoConsecutiveItems =
    TAVIK_ORDINAL_CORE "(?:是|：|:|，|、)?[^，。！？；;\\n]{4,}[，。；;]\\s*" TAVIK_ORDINAL_CORE
                       "(?:是|：|:|，|、)?[^，。！？；;\\n]{4,}";
constexpr std::string_view kOrdinalPairing = TAVIK_ORDINAL_CORE
    "\\s*(?:和|跟|与|、)\\s*" TAVIK_ORDINAL_CORE "|" TAVIK_ORDINAL_CORE "\\s*" TAVIK_ORDINAL_CORE "\\s*都";

#undef TAVIK_ORDINAL_CORE

// Verbs and conjunctions that make a question part of a statement: 我不知道他为什么不来, 不管有没有结果.
constexpr std::array<std::string_view, 14> kEmbeddingWords = {
    "知道", "清楚", "明白",   "确定", "不管", "无论", "不论",
    "看看", "决定", "取决于", "讨论", "问我", "问他", "问她",
};

bool hasTwoOrdinalMarkers(const std::string& t) {
  return normalizer::countOrdinalMarkers(t, 2) >= 2;
}

// For a trimmed single line with two ordinal markers: true when the ordinals are mentioned in a question or a
// comparison rather than announcing a list.
bool ordinalsAreMentioned(const std::string& t) {
  if (TextNormalizer::isQuestionLike(t) || normalizer::containsAny(t, kQuestionPhrase) ||
      text::regexMatches(t, kComparisonPhrase)) {
    return !text::regexMatches(t, kListLeadIn);
  }
  return false;
}

// The pieces of a three-point tail: split at 、 ， , and the ASCII space, trimmed, empty pieces dropped.
std::vector<std::string> threePointItems(std::string_view tail) {
  std::vector<std::string> items;
  auto flush = [&](std::string_view piece) {
    std::string item = text::trim(piece);
    if (!item.empty()) items.push_back(std::move(item));
  };
  size_t start = 0;
  size_t i = 0;
  while (i < tail.size()) {
    size_t width = 0;
    if (tail[i] == ',' || tail[i] == ' ') {
      width = 1;
    } else if (tail.substr(i, 3) == "、" || tail.substr(i, 3) == "，") {
      width = 3;
    }
    if (width == 0) {
      ++i;
      continue;
    }
    flush(tail.substr(start, i - start));
    i += width;
    start = i;
  }
  flush(tail.substr(start));
  return items;
}

// The content of a numbered item line, as "^\\d+\\.\\s*(.+)$" takes it from a trimmed line: decimal digits, a
// full stop, white space, and the rest, which must not be empty. A number of more than three digits or one
// that goes on after its point (192.168.1.1, 2.5 版本, 2024.) starts an ordinary line, not an item.
std::optional<std::string> itemContent(std::string_view trimmedLine) {
  const std::u32string points = text::toCodePoints(trimmedLine);
  size_t i = 0;
  while (i < points.size() && text::isDecimalDigit(points[i])) ++i;
  if (i == 0 || i > 3 || i == points.size() || points[i] != U'.') return std::nullopt;
  if (i + 1 < points.size() && text::isDecimalDigit(points[i + 1])) return std::nullopt;
  ++i;
  while (i < points.size() && text::isWhitespace(points[i])) ++i;
  if (i == points.size()) return std::nullopt;
  return text::fromCodePoints(std::u32string_view(points).substr(i));
}

}  // namespace

std::vector<std::string> TextNormalizer::regexMatches(std::string_view pattern, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& match : text::regexAllMatches(text, pattern)) out.push_back(match.text());
  return out;
}

bool TextNormalizer::isQuestionLike(std::string_view text) {
  const std::string t = text::replaceAll(normalizer::trimWith(text, U"。.!！?？"), " ", "");
  if (text::endsWith(t, "吗")) return true;
  // The question is the last clause's; a question word in an earlier clause, or one that a verb such as 知道
  // or a conjunction such as 不管 makes part of a statement, asks nothing.
  // The clause starts after the mark that ends last: one walk back from the end finds it (a search per
  // mark walked the whole text for every mark it does not hold).
  size_t clauseStart = 0;
  for (size_t end = t.size(); end > 0 && clauseStart == 0; --end) {
    for (std::string_view mark : {"，", "。", "！", "？", "；", ",", ";", "!", "?"}) {
      if (end >= mark.size() && std::string_view(t).substr(end - mark.size(), mark.size()) == mark) {
        clauseStart = end;
        break;
      }
    }
  }
  const std::string_view clause = std::string_view(t).substr(clauseStart);
  for (auto word : kEmbeddingWords) {
    if (normalizer::findText(clause, word) != std::string_view::npos) return false;
  }
  for (auto ending : kQuestionEndings) {
    if (text::endsWith(t, ending)) return true;
  }
  for (auto phrase : kQuestionPhrases) {
    if (normalizer::findText(clause, phrase) != std::string_view::npos) return true;
  }
  return false;
}

bool TextNormalizer::shouldKeepOrdinalsAsProse(std::string_view text) {
  const std::string t = text::trim(text);
  if (normalizer::containsLineBreak(t) || !hasTwoOrdinalMarkers(t)) return false;
  return ordinalsAreMentioned(t);
}

bool TextNormalizer::shouldFormatOrdinalList(std::string_view text) {
  const std::string t = text::trim(text);
  if (normalizer::containsLineBreak(t) || !hasTwoOrdinalMarkers(t)) return false;
  if (ordinalsAreMentioned(t)) return false;
  if (text::regexMatches(t, kListLeadIn)) return true;
  if (!text::regexMatches(t, kTwoConsecutiveItems)) return false;
  return !text::regexMatches(t, kOrdinalPairing);
}

std::string TextNormalizer::formatThreePointLeadIn(std::string_view text) {
  for (auto leadIn : kThreePointLeadIns) {
    const size_t at = text.find(leadIn);
    if (at == std::string_view::npos) continue;
    // 三点 after a numeral or a time word is three o'clock ("明天下午三点 我们 开会 吧", "十三点：").
    if (text::regexMatches(text.substr(0, at),
                           "(?:[0-9零〇一二三四五六七八九十两]|" TAVIK_TIME_WORD ")[\\t ]*$"))
      continue;
    std::string head(text.substr(0, at + leadIn.size()));
    if (head.back() == ' ') {
      head.pop_back();
      head += "：";
    }
    const auto items = threePointItems(normalizer::trimWith(text.substr(at + leadIn.size()), U"。.!！?？"));
    if (items.size() != 3) continue;
    bool shortItems = true;
    for (const auto& item : items) shortItems = shortItems && text::graphemeCount(item) <= 8;
    if (!shortItems) continue;
    return head + "\n1. " + items[0] + "\n2. " + items[1] + "\n3. " + items[2];
  }
  return std::string(text);
}

std::string TextNormalizer::normalizeNumberedMarkers(std::string_view text) {
  static constexpr Rule kLeadRows[] = {
      {"，：\\s*1\\. ", "：\n1. ", "1. "},
      {"，\\s*1\\. ", "：\n1. ", "1. "},
      {"：\\s*1\\. ", "：\n1. ", "1. "},
      {"(\\d+)\\.\\s*[，,]\\s*", "$1. ", ".", normalizer::mayHaveNumberPointComma},
  };
  const std::string result = normalizer::applyRules(text, kLeadRows);
  const std::string t = text::trim(result);
  const bool startsList = text::startsWith(t, "1. ") || t.find("：1.") != std::string::npos ||
                          t.find("\n1. ") != std::string::npos;
  if (!startsList) return result;
  // Markers above 5 are never moved to a line of their own here.
  // A marker is a whole number: the 2 of "12. " or "1.2. " is none. An ellipsis keeps its points.
  std::string out = result;
  for (const char digit : {'2', '3', '4', '5'}) out = normalizer::itemOnItsOwnLine(out, digit);
  return normalizer::withoutEndMark(out);
}

std::string TextNormalizer::renumberListItems(std::string_view text) {
  if (text.find("\n1. ") == std::string_view::npos && !text::startsWith(text, "1. "))
    return std::string(text);
  // Items are numbered consecutively from 1 over the whole text. Every item is kept, also one that repeats an
  // earlier one: a list may name the same step twice, and dropping it would lose what was said. A blank line
  // between two items goes; a blank line that separates a paragraph from a list or from another paragraph
  // stays (one), so a merged draft keeps its paragraphs.
  std::string out;
  bool emittedAny = false;
  bool lastWasItem = false;
  bool pendingBlank = false;
  int number = 1;
  for (const auto& rawLine : normalizer::splitLines(text)) {
    const std::string line = text::trim(rawLine);
    if (line.empty()) {
      pendingBlank = emittedAny;
      continue;
    }
    const auto content = itemContent(line);
    const bool isItem = content.has_value();
    if (emittedAny) out += pendingBlank && !(isItem && lastWasItem) ? "\n\n" : "\n";
    if (isItem) {
      out += std::to_string(number++) + ". " + text::trim(*content);
    } else {
      out += line;
    }
    emittedAny = true;
    lastWasItem = isItem;
    pendingBlank = false;
  }
  return out;
}

}  // namespace tavik
