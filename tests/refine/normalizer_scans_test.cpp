// The hand-written scans and pre-checks that stand in for patterns of the normaliser. Each is compared with its
// pattern on every text of up to a few pieces drawn from the characters the pattern cares about (marks, blanks
// of several kinds, line terminators, digits, an ill-formed byte …), and on whole dictated sentences: a scan
// must give what the pattern's pass gives, and a pre-check may answer no only where the pattern finds nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "refine/normalizer_rules.h"

namespace tavik {
namespace {

// Whole sentences as recognition gives them, with lists, corrections and mixed script.
const std::vector<std::string>& dictatedTexts() {
  static const std::vector<std::string> texts = {
      "嗯，我们这周主要完成了登录模块的重构，整体进度比预期快一些。另外支付模块还有两个问题没有解决。",
      "发布时间定在周二，不对，是星期三。会议放在下午3:30，大家记得提前看一下PR里面的改动。",
      "还有两个问题：\n1. 先把Worker 超时的日志补上，\n2. 再把raw fallback的开关加到设置页面里，\n3. "
      "跑一遍。",
      "上周的P95延迟是1200 毫秒，平均耗时大概800毫秒，目标是把P95压到1000毫秒以内。",
      "我们三点，不对，四点开会。 然后 再说吧。版本3。5 已经发布。2024 年 3 月 5 日 10:00 到 11:30",
      "第一，准备材料； 第二，写文档。\r\n1. 甲\n\n  2. 乙 ，3. 丙。",
      "这个叫自动保存，说错了，我们叫自动同步。。。好的，，行吧、。",
  };
  return texts;
}

// Calls `check` on every concatenation of up to `maxPieces` of `pieces`, and on the dictated texts.
void forEachText(const std::vector<std::string>& pieces, size_t maxPieces,
                 const std::function<void(const std::string&)>& check) {
  std::vector<size_t> index;
  std::function<void(const std::string&, size_t)> grow = [&](const std::string& text, size_t depth) {
    check(text);
    if (depth == maxPieces) return;
    for (const std::string& piece : pieces) grow(text + piece, depth + 1);
  };
  grow("", 0);
  for (const std::string& text : dictatedTexts()) check(text);
}

TEST(NormalizerScans, GiveWhatTheirPatternGives) {
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> scan;
    std::string pattern;
    std::string replacement;
    std::vector<std::string> pieces;
  } rows[] = {
      {"item 2 on its own line",
       [](const std::string& t) { return normalizer::itemOnItsOwnLine(t, '2'); },
       "([，,;；]\\s*)?(?<![0-9.])2\\. ",
       "\n2. ",
       {"2", ".", " ", "，", "；", "1", "\n", "\u3000", "\xFF"}},
      {"item 5 on its own line",
       [](const std::string& t) { return normalizer::itemOnItsOwnLine(t, '5'); },
       "([，,;；]\\s*)?(?<![0-9.])5\\. ",
       "\n5. ",
       {"5. ", ",", " ", "。", ";", "a"}},
      {"end mark",
       normalizer::withoutEndMark,
       "(?:[。!?？]|(?<!\\.)\\.)$",
       "",
       {"。", ".", "!", "？", "\r", "\n", "\v", "\u2028", "\u0085", "a", "\xFF"}},
      {"blanks around a line break",
       normalizer::oneLineBreakForBlanks,
       "\\s*\\n\\s*",
       "\n",
       {" ", "\n", "\t", "\u3000", "\r", "\u0085", "a", "中", "\xE4\xB8"}},
      {"colon after a lead-in",
       [](const std::string& t) { return normalizer::withColonAfter(t, "主要有"); },
       "主要有[，,、]?",
       "主要有：",
       {"主要有", "主要", "有", "，", ",", "、", "：", "\xFF"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    forEachText(row.pieces, 5, [&](const std::string& text) {
      ASSERT_EQ(row.scan(text), text::regexReplaceAll(text, row.pattern, row.replacement)) << text;
    });
  }
}

// What the ordinals' pass stands for: each row replaced over the whole text in turn, the bare ordinal by its
// pattern.
std::string ordinalsRowByRow(const std::string& text, size_t& counter) {
  static const std::pair<std::string, std::string> kDigits[] = {
      {"一", "1"}, {"二", "2"}, {"三", "3"}, {"四", "4"}, {"五", "5"},
      {"六", "6"}, {"七", "7"}, {"八", "8"}, {"九", "9"}, {"十", "10"},
  };
  static const std::string kNouns[] = {"个问题", "个需求", "件事情", "件事", "个步骤", "个风险", "个指标",
                                       "项优化", "部分",   "步",     "部",   "点",     "项"};
  std::string out = text;
  for (const auto& [numeral, digit] : kDigits) {
    for (const std::string& noun : kNouns) {
      out = normalizer::replaceCounting(out, "第" + numeral + noun + "是", "\n" + digit + ". ", counter);
      out = normalizer::replaceCounting(out, "第" + numeral + noun, "\n" + digit + ". ", counter);
      out = normalizer::replaceCounting(out, "第" + numeral + "是", "\n" + digit + ". ", counter);
    }
  }
  for (const auto& [numeral, digit] : kDigits) {
    for (std::string noun : {"个", "件", "项", "点", "步"})
      out = normalizer::replaceCounting(out, "第" + numeral + noun, "\n" + digit + ". ", counter);
    const std::string bare =
        "第" + numeral +
        "(?![0-9零〇一二三四五六七八九十百千万亿两])(?![天次年月周日号名届期季代章节页集轮层排行位场"
        "回遍批款套辆课])";
    counter += text::regexAllMatches(out, bare).size();
    out = text::regexReplaceAll(out, bare, "\n" + digit + ". ");
  }
  return out;
}

TEST(NormalizerScans, OrdinalsBecomeItemsAsRowByRow) {
  forEachText(
      {"第一", "第十", "第二", "一", "个问题", "是", "个", "天", "件事", "件事情", "，", "\xFF"}, 4,
      [](const std::string& text) {
        size_t counter = 0;
        size_t expectedCounter = 0;
        ASSERT_EQ(normalizer::numberWrittenOrdinals(text, counter), ordinalsRowByRow(text, expectedCounter))
            << text;
        ASSERT_EQ(counter, expectedCounter) << text;
      });
}

TEST(NormalizerScans, AnItemStartsWhereThePatternFindsOne) {
  forEachText({"1", ".", " ", "\n", "。", "：", ":", "a", "\t", "\xFF"}, 5, [](const std::string& text) {
    ASSERT_EQ(normalizer::startsAnItem(text), text::regexMatches(text, "(?:^|[\\n。！？：:])\\s*1\\.\\s"))
        << text;
  });
}

TEST(NormalizerScans, FindingTextIsWhatTheLibrarysFindGives) {
  const std::vector<std::string> pieces = {"第", "一", "a", "\xAC", "是"};
  std::vector<std::string> needles;
  forEachText(pieces, 2, [&](const std::string& needle) { needles.push_back(needle); });
  forEachText(pieces, 4, [&](const std::string& text) {
    for (const std::string& needle : needles) {
      for (size_t from = 0; from <= text.size() + 1; ++from) {
        ASSERT_EQ(normalizer::findText(text, needle, from), std::string_view(text).find(needle, from))
            << text << " / " << needle << " from " << from;
      }
    }
  });
}

TEST(NormalizerScans, CountsAsTheirPatternCounts) {
  forEachText({"第", "一", "十", "3", " ", "\u3000", "步", "天", "首先", "最后", "\xFF", "a"}, 4,
              [](const std::string& text) {
                const size_t matches =
                    text::regexAllMatches(text,
                                          "(第\\s*[一二三四五六七八九十0-9]++\\s*+(?:步|部|点|项|个|件|(?!["
                                          "天次年月周日号名届期季代章节页集轮层排"
                                          "行位场回遍批款套辆课]))|首先|其次|最后)")
                        .size();
                ASSERT_EQ(normalizer::countOrdinalMarkers(text, 100), matches) << text;
                ASSERT_EQ(normalizer::countOrdinalMarkers(text, 2), std::min<size_t>(matches, 2)) << text;
              });
  forEachText({"问题：", "风险：", "下一步：", "两个", "的", "一", "中", "\xFF", "\xAA"}, 4,
              [](const std::string& text) {
                std::set<std::string> kinds;
                for (const auto& match :
                     text::regexAllMatches(text,
                                           "(?<![个些的种类项点这那哪几两一二三四五六七八九十另其])(背景|"
                                           "结论|问题|数据|机会|风险|方案|建议|下一步)：")) {
                  kinds.insert(match.text());
                }
                ASSERT_EQ(normalizer::sectionLabelKinds(text), kinds.size()) << text;
              });
  forEachText({"a", "中", "，", "e\u0301", "\r\n", "\n", "😀", "\u200d", "🇨🇳", "\u302a", "\xFF"}, 4,
              [](const std::string& text) {
                for (size_t count = 0; count <= 5; ++count) {
                  ASSERT_EQ(normalizer::hasAtLeastCharacters(text, count), text::graphemeCount(text) >= count)
                      << text << " " << count;
                }
              });
}

// Every white-space character of Unicode, and only those, is white space.
TEST(NormalizerScans, WhiteSpaceIsWhatThePatternsCallWhiteSpace) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    ASSERT_EQ(normalizer::isWhiteSpace(c), text::isWhitespace(c)) << static_cast<uint32_t>(c);
  }
}

TEST(NormalizerPrechecks, SayNoOnlyWhereThePatternFindsNothing) {
  const std::vector<std::string> pauses = {"，", " ", "、", "\n", "\xFF"};
  auto with = [&](std::vector<std::string> pieces) {
    pieces.insert(pieces.end(), pauses.begin(), pauses.end());
    return pieces;
  };
  const struct {
    const char* name;
    normalizer::Rule::Precheck may;
    std::string pattern;
    std::vector<std::string> pieces;
    size_t maxPieces;
  } rows[] = {
      {"quantity correction", normalizer::mayCorrectQuantity,
       "((?:(?<![零一二三四五六七八九十两百千万0-9])[零一二三四五六七八九十两百千万0-9]++(?:[:：][0-9]{1,2})?"
       "\\s*(?:点半?|"
       "点|分钟|分|小时|块|元|毫秒|秒|天|号|日|月|年|个|条|次|人|页|%|％)?))([，,、\\s]*(?:不对|说错了|不是(?"
       "=\\s*(?:"
       "[，,、]|应该是|是|改成)))[，,、\\s]*(?:应该是|是|改成)?[，,、\\s]*)((?:(?<!["
       "零一二三四五六七八九十两百千万0-9])["
       "零一二三四五六七八九十两百千万0-9]++(?:[:：][0-9]{1,2})?\\s*(?:点半?|点|分钟|分|小时|块|元|毫秒|秒|"
       "天|号|日|月|"
       "年|个|条|次|人|页|%|％)?))",
       with({"三", "5", "点", "小时", "不对", "不是", "说错了", "是", "应该是", "改成", "a"}), 4},
      {"weekday correction", normalizer::mayCorrectWeekday,
       "^(.{0,80}?)((?:周|星期|礼拜)[一二三四五六日天])([，,、\\s]*(?:不对|说错了|不是(?=\\s*(?:[，,、]|"
       "应该是|是|改成)))"
       "[，,、\\s]*(?:应该是|是|改成)?[，,、\\s]*)((?:周|星期|礼拜)[一二三四五六日天])(.*)$",
       with({"周二", "星期三", "礼拜", "天", "不对", "不是", "是", "改成", "a"}), 4},
      {"marker before a restatement", normalizer::mayJoinRestatement,
       "(?<=\\S)[，,、\\s](?:不对|说错了|我说错了)[，,、\\s]*(?=(?:它|这个|那个|我|你|我们|应该|千万|不能|"
       "不是|只是|"
       "其实|就是说|就是))",
       with({"不对", "我说错了", "我们", "这个", "就是说", "是", "a"}), 4},
      {"mark run with a comma", normalizer::mayHaveMarkRunWithComma,
       "[，。！？；：、]*[，、][，。！？；：、]*([，。！？；：、])", with({"。", "、", "？", "a"}), 4},
      {"blank after a mark", normalizer::mayHaveBlankAfterMark, "([，。！？；：])[^\\S\\n]+",
       with({"。", "\u3000", "\t", "：", "a"}), 4},
      {"letter after a mark", normalizer::mayHaveLetterAfterMark, "([，。！？；：、])([A-Za-z])",
       with({"。", "a", "Z", "1", "中"}), 4},
      {"blank before a mark", normalizer::mayHaveBlankBeforeMark, "[ \\t]+([，。！？；：、])",
       with({"\t", "。", "、", "a", "\u3000"}), 4},
      {"blank before a sentence mark", normalizer::mayHaveBlankBeforeSentenceMark,
       "\\s+((?:[，。！？；：]|[,.!?;:](?![-A-Za-z0-9_./~\\\\])))",
       with({"\t", "\u3000", "\u00a0", "。", ".", "!", "a", "\r"}), 4},
      {"digit after a sentence end", normalizer::mayHaveDigitAfterSentenceEnd,
       "([。！？])\\s*(\\d+\\.)(?!\\d)", with({"。", "！", "1", ".", "\u0663", "a"}), 4},
      {"full stop after a sentence end", normalizer::mayHaveFullStopAfterSentenceEnd, "([。！？])\\s*。",
       with({"。", "？", "\u3000", "a"}), 4},
      {"decimal full stop", normalizer::mayHaveDecimalFullStop,
       "(?<![0-9.])(\\d{1,2})。(\\d{1,2})(?![0-9]|\\s*[人个次天位名条件家台张])",
       with({"。", "3", "12", "\u0663", "人", "a"}), 4},
      {"number before 块", normalizer::mayHaveNumberBefore<"块">, "(\\d+)\\s*块",
       with({"块", "3", "\u0663", "a"}), 4},
      {"time range", normalizer::mayHaveTimeRange, "(\\d{1,2}:\\d{2})\\s*到\\s*(\\d{1,2}:\\d{2})",
       with({"到", "3:30", "10:00", "3", ":"}), 4},
      {"number, point and comma", normalizer::mayHaveNumberPointComma, "(\\d+)\\.\\s*[，,]\\s*",
       with({"3", ".", ",", "\u0663", "a"}), 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    size_t skipped = 0;
    forEachText(row.pieces, row.maxPieces, [&](const std::string& text) {
      if (row.may(text)) return;
      ++skipped;
      ASSERT_FALSE(text::regexMatches(text, row.pattern)) << text;
    });
    EXPECT_GT(skipped, 0u);  // it rules something out
  }
}

// The weekday correction looks for the first weekday within the first 80 characters of the first line.
TEST(NormalizerPrechecks, TheWeekdayCorrectionLooksAsFarAsItsPattern) {
  for (size_t prefix : {79, 80, 81}) {
    for (const std::string lead : {"x", "中", "😀"}) {
      std::string text;
      for (size_t i = 0; i < prefix; ++i) text += lead;
      text += "周二，不对，是周三";
      EXPECT_EQ(normalizer::mayCorrectWeekday(text), prefix <= 80) << text;
      EXPECT_EQ(text::regexMatches(text, "^(.{0,80}?)((?:周|星期|礼拜)[一二三四五六日天])[，,、\\s]*不对"),
                prefix <= 80);
    }
  }
  EXPECT_FALSE(normalizer::mayCorrectWeekday("好\n周二，不对，是周三"));
  EXPECT_FALSE(normalizer::mayCorrectWeekday("好\u2028周二，不对，是周三"));
  EXPECT_TRUE(normalizer::mayCorrectWeekday("周二 不对 应该是 周三"));
}

}  // namespace
}  // namespace tavik
