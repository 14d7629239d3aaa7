// The last touches of the normaliser: a question mark for a single-line question, tidy lines, end
// punctuation.
#include "refine/text_normalizer.h"

#include <algorithm>

#include "base/text.h"
#include "refine/normalizer_rules.h"

namespace tavik {
namespace {

// An ASCII semicolon right after a letter, a digit, a closing bracket or a quote: the end of a statement of
// code, not a sentence mark that recognition put at the end of a Chinese line.
bool endsInCodeSemicolon(std::string_view line) {
  return line.size() >= 2 && line.back() == ';' &&
         std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_)]}'\"")
                 .find(line[line.size() - 2]) != std::string_view::npos;
}

}  // namespace

std::string TextNormalizer::fixQuestionEnding(std::string_view text) {
  if (normalizer::containsLineBreak(text)) return std::string(text);
  const std::string t = text::trim(text);
  if (isQuestionLike(t) && text::regexMatches(t, "[。.]$")) return text::regexReplaceAll(t, "[。.]$", "？");
  return std::string(text);
}

std::string TextNormalizer::tidyLines(std::string_view text) {
  std::vector<std::string> out;
  bool previousWasBlank = false;
  for (const auto& rawLine : normalizer::splitLines(text)) {
    std::string line = text::trim(rawLine);
    // A dictated line of code ends in its semicolon ("int x = 5;", "foo();") and keeps it.
    if ((text::endsWith(line, ";") || text::endsWith(line, "；")) && !endsInCodeSemicolon(line))
      line = text::regexReplaceAll(line, "[；;]+$", "");
    if (!line.empty()) {
      out.push_back(std::move(line));
      previousWasBlank = false;
    } else if (!out.empty() && !previousWasBlank) {
      out.emplace_back();
      previousWasBlank = true;
    }
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return normalizer::joinLines(out);
}

std::string TextNormalizer::ensureEndPunctuation(std::string_view text) {
  const std::string t = text::trim(text);
  if (normalizer::containsLineBreak(t)) return std::string(text);
  if (!normalizer::hasAtLeastCharacters(t, 8)) return std::string(text);
  std::u32string points = text::toCodePoints(t);
  // A sentence mark ends the text also inside a closing quotation mark or bracket ("他说：“是小王做的。”"),
  // and an ellipsis ends a sentence without a full stop after it.
  const size_t closed = points.find_last_not_of(U"”’\"'）)」』】》");
  if (closed != std::u32string::npos &&
      std::u32string_view(U"。！？.!?…").find(points[closed]) != std::u32string_view::npos)
    return std::string(text);
  // A colon announces what follows and stays the last mark. A comma or semicolon at the end is a sentence
  // that stopped short: the sentence mark takes its place, as a paragraph that ends in a comma gets a full
  // stop; appended after it, the mark would double the punctuation ("再说吧，。").
  if (std::u32string_view(U"：:").find(points.back()) != std::u32string_view::npos || endsInCodeSemicolon(t))
    return std::string(text);
  while (!points.empty() && std::u32string_view(U"，,、；;").find(points.back()) != std::u32string_view::npos)
    points.pop_back();
  const std::string sentence = text::fromCodePoints(points);
  if (std::any_of(points.begin(), points.end(), text::isHan))
    return sentence + (isQuestionLike(sentence) ? "？" : "。");
  if (t.front() >= 'A' && t.front() <= 'Z' && normalizer::hasAtLeastCharacters(t, 25)) return sentence + ".";
  return std::string(text);
}

}  // namespace tavik
