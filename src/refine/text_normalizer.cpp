#include "refine/text_normalizer.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "refine/normalizer_rules.h"

namespace tavik {
namespace {

using normalizer::Rule;

bool contains(std::string_view text, std::string_view needle) {
  return normalizer::findText(text, needle) != std::string_view::npos;
}

// Characters of a Chinese or Arabic numeral. A spoken-time or ordinal row must not fire on a piece of a
// longer numeral: 二十点 is not "二" + 十点, 两千五百 is not 两千 + "五百", 第十一 is not 第十 + "一".
#define TAVIK_NUMERAL "[0-9零〇一二三四五六七八九十百千万亿两]"

#define TAVIK_SENTENCE_MARK "(?:[，。！？；：]|" TAVIK_LATIN_SENTENCE_MARK ")"

// White space before a sentence mark goes, and so does punctuation that starts the text; a Latin mark that
// starts a path, a name or a number stays with it.
constexpr Rule kSpaceBeforeMark = {
    "\\s+(" TAVIK_SENTENCE_MARK ")", "$1", {}, normalizer::mayHaveBlankBeforeSentenceMark};
constexpr Rule kLeadingMarks = {"^" TAVIK_SENTENCE_MARK "+", ""};

// Step 9: a spoken process description (流程如下，先…，然后…，最后…) becomes a numbered list.
std::string formatProcessDescription(const std::string& text) {
  if (contains(text, "\n") || !contains(text, "流程如下") || !contains(text, "先") ||
      !(contains(text, "然后") || contains(text, "再")) || !contains(text, "最后") ||
      TextNormalizer::shouldKeepOrdinalsAsProse(text)) {
    return text;
  }
  static constexpr Rule kItems[] = {
      {R"(流程如下[：:，,、\s]*先)", "流程如下：\n1. "},
      {R"([，,、\s]+然后)", "\n2. "},
      {R"([，,、\s]+再)", "\n3. "},
      {R"([，,、\s]+最后(?!的))", "\n4. "},  // 最后的结果 is no step
  };
  const std::string numbered = normalizer::applyRules(text, kItems);
  if (!contains(numbered, "\n1. ") || !contains(numbered, "\n2. ")) return text;
  return text::regexReplaceAll(numbered, "[。.!?？]$", "");
}

// Step 10: 首先 / 其次 / 然后 / 最后 become numbered items. 然后 and 最后 are also adverbs inside a clause
// (我们最后还是决定…, 最后的结果…): they count as items only where a clause starts, and 最后 not before 的.
std::string formatOrdinalAdverbs(const std::string& text) {
  if (!contains(text, "首先") || !(contains(text, "其次") || contains(text, "最后")) ||
      TextNormalizer::shouldKeepOrdinalsAsProse(text)) {
    return text;
  }
#define TAVIK_CLAUSE_START "(?:^|(?<=[，。！？；：、,.!?;:\\s]))"
  const std::array<std::pair<std::string_view, std::string_view>, 4> markers = {{
      {"首先", "\n1. "},
      {"其次", "\n2. "},
      {TAVIK_CLAUSE_START "然后", "\n3. "},
      {TAVIK_CLAUSE_START "最后(?!的)", contains(text, "然后") ? "\n4. " : "\n3. "},
  }};
#undef TAVIK_CLAUSE_START
  size_t counter = 0;
  std::string out = text;
  for (const auto& [marker, item] : markers) {
    if (!normalizer::hasPatternSyntax(marker)) {
      out = normalizer::replaceCounting(out, marker, item, counter);
      continue;
    }
    const size_t found = text::regexAllMatches(out, marker).size();
    if (found == 0) continue;
    counter += found;
    out = text::regexReplaceAll(out, marker, item);
  }
  if (counter < 2) return text;
  return normalizer::colonBeforeFirstItem(normalizer::oneLineBreakForBlanks(out));
}

// Step 12: ordinals written with 第 become numbered items.
std::string formatWrittenOrdinals(const std::string& text) {
  // shouldFormatOrdinalList already answers no where the ordinals are to stay prose.
  if (!TextNormalizer::shouldFormatOrdinalList(text)) return text;
  size_t counter = 0;
  std::string out = normalizer::numberWrittenOrdinals(text, counter);
  if (counter < 2) return text;
  // A lead-in ends in a colon. A comma after it ("有两个问题，第一个…") goes with it: left in place it would
  // stand between the two colons the lead-in and the first item bring ("有两个问题：：").
  static constexpr Rule kTidy[] = {
      {"：：", "："},
      {R"(([；;])\s*\n(\d+\. ))", "\n$2", "；|;"},
  };
  static constexpr Rule kLeadingColon[] = {{R"(^[:：]\s*)", "", ":|："}};
  for (std::string_view leadIn : {"流程如下", "具体流程", "主要有", "有两个问题", "有三个问题"})
    out = normalizer::withColonAfter(out, leadIn);
  out = normalizer::oneLineBreakForBlanks(normalizer::applyRules(out, kTidy));
  return normalizer::colonBeforeFirstItem(normalizer::applyRules(out, kLeadingColon));
}

// A blank between a Han character and a following Latin word, and between a Latin letter, a digit or one of
// "+.#_-" and a following Han character: what the patterns "([\p{Han}])([A-Za-z][A-Za-z0-9+.#_-]*)" → "$1 $2"
// and "([A-Za-z0-9+.#_-])([\p{Han}])" → "$1 $2" do, in one pass. Each inserts only between neighbours of its
// own kind and the inserted blank forms no new pair, so one pass over the neighbours gives the same text.
std::string spaceHanAndLatin(const std::string& text) {
  auto isLatinLetter = [](char32_t c) { return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z'); };
  auto isLatinTerm = [&](char32_t c) {
    return isLatinLetter(c) || (c >= U'0' && c <= U'9') || c == U'+' || c == U'.' || c == U'#' || c == U'_' ||
           c == U'-';
  };
  // The Latin side is tested first: it is cheap, and most neighbours are two Han characters.
  std::string out;
  size_t copied = 0;
  char32_t previous = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = normalizer::nextCodePoint(text, i);
    if (start > 0 &&
        ((isLatinLetter(c) && text::isHan(previous)) || (isLatinTerm(previous) && text::isHan(c)))) {
      out.append(text, copied, start - copied);
      out += ' ';
      copied = start;
    }
    previous = c;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  // The text went through its characters: an ill-formed sequence comes out as U+FFFD.
  return text::isValidUTF8(out) ? out : text::sanitizeUTF8(out);
}

}  // namespace

std::string TextNormalizer::applySpokenTimeTable(std::string_view text) {
  // Each row stands only where its numeral is whole: not after another numeral character or 第 (二十点,
  // 第十点), not before one (两千五百, 四点二十五). A row ending in 点 also leaves 十点半 and 十点钟 alone,
  // and 四点二十分 stays as spoken: "10:00半" or "4:20分" is no time.
  // 十点 and 四点二十 are also ten points and 4.20 (十点经验, 涨了四点二十): they become clock times only
  // where a time word stands before them (下午, 明天, 到 …) or a time's continuation after them (见, 开会,
  // 之前 …). 三点半 is always a time.
#define TAVIK_WHOLE_BEFORE "(?<!" TAVIK_NUMERAL "|第)"
// clang-format off
#define TAVIK_TIME_BEFORE "(?<=" TAVIK_TIME_WORD "[\\t ]{0,2})"
#define TAVIK_TIME_AFTER \
  "(?=[\\t ]*(?:开会|见|碰头|集合|到|出发|开始|结束|前|之前|以前|后|之后|以后|左右|整|准时|下班|上班|" \
  "起床|睡觉|吃饭|截止|的会|的航班|的飞机|的火车|的高铁|的车|的电影|的课))"
// clang-format on
#define TAVIK_CLOCK_TIME(spoken) "(?:" TAVIK_TIME_BEFORE spoken "|" spoken TAVIK_TIME_AFTER ")"
  static constexpr Rule kRows[] = {
      {TAVIK_WHOLE_BEFORE "三点半(?!" TAVIK_NUMERAL ")", "3:30", "三点半"},
      {TAVIK_WHOLE_BEFORE TAVIK_CLOCK_TIME("四点二十") "(?!分|" TAVIK_NUMERAL ")", "4:20", "四点二十"},
      {TAVIK_WHOLE_BEFORE TAVIK_CLOCK_TIME("十点") "(?![半钟]|" TAVIK_NUMERAL ")", "10:00", "十点"},
      {TAVIK_WHOLE_BEFORE TAVIK_CLOCK_TIME("十一点") "(?![半钟]|" TAVIK_NUMERAL ")", "11:00", "十一点"},
      {TAVIK_WHOLE_BEFORE "一千二百(?!" TAVIK_NUMERAL ")", "1200", "一千二百"},
      {TAVIK_WHOLE_BEFORE "一千两百(?!" TAVIK_NUMERAL ")", "1200", "一千两百"},
      {TAVIK_WHOLE_BEFORE "两千(?!" TAVIK_NUMERAL ")", "2000", "两千"},
      {TAVIK_WHOLE_BEFORE "二千(?!" TAVIK_NUMERAL ")", "2000", "二千"},
  };
#undef TAVIK_WHOLE_BEFORE
#undef TAVIK_TIME_BEFORE
#undef TAVIK_TIME_AFTER
#undef TAVIK_CLOCK_TIME
  return normalizer::applyRules(text, kRows);
}

#undef TAVIK_NUMERAL

std::string TextNormalizer::cleanTranscript(std::string_view input) {
  std::string text = text::regexReplaceAll(text::replaceAll(text::trim(input), "\n", " "), R"(\s+)", " ");
  text = applyTermReplacementTables(text);
  text = collapseDoubledUtterance(text);
  text = dedupeRepeatedSentences(text);
  static constexpr Rule kPunctuation[] = {
      {"。。+", "。", "。。"},
      {"，，+", "，", "，，"},
      kSpaceBeforeMark,                  // no white space before sentence punctuation
      {R"(([，。！？；：])\s+)", "$1"},  // none after Chinese punctuation
      {R"(\s{2,})", " "},
  };
  return text::trim(normalizer::applyRules(text, kPunctuation));
}

std::string TextNormalizer::normalizeLineWhitespace(std::string_view input) {
  std::string text = text::replaceAll(input, "\r\n", "\n");
  text = text::replaceAll(text, "\r", "\n");
  text = text::replaceAll(text, "\t", " ");
  std::vector<std::string> lines = normalizer::splitLines(text);
  for (auto& line : lines) line = text::trimBlanks(line);
  return text::trim(normalizer::joinLines(lines));
}

std::string TextNormalizer::normalizeTranscriptLocally(std::string_view input) {
  // 1–5: whitespace, terms, fillers, a lost 是不是, self-corrections and instruction wrappers.
  static constexpr Rule kBlankRuns[] = {{"[\\t ]+", " ", "  |\t"}};  // a single blank is already one blank
  std::string text = normalizer::applyRules(text::replaceAll(text::trim(input), "\r\n", "\n"), kBlankRuns);
  text = applyTermReplacementTables(text);
  text = removeFillerWords(text);
  // Restores a 是不是 whose last character was lost. Before 已经, 也, 就 … "是不" cannot stand as it is;
  // before 会, 可以, 能 … it is also an ordinary negation (这是不会发生的, 这样是不太好), so there only a
  // question gets it back: the sentence closes with a question mark that no 吗 or 吧 already asks for.
  // 是 that ends a word (就是, 还是, 总是, 可是, 要是 …) is no copula, and 就是不还钱 is a plain refusal.
#define TAVIK_COPULA_SHI "(?<![就还总老硬偏倒真可但于而若凡只却像都要算也又光或不])是不"
  static constexpr Rule kLostShi[] = {
      {TAVIK_COPULA_SHI "(?=(?:已经|也|就|还|有|没有|没|达到|到了))", "是不是", "是不"},
      {TAVIK_COPULA_SHI
       "(?=(?:会|可以|能|要|应该|该|需要|属于|算|太|比较|更|得)[^。！？!?.\\n]*(?<![吗吧])[？?])",
       "是不是", "是不"},
  };
#undef TAVIK_COPULA_SHI
  text = normalizer::applyRules(text, kLostShi);
  text = stripMetaInstructionWrapper(resolveSpokenSelfCorrections(text));

  // 6–8: spoken times, repetition, punctuation runs.
  text = applySpokenTimeTable(text);
  if (!contains(text, "\n")) text = dedupeRepeatedSentences(collapseDoubledUtterance(text));
  // No blank after Chinese punctuation; a line break there stays: it ends a paragraph of a merged draft or of
  // a translation, and taking it would run the paragraphs together.
  static constexpr Rule kPunctuation[] = {
      kLeadingMarks,           {"。。+", "。", "。。"},
      {"，，+", "，", "，，"}, {"：：+", "：", "：："},
      kSpaceBeforeMark,        {R"(([，。！？；：])[^\S\n]+)", "$1", {}, normalizer::mayHaveBlankAfterMark},
  };
  text = normalizer::applyRules(text, kPunctuation);

  // 9–13: lists and sections.
  text = formatProcessDescription(text);
  text = formatOrdinalAdverbs(text);
  text = formatSpokenSectionCues(text);
  text = formatWrittenOrdinals(text);
  text = formatSectionLabels(renumberListItems(normalizeNumberedMarkers(formatThreePointLeadIn(text))));

  // 14–15: canned punctuation and commas before connectives.
  text = applyCannedPunctuationFixes(text);
  // A comma instead of the blank before a connective or a tag question. Only a blank between Chinese words
  // is a pause; after a Latin word or a number it is the spacing of mixed text ("cd ../src 然后"). Blanks
  // only: a line break before a connective ends a line or a paragraph and stays. A text where no connective
  // follows a blank is spared the pattern's pass over every Chinese character.
#define TAVIK_CONNECTIVES \
  "不要|不用|也不要|但是|所以|因为|如果|而且|以及|完了以后|另外|还有|然后|同时|不过|只要|再按|保留"
#define TAVIK_TAG_QUESTIONS "对吗|是不是|可不可以|行不行|能不能|能否|有没有|会不会"
  static constexpr Rule kPhrases[] = {
      {"区分的不是", "区分不是"},
      {R"(这个概念\s+你应该)", "这个概念，你应该", "这个概念"},
  };
  static constexpr std::pair<Rule, std::string_view> kCommaBefore[] = {
      {{"(\\p{Han})[^\\S\\n]+(" TAVIK_CONNECTIVES ")", "$1，$2"}, TAVIK_CONNECTIVES},
      {{"(\\p{Han})[^\\S\\n]+(" TAVIK_TAG_QUESTIONS ")", "$1，$2"}, TAVIK_TAG_QUESTIONS},
  };
#undef TAVIK_CONNECTIVES
#undef TAVIK_TAG_QUESTIONS
  static constexpr Rule kPlanColon[] = {{R"(([^\n：:])，(这个方案可以做))", "$1：$2", "这个方案可以做"}};
  text = normalizer::applyRules(text, kPhrases);
  for (const auto& [rule, words] : kCommaBefore) {
    if (normalizer::mayFollowBlankAfterHan(text, words))
      text = normalizer::applyRules(text, std::span(&rule, 1));
  }
  text = normalizer::applyRules(text, kPlanColon);

  // 16–17: paragraphs, the question mark, spacing of mixed script and numbers.
  text = fixQuestionEnding(splitParagraphsAtTransitions(text));
  text = spaceHanAndLatin(text);
  static constexpr Rule kMixedScript[] = {
      {R"([ \t]+([，。！？；：、]))", "$1", " |\t", normalizer::mayHaveBlankBeforeMark},
      {R"(([，。！？；：、])([A-Za-z]))", "$1 $2", {}, normalizer::mayHaveLetterAfterMark},
      {R"(\n[ \t]+)", "\n", "\n |\n\t"},
      // A full stop between digits is a decimal point ("版本3。5"), but not between two whole numbers
      // ("一共100。200人报名"): a short number on each side, the second no count of people or things.
      {R"((?<![0-9.])(\d{1,2})。(\d{1,2})(?![0-9]|\s*[人个次天位名条件家台张]))", "$1.$2", "。",
       normalizer::mayHaveDecimalFullStop},
      {R"((\d{4})\s*年)", "$1年", "年", normalizer::mayHaveNumberBefore<"年">},
      {R"((\d{1,2})\s*月)", "$1月", "月", normalizer::mayHaveNumberBefore<"月">},
      {R"((\d{1,2})\s*日)", "$1日", "日", normalizer::mayHaveNumberBefore<"日">},
      {R"((\d+)\s*块)", "$1块", "块", normalizer::mayHaveNumberBefore<"块">},
      {R"((\d+)\s*毫秒)", "$1毫秒", "毫秒", normalizer::mayHaveNumberBefore<"毫秒">},
      {R"((\d+)\s*分钟)", "$1分钟", "分钟", normalizer::mayHaveNumberBefore<"分钟">},
      {R"((\d+)\s*秒)", "$1秒", "秒", normalizer::mayHaveNumberBefore<"秒">},
      {R"((\d{1,2}:\d{2})\s*到\s*(\d{1,2}:\d{2}))", "$1到$2", ":", normalizer::mayHaveTimeRange},
  };
  text = normalizer::applyRules(text, kMixedScript);
  // A numbered item after a sentence end starts a line, in a text that has a list (an item 1 that starts the
  // text, a line or a sentence); a decimal number there ("。3.5%的用户") is no item.
  if (normalizer::startsAnItem(text)) {
    static constexpr Rule kItemAfterSentence[] = {
        {R"(([。！？])\s*(\d+\.)(?!\d))", "$1\n$2", ".", normalizer::mayHaveDigitAfterSentenceEnd}};
    text = normalizer::applyRules(text, kItemAfterSentence);
  }

  // 18–22: canned sentences, final tidying and end punctuation. A 就说 that starts a line and a dash before a
  // clause are ordinary Chinese ("就说我不在", "原因很简单——因为下雨") and stay.
  text = applyCannedSentenceRewrites(text);
  static constexpr Rule kFinal[] = {
      {R"(([。！？])\s*。)", "$1", "。",
       normalizer::mayHaveFullStopAfterSentenceEnd},  // a doubled sentence end
      {R"(，\s*\n\n)", "。\n\n", "\n\n"},             // a paragraph never ends in a comma
      {R"([\t ]{2,})", " ", "  |\t"},
  };
  text = normalizer::applyRules(text, kFinal);
  return text::trim(ensureEndPunctuation(tidyLines(text)));
}

std::string TextNormalizer::mergeIntoExistingDraft(std::string_view existingDraft, std::string_view newText) {
  const std::string a = normalizeTranscriptLocally(existingDraft);
  const std::string b = normalizeTranscriptLocally(newText);
  if (a.empty()) return b;
  if (b.empty()) return a;
  const std::string keyA = normalizedComparisonKey(a);
  const std::string keyB = normalizedComparisonKey(b);
  if (!keyB.empty() && contains(keyA, keyB)) return a;  // the new text adds nothing
  if (!keyA.empty() && contains(keyB, keyA)) return b;

  // A correction lead-in stays in the joined text, so that the self-correction step can resolve it. A reply
  // that starts with 是的, 是吗 or 是不是 is no correction of the draft.
  if (text::regexMatches(b, "^(不对|不是|说错了|我说错了|改成|应该是|是(?![的吗啊呀吧不否]))[，,、\\s]*")) {
    return normalizeTranscriptLocally(a + "，" + b);
  }

  // The longest overlap of at least 4 characters between the draft's end and the new text's start joins them.
  constexpr std::u32string_view kEdgePunctuation = U"，。！？；：,.!?;:";
  const auto draft = text::graphemes(normalizer::trimWith(a, kEdgePunctuation));
  const auto added = text::graphemes(normalizer::trimWith(b, kEdgePunctuation));
  const size_t limit = std::min<size_t>({draft.size(), added.size(), 80});
  for (size_t k = limit; k >= 4; --k) {
    if (!std::equal(draft.end() - static_cast<std::ptrdiff_t>(k), draft.end(), added.begin())) continue;
    std::string joined;
    for (const auto& cluster : draft) joined += cluster;
    for (size_t i = k; i < added.size(); ++i) joined += added[i];
    return normalizeTranscriptLocally(joined);
  }
  return normalizeTranscriptLocally(a + "\n\n" + b);
}

std::string TextNormalizer::normalizedComparisonKey(std::string_view text) {
  return text::trim(text::regexReplaceAll(text::lowercase(text), "[^a-z0-9\\p{Han}]", ""));
}

}  // namespace tavik
