// Fillers, spoken self-corrections, instructions to the dictation itself and unintended repetition.
#include "refine/text_normalizer.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "base/text.h"
#include "refine/normalizer_rules.h"

namespace tavik {
namespace {

using normalizer::Rule;

std::string removeBlanks(std::string_view text) {
  return text::replaceAll(text, " ", "");
}

// "额" is a hesitation sound, but also a character of ordinary words (金额, 余额, 名额, 额度, 额外, 额定,
// 额头). It counts as a filler only when it does not follow a Han character and does not start one of those
// words.
#define TAVIK_FILLER_E "(?<!\\p{Han})额+(?![外度定头满])"

// "怎么说呢" is a hesitation inside a sentence ("这个事情怎么说呢，有点复杂"), but a real question where it
// ends one ("他会怎么说呢？") or has a speaker ("你猜他怎么说呢").
//
// Not removed, although they can be spoken fillers: a particle before a comma (好啊，明天见; 天啊，太好了;
// 是啊，我也觉得 — in a chat message it is the tone of the reply), 唔 before a word (Cantonese negation:
// 唔好意思, 唔该), and a correction marker at the very start (不对，我们后天开会 answers someone; there is no
// earlier wording of the speaker's to correct) or 不是这个意思 (a statement to the listener as often as a
// correction).
constexpr Rule kFillerPatterns[] = {
    {"(?:(?<=^)|(?<=[\\s，。！？；：、,.!?;:]))(?:嗯+|呃+|" TAVIK_FILLER_E
     "|唔+(?![\\p{Han}])|呣+|呃呀|嗯呀|啊呀)[\\s，,、]*",
     "", "嗯|呃|额|唔|呣|啊呀"},
    {"(?:嗯+|呃+|" TAVIK_FILLER_E "|呣+)(?=[\\p{Han}A-Za-z0-9])", "", "嗯|呃|额|呣"},
    {"(?<=[\\s，。！？；：、,.!?;:])(?:啊+|呀+|呐+)(?=$|[\\s，。！？；：、,.!?;:])", "", "啊|呀|呐"},
    // A correction marker after the old wording and followed by a restatement becomes a comma; both wordings
    // stay.
    {"(?<=\\S)[，,、\\s](?:不对|说错了|我说错了)[，,、\\s]*"
     "(?=(?:它|这个|那个|我|你|我们|应该|千万|不能|不是|只是|其实|就是说|就是))",
     "，", "不对|说错了", normalizer::mayJoinRestatement},
    {"(?<![他她你我们会要该能想打算准备])怎么说呢(?![？?。.！!]|\\s*$)[，,、\\s]*", "", "怎么说呢"},
    {"原原意", "原意"},
    // A run of Chinese marks with a comma in it (left where a filler or a marker went: "这个，，。方案")
    // keeps its last mark. Runs of one kind ("？？？", "！！") are emphasis, and Latin runs are ellipses,
    // paths and code ("...", "../src", "std::string").
    {"[，。！？；：、]*[，、][，。！？；：、]*([，。！？；：、])", "$1", "，|、",
     normalizer::mayHaveMarkRunWithComma},
    {"^(?:[，。！？；：、]|" TAVIK_LATIN_SENTENCE_MARK ")+", ""},
};

#undef TAVIK_FILLER_E

// A correction marker: 不对, 说错了, or 不是 standing on its own (followed by a pause or a restatement verb).
// "三点，不是四点" (three, not four) and "这两个不是一回事" use 不是 as a plain negation and are no
// correction.
#define TAVIK_MARKER                                                                                                          \
  "([，,、\\s]*(?:不对|说错了|不是(?=\\s*(?:[，,、]|应该是|是|改成)))[，,、\\s]*(?:应该是|是|改成)?" \
  "[，,、\\s]*)"
#define TAVIK_MARKER_WORD "(?:不对|说错了|不是(?=\\s*(?:[，,、]|应该是|是|改成)))"
// A whole numeral, taken possessively: a long digit run before a correction word costs one pass, not one
// backtracking pass per digit.
#define TAVIK_QUANTITY                                                                                             \
  "(?:(?<![零一二三四五六七八九十两百千万0-9])[零一二三四五六七八九十两百千万0-9]++" \
  "(?:[:：][0-9]{1,2})?\\s*"                                                                                      \
  "(?:点半?|点|分钟|分|小时|块|元|毫秒|秒|天|号|日|月|年|"                                       \
  "个|条|次|人|页|%|％)?)"
#define TAVIK_WEEKDAY "(?:周|星期|礼拜)[一二三四五六日天]"
#define TAVIK_TERM "([“\"]?[\\p{Han}A-Za-z0-9+.#_-]{1,16}[”\"]?)"

constexpr std::string_view kSendToCorrection =
    "^发给\\s*[^，,、]+[，,、\\s]*" TAVIK_MARKER_WORD
    "[，,、\\s]*(?:应该是|是|改成)?[，,、\\s]*(发给\\s*[^，,、]+.*)$";
constexpr std::string_view kNeverDoCorrection =
    "^.*?[，,、\\s]*" TAVIK_MARKER_WORD "[，,、\\s]*(?:应该是|是|改成)?[，,、\\s]*(完全不要[^。！？\\n]+.*)$";
constexpr std::string_view kQuantityCorrection = "(" TAVIK_QUANTITY ")" TAVIK_MARKER "(" TAVIK_QUANTITY ")";
constexpr std::string_view kWeekdayCorrection =
    "^(.{0,80}?)(" TAVIK_WEEKDAY ")" TAVIK_MARKER "(" TAVIK_WEEKDAY ")(.*)$";
// Groups: prefix, old term, marker (the restatement verb is required), new term, rest. A spoken correction
// breaks off after the old term ("自动保存，不对，是自动同步"); without that pause the words are a statement
// about the term ("答案不对，应该是三", "他说的不对，应该是另外一个意思", "这样做不对，是因为…") and stay.
constexpr std::string_view kShortTermCorrection =
    "^(.{0,80}?)" TAVIK_TERM
    "([，,、\\s]+(?:不对|说错了|不是)[，,、\\s]*(?:应该是|是|改成)[，,、\\s]*)" TAVIK_TERM "(.*)$";

#undef TAVIK_MARKER
#undef TAVIK_MARKER_WORD
#undef TAVIK_QUANTITY
#undef TAVIK_WEEKDAY
#undef TAVIK_TERM

bool isLatinTermCluster(const std::string& cluster) {
  if (cluster.size() != 1) return false;
  const char c = cluster[0];
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
         c == '#' || c == '_' || c == '-';
}

bool isQuote(const std::string& cluster) {
  return cluster == "“" || cluster == "”" || cluster == "\"";
}

// How many trailing clusters of `candidate` (the term characters right before the marker) are the term being
// corrected. Recognition gives no word boundaries, and the restatement may run on into the rest of the
// sentence (是Rust来写), so the old term is found by its likeness to the new one:
// - a quoted term is replaced whole (「标题叫“周报”，不对，是“月报”」);
// - a Latin restatement replaces the Latin word before the marker (「用Python，不对，是Rust来写」);
// - a restatement that begins like a word before the marker replaces from that word on
//   (「这个叫自动保存，不对，是自动同步」 keeps 这个叫, 「方案A，不对，是方案B」);
// - otherwise as many characters as the restatement has, at most four (the length of most Chinese words and
//   names): 「发到运营群，不对，是产品群」 replaces 运营群.
size_t correctedTermLength(const std::vector<std::string>& candidate,
                           const std::vector<std::string>& newTerm) {
  if (candidate.empty()) return 0;
  if (candidate.size() >= 2 && isQuote(candidate.front()) && isQuote(candidate.back()))
    return candidate.size();
  const size_t closing = isQuote(candidate.back()) ? 1 : 0;
  const size_t coreEnd = candidate.size() - closing;
  std::vector<std::string> restatement;
  for (const auto& cluster : newTerm) {
    if (!isQuote(cluster)) restatement.push_back(cluster);
  }
  if (coreEnd == 0 || restatement.empty()) return candidate.size();

  size_t start = 0;
  const bool latin = isLatinTermCluster(restatement.front());
  if (latin && isLatinTermCluster(candidate[coreEnd - 1])) {
    start = coreEnd;
    while (start > 0 && isLatinTermCluster(candidate[start - 1])) --start;
  } else if (auto same = std::find(candidate.rbegin() + static_cast<std::ptrdiff_t>(closing),
                                   candidate.rend(), restatement.front());
             !latin && same != candidate.rend()) {
    start = static_cast<size_t>(candidate.rend() - same) - 1;
  } else {
    const size_t length = std::min<size_t>(restatement.size(), 4);
    start = coreEnd > length ? coreEnd - length : 0;
  }
  // An opening quote right before the term belongs to it.
  if (start > 0 && isQuote(candidate[start - 1])) --start;
  return candidate.size() - start;
}

std::string correctShortTerm(const std::string& text) {
  // The prefix and the old term span at most 98 code points without a line break, so a marker further in can
  // never match; ruling that out first spares the pattern's costly search through every prefix length.
  if (!text::regexMatches(text, "^[^\\n]{0,98}?[，,、\\s]+(?:不对|说错了|不是)")) return text;
  const auto match = text::regexFirstMatch(text, kShortTermCorrection);
  if (!match) return text;
  auto group = [&](size_t i) {
    return i < match->groups.size() && match->groups[i] ? *match->groups[i] : "";
  };
  const auto candidate = text::graphemes(group(2));
  const auto newTerm = text::graphemes(group(4));
  const size_t replaced = correctedTermLength(candidate, newTerm);
  std::string out = group(1);
  for (size_t i = 0; i + replaced < candidate.size(); ++i) out += candidate[i];
  out += group(4) + group(5);
  out += text.substr(match->end);  // "$" may stop before a final line break
  return out;
}

}  // namespace

std::string TextNormalizer::collapseDoubledUtterance(std::string_view text) {
  const std::string compact = removeBlanks(text);
  // Two equal halves are equal bytes too: most texts are ruled out without splitting them into characters.
  if (compact.size() % 2 != 0 || std::string_view(compact).substr(0, compact.size() / 2) !=
                                     std::string_view(compact).substr(compact.size() / 2)) {
    return std::string(text);
  }
  const auto clusters = text::graphemes(compact);
  if (clusters.size() < 8 || clusters.size() % 2 != 0) return std::string(text);
  std::string firstHalf;
  for (size_t i = 0; i < clusters.size() / 2; ++i) firstHalf += clusters[i];
  if (std::string_view(compact).substr(firstHalf.size()) != firstHalf) return std::string(text);
  // An utterance that came out twice is words: Chinese, or Latin words with a blank between them. A number, a
  // code or a password ("12341234", "abcdabcd") and laughter or a repeated word ("哈哈哈哈哈哈哈哈",
  // "你好你好你好你好": fewer than three different characters in the half) are written twice on purpose.
  const std::vector<std::string> halfClusters(
      clusters.begin(), clusters.begin() + static_cast<std::ptrdiff_t>(clusters.size() / 2));
  const bool chinese = std::any_of(halfClusters.begin(), halfClusters.end(), [](const std::string& cluster) {
    const std::u32string points = text::toCodePoints(cluster);
    return !points.empty() && text::isHan(points.front());
  });
  const bool latinWords =
      text.find(' ') != std::string_view::npos &&
      std::any_of(halfClusters.begin(), halfClusters.end(), [](const std::string& cluster) {
        return cluster.size() == 1 && std::isalpha(static_cast<unsigned char>(cluster[0]));
      });
  if (!chinese && !latinWords) return std::string(text);
  if (std::set<std::string>(halfClusters.begin(), halfClusters.end()).size() < 3) return std::string(text);
  // Keep the first half as it was spoken, with its own blanks: "hello world hello world" is "hello world",
  // not "helloworld".
  size_t kept = 0;
  size_t end = 0;
  while (end < text.size() && kept < firstHalf.size()) {
    if (text[end] != ' ') ++kept;
    ++end;
  }
  const std::string_view half = text.substr(0, end);
  const size_t first = half.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string() : std::string(half.substr(first));
}

std::string TextNormalizer::dedupeRepeatedSentences(std::string_view text) {
  // A sentence and the run of end marks (and line breaks) that closes it.
  struct Piece {
    std::string content;
    std::string marks;
    bool lineBreak = false;
  };
  // The text alternates runs of sentence characters and runs of the separators 。！？!? and line break.
  auto separatorWidth = [&](size_t at) -> size_t {
    const char c = text[at];
    if (c == '!' || c == '?' || c == '\n') return 1;
    if (c != '\xE3' && c != '\xEF') return 0;  // the lead byte of 。 and of ！？
    for (std::string_view mark : {"。", "！", "？"}) {
      if (text.substr(at, mark.size()) == mark) return mark.size();
    }
    return 0;
  };
  std::vector<Piece> pieces;
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = at;
    while (at < text.size() && separatorWidth(at) == 0) ++at;
    Piece piece{text::trim(text.substr(start, at - start)), "", false};
    for (size_t width = 0; at < text.size() && (width = separatorWidth(at)) > 0; at += width) {
      if (text[at] == '\n') {
        piece.lineBreak = true;
      } else {
        piece.marks.append(text.substr(at, width));
      }
    }
    if (!piece.content.empty()) pieces.push_back(std::move(piece));
  }
  if (pieces.size() < 2) return std::string(text);
  std::set<std::string> seen;
  std::vector<const Piece*> kept;
  for (const auto& piece : pieces) {
    if (seen.insert(removeBlanks(piece.content)).second) kept.push_back(&piece);
  }
  if (kept.size() == pieces.size()) return std::string(text);
  // Each kept sentence keeps its own end mark; only the last sentence of a text can lack one.
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    const Piece& piece = *kept[i];
    out += piece.content;
    out += piece.marks;
    if (i + 1 == kept.size()) break;
    if (piece.lineBreak) {
      out += "\n";
    } else if (!piece.marks.empty() && (piece.marks.back() == '!' || piece.marks.back() == '?')) {
      out += " ";  // a Latin sentence end is followed by a blank
    }
  }
  return out;
}

