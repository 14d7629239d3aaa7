#include "learning/edit_candidate_search.h"

#include <algorithm>
#include <array>

#include "base/text.h"
#include "context/field_text.h"

namespace tavik {
namespace {

constexpr std::array<std::string_view, 7> kSentenceMarks = {"。", "！", "？", "!", "?", "；", ";"};

// Texts too short to compare, on either side.
constexpr size_t kMinCandidateLength = 2;
// A candidate that contains A's key is only A with something added; it counts as an edit when at least this
// many characters were added.
constexpr size_t kMinAddedCharacters = 12;
constexpr double kMinJaccard = 0.44;
// Short Chinese texts share few distinct characters even when one is a correction of the other ("三点开会"
// and "四点开会"), so for them a good length match may make up for a low overlap.
constexpr size_t kShortHanKeyLimit = 9;
constexpr size_t kShortHanCandidateLimit = 12;
constexpr size_t kShortHanLengthDifference = 4;
constexpr double kShortHanMinScore = 0.34;

// Sources longer than this are whole chat histories; sliding over them would cost much and find little.
constexpr size_t kMaxWindowSourceLength = 12001;
constexpr size_t kMaxWindowsPerSource = 700;

bool isSentenceMark(const std::string& character) {
  return std::find(kSentenceMarks.begin(), kSentenceMarks.end(), character) != kSentenceMarks.end();
}

bool isNewlineCharacter(const std::string& character) {
  const std::u32string points = text::toCodePoints(character);
  return !points.empty() && text::isNewline(points.front());
}

// Adds the line whole, then its sentences with their marks, then the rest after the last mark.
void addLineAndSentences(const std::vector<std::string>& line, std::set<std::string>& seen,
                         std::vector<std::string>& list) {
  std::string whole;
  for (const std::string& character : line) whole += character;
  normalizeEditCandidate(whole, seen, list);
  std::string sentence;
  for (const std::string& character : line) {
    sentence += character;
    if (isSentenceMark(character)) {
      normalizeEditCandidate(sentence, seen, list);
      sentence.clear();
    }
  }
  normalizeEditCandidate(sentence, seen, list);
}

void addSource(const std::string& source, std::set<std::string>& seen, std::vector<std::string>& list) {
  normalizeEditCandidate(source, seen, list);
  const std::vector<std::string> characters = text::graphemes(source);
  std::vector<std::string> line;
  for (const std::string& character : characters) {
    if (isNewlineCharacter(character)) {
      addLineAndSentences(line, seen, list);
      line.clear();
    } else {
      line.push_back(character);
    }
  }
  addLineAndSentences(line, seen, list);
  std::string piece;
  for (const std::string& character : characters) {
    if (isSentenceMark(character)) {
      normalizeEditCandidate(piece, seen, list);
      piece.clear();
    } else {
      piece += character;
    }
  }
  normalizeEditCandidate(piece, seen, list);
}

std::set<std::string> distinctCharacters(const std::vector<std::string>& characters) {
  return std::set<std::string>(characters.begin(), characters.end());
}

bool containsHan(std::string_view s) {
  return text::regexMatches(s, "\\p{Han}");
}

size_t lengthDifference(size_t a, size_t b) {
  return a > b ? a - b : b - a;
}

}  // namespace

void normalizeEditCandidate(std::string_view text, std::set<std::string>& seen,
                            std::vector<std::string>& list) {
  std::string normalized = normalizeTargetText(text);
  if (text::graphemeCount(normalized) < kMinCandidateLength) return;
  if (!seen.insert(normalized).second) return;
  list.push_back(std::move(normalized));
}

std::vector<std::string> editCandidateTexts(const InputContext& context) {
  std::vector<std::string> list;
  std::set<std::string> seen;
  for (const std::string& source : {context.selectedText, context.nearCursorText(), context.textBeforeCursor,
                                    context.textAfterCursor, context.visibleText}) {
    addSource(source, seen, list);
  }
  return list;
}

std::optional<std::string> bestEditCandidate(const std::vector<std::string>& texts, size_t maxLength,
                                             std::string_view pastedKey) {
  const std::vector<std::string> keyCharacters = text::graphemes(pastedKey);
  const std::set<std::string> keySet = distinctCharacters(keyCharacters);
  const size_t keyLength = keyCharacters.size();
  const bool keyHasHan = containsHan(pastedKey);

  std::optional<std::string> best;
  double bestScore = 0;
  for (const std::string& candidate : texts) {
    std::string trimmed = text::trim(candidate);
    const size_t trimmedLength = text::graphemeCount(trimmed);
    if (trimmedLength < kMinCandidateLength || trimmedLength > maxLength) continue;
    const std::string key = draftMergeCompareKey(trimmed);
    const std::vector<std::string> characters = text::graphemes(key);
    const size_t length = characters.size();
    if (length < kMinCandidateLength || key == pastedKey) continue;
    if (text::contains(key, pastedKey) && lengthDifference(length, keyLength) < kMinAddedCharacters) continue;

    double jaccard = 0;
    if (!pastedKey.empty()) {
      const std::set<std::string> set = distinctCharacters(characters);
      size_t common = 0;
      for (const std::string& character : set) common += keySet.count(character);
      const size_t unionSize = set.size() + keySet.size() - common;
      jaccard = static_cast<double>(common) / static_cast<double>(std::max<size_t>(unionSize, 1));
    }
    const double score = 0.72 * jaccard + 0.28 * static_cast<double>(std::min(length, keyLength)) /
                                              static_cast<double>(std::max({keyLength, length, size_t{1}}));
    const bool shortHan = keyLength < kShortHanKeyLimit && length <= kShortHanCandidateLimit &&
                          lengthDifference(length, keyLength) <= kShortHanLengthDifference && keyHasHan &&
                          containsHan(key);
    const bool rejected =
        shortHan ? jaccard < kMinJaccard && score < kShortHanMinScore : jaccard < kMinJaccard;
    if (rejected) continue;
    if (!best || score > bestScore) {
      best = std::move(trimmed);
      bestScore = score;
    }
  }
  return best;
}

bool isChatAppContext(const InputContext& context) {
  const std::string bundle = text::lowercase(context.bundleIdentifier);
  const std::string app = text::lowercase(context.appName);
  return text::contains(bundle, "wechat") || text::contains(bundle, "wework") ||
         text::contains(app, "微信") || text::contains(app, "wework") || context.scene() == "chat";
}

void appendSlidingWindows(std::string_view text, std::string_view pastedText,
                          std::vector<std::string>& list) {
  const std::vector<std::string> characters = text::graphemes(normalizeTargetText(text));
  const size_t length = characters.size();
  if (length < kMinCandidateLength || length >= kMaxWindowSourceLength) return;

  // Windows a little shorter and longer than A: an edit mostly adds or removes a few words.
  const size_t n = text::graphemeCount(text::trim(pastedText));
  const size_t base = std::max<size_t>(n, 2);
  std::set<size_t> widths = {n > 11 ? base - 10 : 2,
                             n > 7 ? base - 6 : 2,
                             n < 5 ? 2 : base - 3,
                             base,
                             base + 3,
                             base + 6,
                             base + 10,
                             base + 16};
  size_t appended = 0;
  for (const size_t width : widths) {
    if (width > length) break;
    const size_t step = width < 3 ? 1 : (width <= 17 ? width / 3 : 6);
    for (size_t start = 0; start + width <= length; start += step) {
      std::string window;
      for (size_t i = start; i < start + width; ++i) window += characters[i];
      list.push_back(std::move(window));
      if (++appended == kMaxWindowsPerSource) return;
    }
  }
}

std::optional<std::string> findEditCandidate(const InputContext& context, std::string_view pastedText) {
  const std::string pastedKey = draftMergeCompareKey(pastedText);
  const size_t maxLength = std::max<size_t>(3 * text::graphemeCount(pastedText) + 120, 260);
  std::optional<std::string> best = bestEditCandidate(editCandidateTexts(context), maxLength, pastedKey);
  if (best || !isChatAppContext(context)) return best;
  std::vector<std::string> windows;
  appendSlidingWindows(context.visibleText, pastedText, windows);
  appendSlidingWindows(context.nearCursorText(), pastedText, windows);
  appendSlidingWindows(context.textBeforeCursor, pastedText, windows);
  return bestEditCandidate(windows, maxLength, pastedKey);
}

std::optional<std::string> EditCandidateMemo::find(const InputContext& context, std::string_view pastedText) {
  Key key{std::string(pastedText), context.selectedText, context.textBeforeCursor,
          context.textAfterCursor, context.visibleText,  isChatAppContext(context)};
  if (key_ && *key_ == key) return found_;
  found_ = findEditCandidate(context, pastedText);
  key_ = std::move(key);
  return found_;
}

}  // namespace tavik
