// Section labels and paragraph breaks: spoken section cues become label lines, labels get lines of their own,
// and a long single-line text is cut into two to four paragraphs at sentence ends and transition words.
#include "refine/text_normalizer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>

#include "base/text.h"
#include "refine/normalizer_rules.h"

namespace tavik {
namespace {

using normalizer::Rule;

// A spoken section cue: the word that must occur for the row to match at all (so that rows whose cue is
// absent cost a substring search, not a regex pass), the pattern and its label line.
struct SectionCue {
  std::string_view word;
  std::string_view pattern;
  std::string_view label;
};

// A cue counts only at the start of the text or right after a punctuation mark, which it consumes. A cue
// that is only a word and 是 (问题是, 结论是 …) is also the everyday "the problem is" after a comma
// ("方案不错， 问题是成本太高"): it counts only where a sentence starts.
#define TAVIK_CUE "(^|[。！？；;，,]\\s*)"
#define TAVIK_SENTENCE_CUE "(^|[。！？；;]\\s*)"
#define TAVIK_CUE_TAIL "[，,、\\s]*"

constexpr SectionCue kSpokenSectionCues[] = {
    {"先说背景", TAVIK_CUE "先说背景" TAVIK_CUE_TAIL, "\n背景："},
    {"先说结论", TAVIK_CUE "先说结论" TAVIK_CUE_TAIL, "\n结论："},
    {"先说问题", TAVIK_CUE "先说问题" TAVIK_CUE_TAIL, "\n问题："},
    {"先说风险", TAVIK_CUE "先说风险" TAVIK_CUE_TAIL, "\n风险："},
    {"先说数据", TAVIK_CUE "先说数据" TAVIK_CUE_TAIL, "\n数据："},
    {"再说问题", TAVIK_CUE "再说问题" TAVIK_CUE_TAIL, "\n问题："},
    {"再说机会", TAVIK_CUE "再说机会" TAVIK_CUE_TAIL, "\n机会："},
    {"再说风险", TAVIK_CUE "再说风险" TAVIK_CUE_TAIL, "\n风险："},
    {"再说方案", TAVIK_CUE "再说方案" TAVIK_CUE_TAIL, "\n方案："},
    {"再说动作", TAVIK_CUE "再说动作" TAVIK_CUE_TAIL, "\n动作："},
    {"然后说机会", TAVIK_CUE "然后说机会" TAVIK_CUE_TAIL, "\n机会："},
    {"然后说风险", TAVIK_CUE "然后说风险" TAVIK_CUE_TAIL, "\n风险："},
    {"然后说方案", TAVIK_CUE "然后说方案" TAVIK_CUE_TAIL, "\n方案："},
    {"然后说动作", TAVIK_CUE "然后说动作" TAVIK_CUE_TAIL, "\n动作："},
    {"最后说动作", TAVIK_CUE "最后说动作" TAVIK_CUE_TAIL, "\n下一步："},
    {"最后说结论", TAVIK_CUE "最后说结论" TAVIK_CUE_TAIL, "\n结论："},
    {"最后说建议", TAVIK_CUE "最后说建议" TAVIK_CUE_TAIL, "\n建议："},
    {"最后说下一步", TAVIK_CUE "最后说下一步" TAVIK_CUE_TAIL, "\n下一步："},
    {"背景是", TAVIK_SENTENCE_CUE "背景是", "\n背景："},
    {"问题是", TAVIK_SENTENCE_CUE "问题是", "\n问题："},
    {"风险", TAVIK_SENTENCE_CUE "风险[，,、\\s]*是", "\n风险："},
    {"风险", TAVIK_SENTENCE_CUE "风险[：:]", "\n风险："},
    {"机会是", TAVIK_SENTENCE_CUE "机会是", "\n机会："},
    {"方案是", TAVIK_SENTENCE_CUE "方案是", "\n方案："},
    {"方案", TAVIK_SENTENCE_CUE "方案[：:]", "\n方案："},
    {"建议是", TAVIK_SENTENCE_CUE "建议是", "\n建议："},
    {"下一步是", TAVIK_SENTENCE_CUE "下一步是", "\n下一步："},
    {"结论是", TAVIK_SENTENCE_CUE "结论是", "\n结论："},
};

#undef TAVIK_CUE
#undef TAVIK_SENTENCE_CUE
#undef TAVIK_CUE_TAIL

constexpr std::array<std::string_view, 9> kSectionLabels = {
    "背景：", "结论：", "问题：", "数据：", "机会：", "风险：", "方案：", "建议：", "下一步：",
};

bool startsWithSectionLabel(std::string_view line) {
  return std::any_of(kSectionLabels.begin(), kSectionLabels.end(),
                     [&](std::string_view label) { return text::startsWith(line, label); });
}

bool endsWithSectionMark(const std::string& line) {
  const std::u32string points = text::toCodePoints(line);
  return !points.empty() &&
         std::u32string_view(U"。！？：；.!?:;").find(points.back()) != std::u32string_view::npos;
}

// A possible paragraph break: a UTF-16 offset just after a sentence or clause end, and how good a break it is
// (5 = sentence end before a transition word, 4 = comma before a transition word, 2 = any other sentence
// end).
struct BreakCandidate {
  int64_t utf16Location = 0;
  int64_t strength = 0;
};

#define TAVIK_TRANSITIONS \
  "另外|还有|但是|不过|所以|其实|同时|完了以后|我还有一个问题|比如|比如说|再加上|如果|万一|最后"

// Sorted by location; at one location the first candidate seen stays unless a later one is strictly stronger.
std::vector<BreakCandidate> breakCandidates(const std::string& t) {
  static constexpr std::pair<std::string_view, int64_t> kKinds[] = {
      {"([。！？；])\\s*(?=(" TAVIK_TRANSITIONS "|然后))", 5},
      {"([，,])\\s*(?=(" TAVIK_TRANSITIONS "))", 4},
      {"([。！？；])", 2},
  };
  std::map<int64_t, int64_t> strengthAt;
  for (const auto& [pattern, strength] : kKinds) {
    for (const auto& match : text::regexAllMatches(t, pattern)) {
      // Group 1 (the punctuation mark) starts every match.
      const size_t groupEnd =
          match.start + (match.groups.size() > 1 && match.groups[1] ? match.groups[1]->size() : 0);
      const auto location = static_cast<int64_t>(text::utf16OffsetFromByteOffset(t, groupEnd));
      auto [it, inserted] = strengthAt.emplace(location, strength);
      if (!inserted && strength > it->second) it->second = strength;
    }
  }
  std::vector<BreakCandidate> out;
  for (const auto& [location, strength] : strengthAt) out.push_back({location, strength});
  return out;
}

#undef TAVIK_TRANSITIONS

}  // namespace

std::string TextNormalizer::formatSpokenSectionCues(std::string_view text) {
  if (normalizer::containsLineBreak(text)) return std::string(text);
  std::string t = text::trim(text);
  if (!normalizer::hasAtLeastCharacters(t, 42)) return std::string(text);
  size_t total = 0;
  for (const auto& cue : kSpokenSectionCues) {
    if (normalizer::findText(t, cue.word) == std::string_view::npos) continue;
    const size_t count = text::regexAllMatches(t, cue.pattern).size();
    if (count == 0) continue;
    total += count;
    t = text::regexReplaceAll(t, cue.pattern, cue.label);
  }
  if (total < 2) return std::string(text);
  static constexpr Rule kCleanup[] = {
      {"^\\s*\\n", ""},
      {"\\s*\\n\\s*", "\n"},
      {"：：", "："},
      {"([。！？])\\n", "$1\n\n"},
      {"([^\\n：:])\\n([^\\n]{1,8}：)", "$1\n\n$2"},  // a blank line before every short label line
  };
  return normalizer::applyRules(t, kCleanup);
}

std::string TextNormalizer::formatSectionLabels(std::string_view text) {
  // Sections are two different labels; the same word twice ("问题：… 另外一个问题：…") is prose.
  const size_t count = normalizer::sectionLabelKinds(text);
  if (!normalizer::containsLineBreak(text) && count < 2) return std::string(text);
  const std::string broken =
      count >= 2 ? text::regexReplaceAll(
                       text,
                       "([^\\n个些的种类项点这那哪几两一二三四五六七八九十另其])(?=(结论|问题|数据|"
                       "机会|风险|方案|建议|下一步)：)",
                       "$1\n")
                 : std::string(text);
  // Lines are trimmed, and every label line after the first gets a blank line before it. A blank line that
  // separated two paragraphs stays (one): a text without labels keeps its paragraphs.
  std::vector<std::string> emitted;
  bool pendingBlank = false;
  for (const auto& rawLine : normalizer::splitLines(broken)) {
    std::string line = text::trim(rawLine);
    if (line.empty()) {
      pendingBlank = !emitted.empty();
      continue;
    }
    const bool isLabel = startsWithSectionLabel(line);
    if ((isLabel || pendingBlank) && !emitted.empty() && !emitted.back().empty()) emitted.emplace_back();
    if (isLabel && !endsWithSectionMark(line)) line += "。";
    emitted.push_back(std::move(line));
    pendingBlank = false;
  }
  return normalizer::joinLines(emitted);
}

std::string TextNormalizer::splitParagraphsAtTransitions(std::string_view text) {
  if (normalizer::containsLineBreak(text)) return std::string(text);
  const std::string t = text::trim(text);
  // The text without white space and punctuation ("[\\s，。！？；：、,.!?;:]" removed).
  std::u32string compactPoints;
  for (char32_t c : text::toCodePoints(t)) {
    if (!text::isWhitespace(c) &&
        std::u32string_view(U"，。！？；：、,.!?;:").find(c) == std::u32string_view::npos) {
      compactPoints.push_back(c);
    }
  }
  // A text has no more characters than code points.
  if (compactPoints.size() < 50) return std::string(text);
  const auto compactLength = static_cast<int64_t>(text::graphemeCount(text::fromCodePoints(compactPoints)));
  if (compactLength < 50) return std::string(text);

  const auto candidates = breakCandidates(t);
  const int64_t breaks = compactLength >= 210 ? 3 : compactLength >= 125 ? 2 : 1;
  const int64_t gap = compactLength >= 160 ? 36 : 24;
  const auto utf16Length = static_cast<int64_t>(text::utf16Length(t));

  std::vector<int64_t> chosenUtf16Locations;
  int64_t last = 0;
  for (int64_t k = 1; k <= breaks; ++k) {
    const int64_t target = utf16Length * k / (breaks + 1);
    const BreakCandidate* best = nullptr;
    int64_t bestScore = 0;
    for (const auto& candidate : candidates) {
      const bool eligible = candidate.utf16Location > last + gap &&
                            utf16Length - candidate.utf16Location > (breaks - k) * gap &&
                            std::find(chosenUtf16Locations.begin(), chosenUtf16Locations.end(),
                                      candidate.utf16Location) == chosenUtf16Locations.end();
      if (!eligible) continue;
      // One strength step is worth 18 code units of distance from the ideal position. Candidates come in
      // ascending location order, so a strict "<" keeps the smaller location on a tie.
      const int64_t score = std::llabs(candidate.utf16Location - target) - 18 * candidate.strength;
      if (!best || score < bestScore) {
        best = &candidate;
        bestScore = score;
      }
    }
    if (!best) continue;
    chosenUtf16Locations.push_back(best->utf16Location);
    last = best->utf16Location;
  }
  if (chosenUtf16Locations.empty()) return std::string(text);
  std::sort(chosenUtf16Locations.rbegin(), chosenUtf16Locations.rend());
  std::string out = t;
  for (int64_t location : chosenUtf16Locations) {
    out.insert(text::byteOffsetFromUTF16Offset(t, static_cast<size_t>(location)), "\n\n");
  }
  return out;
}

}  // namespace tavik