std::string TextNormalizer::removeFillerWords(std::string_view text) {
  const std::string trimmed = text::trim(text);
  if (!normalizer::hasAtLeastCharacters(trimmed, 3)) return trimmed;
  // Filler sounds only (with separators between them) stay as they are.
  bool anyFiller = false;
  bool onlyFillers = true;
  for (char32_t c : text::toCodePoints(trimmed)) {
    if (std::u32string_view(U"嗯呃额啊呀呐唔").find(c) != std::u32string_view::npos) {
      anyFiller = true;
    } else if (!text::isWhitespace(c) &&
               std::u32string_view(U"，。！？；：、,.!?;:").find(c) == std::u32string_view::npos) {
      onlyFillers = false;
      break;
    }
  }
  if (anyFiller && onlyFillers) return trimmed;
  return text::trim(normalizer::applyRules(trimmed, kFillerPatterns));
}

std::string TextNormalizer::resolveSpokenSelfCorrections(std::string_view input) {
  std::string text = text::trim(input);
  if (!normalizer::hasAtLeastCharacters(text, 8)) return text;

  // Every correction below needs one of its markers.
  if (normalizer::containsAny(text, "不对|说错了|不是")) {
    // Whole-sentence corrections: the first row that changes the text is the only one applied.
    std::string corrected =
        text::startsWith(text, "发给") ? text::regexReplaceAll(text, kSendToCorrection, "$1") : text;
    if (corrected == text && text.find("完全不要") != std::string::npos) {
      corrected = text::regexReplaceAll(text, kNeverDoCorrection, "$1");
    }
    text = std::move(corrected);

    if (normalizer::mayCorrectQuantity(text)) text = text::regexReplaceAll(text, kQuantityCorrection, "$3");
    if (normalizer::mayCorrectWeekday(text)) text = text::regexReplaceAll(text, kWeekdayCorrection, "$1$4$5");
    text = correctShortTerm(text);
  }

  static constexpr Rule kMeetingPhrases[] = {
      {"我想把这个会订到", "我把会议订到"},
      {"我想把会议订到", "我把会议订到"},
      {"把这个会订到", "把会议订到"},
      {"这个会订到", "会议订到"},
      {"把会订到", "把会议订到"},
      {"([，,、]){2,}", "$1", "，，|，,|，、|,，|,,|,、|、，|、,|、、"},
      {"^[，,、\\s]+", ""},
  };
  return text::trim(normalizer::applyRules(text, kMeetingPhrases));
}

std::string TextNormalizer::stripMetaInstructionWrapper(std::string_view input) {
  static constexpr Rule kWrappers[] = {
      {"^这句话帮我(?:变得|弄得|整理得)?[^，,。]{0,24}[，,]\\s*就说\\s*", "", "就说"},
      {"^你帮我说得客气一点.{0,40}?就说\\s*", "", "就说"},
      {"^帮我说得客气一点.{0,40}?就说\\s*", "", "就说"},
  };
  return normalizer::applyRules(text::trim(input), kWrappers);
}

}  // namespace tavik
