// The local normalisation pipeline: light cleaning, line whitespace, the full pipeline, draft merge and the
// comparison key.
#include "refine/text_normalizer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "refine/normalizer_cases.h"
#include "refine/normalizer_rules.h"

namespace tavik {
namespace {

using testing::expectEach;

TEST(CleanTranscript, MakesOneTidyLine) {
  expectEach(TextNormalizer::cleanTranscript, {
                                                  {"  你好\n世界  ", "你好 世界"},
                                                  {"好的 。", "好的。"},
                                                  {"你好， 世界", "你好，世界"},
                                                  {"a \t\n b", "a b"},
                                                  {"好的。。你说，，", "好的。你说，"},
                                                  {"你好。你好。再见？", "你好。再见？"},
                                                  {"导出 json l 文件", "导出 JSONL 文件"},
                                                  {" \n\t ", ""},
                                                  {"", ""},
                                              });
}

TEST(CleanTranscript, ADoubledUtteranceKeepsItsSpaces) {
  EXPECT_EQ(TextNormalizer::cleanTranscript("hello world hello world"), "hello world");
  EXPECT_EQ(TextNormalizer::cleanTranscript("我们开会\n我们开会"), "我们开会");
}

// The colon before a first item is put in by hand where a pattern used to; it has to give what the pattern's
// pass gives on every text: at the start, after a line break or either colon, items back to back (the
// character before the second is the first's blank, which its match took), characters of several bytes,
// and ill-formed bytes (which the pattern's pass replaces wherever it matches).
TEST(ColonBeforeFirstItem, GivesWhatThePatternGives) {
  const std::string texts[] = {
      "有两个问题\n1. 甲\n2. 乙",
      "\n1. 开头",
      "a\n1. b\n1. c",
      "a\n\n1. b",
      "主要有：\n1. 甲",
      "items:\n1. x",
      "x\n1. \n1. \n1. y",
      "😀\n1. 甲",
      "没有列表",
      "1. 第一项\n2. 第二项",
      "a\r\n1. b",
      "\xFF坏\n1. 甲",
      "\xE4\xB8\n1. x",
      "",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(normalizer::colonBeforeFirstItem(text),
              text::regexReplaceAll(text, "([^\\n：:])\\n1\\. ", "$1：\n1. "))
        << text;
  }
}

// The pass that puts a comma before a connective is skipped where no connective follows a Han character and
// blanks: that answer may be yes where the pattern finds nothing, never no where it finds something.
TEST(MayFollowBlankAfterHan, NeverSkipsAConnectiveTheCommaPatternWouldFind) {
  constexpr std::string_view kWords = "不要|也不要|然后";
  constexpr std::string_view kPattern = "(\\p{Han})[^\\S\\n]+(不要|也不要|然后)";
  const struct {
    std::string text;
    bool mayFollow;
  } rows[] = {
      {"好的 然后走", true},      {"好的\t然后走", true},   {"好的\u3000然后走", true},
      {"好的\u00a0然后走", true}, {"好的 也不要走", true},  {"好的\r然后走", true},
      {"好的\n然后走", false},    {"好的然后走 了", false}, {"然后走", false},
      {"cd ../src 然后", false},  {"。 然后", false},       {"好的。然后", false},
      {"好的 \n 然后", false},    {"好的\xFF 然后", true},  {"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(normalizer::mayFollowBlankAfterHan(row.text, kWords), row.mayFollow) << row.text;
    if (!row.mayFollow) {
      EXPECT_EQ(text::regexReplaceAll(row.text, kPattern, "$1，$2"), row.text) << row.text;
    }
  }
}

TEST(NormalizeLineWhitespace, NormalisesLineEndsAndTrimsEachLine) {
  expectEach(TextNormalizer::normalizeLineWhitespace, {
                                                          {"  a\t b \r\n\r\n c ", "a  b\n\nc"},
                                                          {"a\rb", "a\nb"},
                                                          {"\n\n  只有一行  \n", "只有一行"},
                                                          {"   ", ""},
                                                      });
}

TEST(SpokenTimeTable, ConvertsWholeNumeralsOnly) {
  expectEach(TextNormalizer::applySpokenTimeTable,
             {
                 {"下午三点半开会", "下午3:30开会"},
                 {"四点二十出发", "4:20出发"},
                 {"十点见", "10:00见"},
                 {"十一点见", "11:00见"},
                 {"一千二百块", "1200块"},
                 {"一千两百", "1200"},
                 {"两千块", "2000块"},
                 {"二千人", "2000人"},
                 // Pieces of longer numerals or time expressions stay as spoken.
                 {"二十点以后", "二十点以后"},
                 {"十三点半", "十三点半"},
                 {"二十一点", "二十一点"},
                 {"两千五百", "两千五百"},
                 {"一万两千", "一万两千"},
                 {"四点二十五", "四点二十五"},
                 {"四点二十分", "四点二十分"},
                 {"十点半", "十点半"},
                 {"十点钟", "十点钟"},
                 {"第十点", "第十点"},
                 // 十点 is also ten points: a clock time needs a time word before it or after it.
                 {"我有十点经验值", "我有十点经验值"},
                 {"明天十点", "明天10:00"},
                 {"十点之前交给我", "10:00之前交给我"},
                 {"股价涨了四点二十个百分点", "股价涨了四点二十个百分点"},
             });
}

TEST(NormalizeTranscriptLocally, ProcessDescriptionsBecomeNumberedLists) {
  expectEach(
      TextNormalizer::normalizeTranscriptLocally,
      {
          // 最后 takes 4 here; renumbering makes the items consecutive.
          {"流程如下，先登录，然后选择文件，最后点击上传", "流程如下：\n1. 登录\n2. 选择文件\n3. 点击上传"},
          // No second item: the text stays prose.
          {"流程如下，先登录，再上传，最后确认", "流程如下，先登录，再上传，最后确认。"},
      });
}

TEST(NormalizeTranscriptLocally, OrdinalAdverbsBecomeNumberedLists) {
  expectEach(TextNormalizer::normalizeTranscriptLocally,
             {
                 {"首先登录，其次上传，最后确认", "1. 登录\n2. 上传\n3. 确认"},
                 {"我们的计划首先登录，其次上传，然后审核，最后确认",
                  "我们的计划：\n1. 登录\n2. 上传\n3. 审核\n4. 确认"},
                 {"首先打开页面，最后保存", "1. 打开页面\n2. 保存"},
                 {"首先我们要把需求确认清楚", "首先我们要把需求确认清楚。"},  // a single marker stays prose
                 {"首先和最后有什么区别", "首先和最后有什么区别。"},          // a comparison of the words
             });
}

TEST(NormalizeTranscriptLocally, OrdinalsWithDiBecomeNumberedLists) {
  expectEach(TextNormalizer::normalizeTranscriptLocally,
             {
                 {"第一步打开设置页面，第二步选择账号安全", "1. 打开设置页面\n2. 选择账号安全"},
                 {"需求主要有第一个登录，第二个支付", "需求主要有：\n1. 登录\n2. 支付"},
                 {"第一步和第二步有什么区别", "第一步和第二步有什么区别。"},
                 // The comma after a lead-in goes with it, not between two colons.
                 {"这个需求我们有两个问题，第一个是性能，第二个是稳定性",
                  "这个需求我们有两个问题：\n1. 是性能\n2. 是稳定性"},
                 {"具体流程，第一步打开设置，第二步选择账号", "具体流程：\n1. 打开设置\n2. 选择账号"},
             });
}

TEST(NormalizeTranscriptLocally, AnOrdinalIsNeverCutOutOfALongerNumeral) {
  // The bare form 第十 must not take 第十一 apart into "10. 一".
  EXPECT_EQ(TextNormalizer::normalizeTranscriptLocally("需求主要有第一个登录，第二个支付，第十一版再做"),
            "需求主要有：\n1. 登录\n2. 支付，第十一版再做");
}

TEST(NormalizeTranscriptLocally, SpacesMixedScriptAndNumbers) {
  expectEach(TextNormalizer::normalizeTranscriptLocally,
             {
                 {"共3个问题", "共3 个问题"},
                 {"2026 年 3 月 5 日", "2026年 3月 5日。"},
                 {"等30 秒", "等30秒"},
                 {"下午三点半到 四点二十", "下午3:30到4:20。"},
                 {"版本3。5已经发布了", "版本3.5 已经发布了。"},
                 {"用Python写，再用Go部署上线", "用 Python 写，再用 Go 部署上线。"},
             });
}

TEST(NormalizeTranscriptLocally, RemovesFillersAndResolvesCorrections) {
  expectEach(TextNormalizer::normalizeTranscriptLocally,
             {
                 {"嗯，我觉得这个方案可以", "我觉得这个方案可以。"},
                 {"下午三点，不对，四点开会讨论", "下午四点开会讨论。"},
                 {"帮我说得客气一点，就说我明天再交", "我明天再交"},
                 {"他是不已经走了", "他是不是已经走了？"},
                 {"你是不会来？", "你是不是会来？"},
                 {"嗯嗯", "嗯嗯"},
                 {"  \n ", ""},
             });
}

TEST(NormalizeTranscriptLocally, TextWithALineBreakKeepsItsRepetitions) {
  EXPECT_EQ(TextNormalizer::normalizeTranscriptLocally("你好。你好。\n再见。"), "你好。你好。\n再见。");
  EXPECT_EQ(TextNormalizer::normalizeTranscriptLocally("你好。你好。再见。"), "你好。再见。");
}

TEST(NormalizeTranscriptLocally, OrdinaryProseChangesOnlyInSpacingAndEndPunctuation) {
  expectEach(
      TextNormalizer::normalizeTranscriptLocally,
      {
          {"我们今天下午用Python写了一个脚本", "我们今天下午用 Python 写了一个脚本。"},
          {"这个bug已经修好了，明天发布新版本", "这个 bug 已经修好了，明天发布新版本。"},
          {"账户余额不足的时候，App会提醒用户充值", "账户余额不足的时候， App 会提醒用户充值。"},
          {"这两个不是一回事，我们下周再讨论", "这两个不是一回事，我们下周再讨论。"},
          {"我们的switches和routers都换成新的了", "我们的 switches 和 routers 都换成新的了。"},
          {"这是不会发生的，大家放心", "这是不会发生的，大家放心。"},
          {"这样是不太好吧？", "这样是不太好吧？"},
          {"晚上十点半我们在会议室见", "晚上十点半我们在会议室见。"},
          {"二十点以后不要打电话", "二十点以后不要打电话。"},
          {"今天的standup主要讨论了API的性能问题", "今天的 standup 主要讨论了 API 的性能问题。"},
          {"我们用iOS 17测试了一下，效果还不错", "我们用 iOS 17 测试了一下，效果还不错。"},
          {"Please review the pull request before Friday", "Please review the pull request before Friday."},
          {"Choose an option from the menu and press OK", "Choose an option from the menu and press OK."},
          {"The waterfall backup job failed again last night.",
           "The waterfall backup job failed again last night."},
          {"他会怎么说呢？", "他会怎么说呢？"},
          {"会议在三点，不是四点，别迟到了", "会议在三点，不是四点，别迟到了。"},
          {"答案不对，应该是三", "答案不对，应该是三。"},
          {"今年收入增长很快。3.5%的用户选择了年付", "今年收入增长很快。3.5%的用户选择了年付。"},
          {"下面是我的三个建议：", "下面是我的三个建议："},
          {"第一段讲背景和目标。\n\n第二段讲具体的做法。", "第一段讲背景和目标。\n\n第二段讲具体的做法。"},
          {"The first part explains the goal.\n\nThe second part explains the plan.",
           "The first part explains the goal.\n\nThe second part explains the plan."},
      });
}

// What a text says: without its white space and without the sentence mark that ends it.
std::string wording(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n') out += c;
  }
  for (std::string_view mark : {"。", "？", "！", ".", "?", "!"}) {
    if (out.size() >= mark.size() && out.compare(out.size() - mark.size(), mark.size(), mark) == 0) {
      out.resize(out.size() - mark.size());
      break;
    }
  }
  return out;
}

TEST(TextNormalizer, OrdinaryDictationKeepsItsWords) {
  // Everyday texts of every kind a user dictates: both the light cleaning and the full pipeline may change
  // their spacing and their end mark, never their words, numbers, paths or punctuation inside.
  const std::vector<std::string> ordinary = {
      // Chat messages.
      "下班顺路买点水果回家",
      "我希望他明天能早点到",
      "这个菜有股怪味儿可能是放坏了",
      "好啊，明天见",
      "天啊，太好了",
      "哈哈哈哈哈哈哈哈",
      "他就是不还钱",
      "你还是不会来？",
      "不是这个意思，我们再想想",
      "不对，我们是后天开会",
      "你猜他怎么说呢，他说不来了",
      "什么？？？",
      "等一下...",
      "周末一起做做运动吧",
      "我有十点经验值",
      "就说我今天不在办公室",
      // Work notes.
      "不准用户删除自己的历史记录",
      "这个方案有两个问题：第一，成本太高。另一个问题：时间太紧",
      "我觉得这个方案整体上还不错，问题是成本太高。结论是我们再等等，先看看市场的反应再决定要不要做",
      "最后的结果还不错，大家都很满意",
      "首先感谢大家的支持，我们最后还是决定把发布延期一周",
      "他就说——因为下雨所以不来了",
      "我们需要压缩上下文，不然请求太长",
      "下班之后看提醒",
      "我们的网关清单：\n1. 路由器\n192.168.1.1 是网关地址",
      "发布计划如下：\n1. 内测\n2.5 版本将在下月发布",
      // Code review comments with paths and identifiers, and dictated code lines.
      "先 cd ../src 然后运行 make",
      "这是一个 .NET 项目",
      "把 src/refine/text_normalizer.cpp 里的 applyRules 改一下",
      "这里用 std::string 就可以了",
      "建议把 user_id 改成 userId，不然和接口对不上",
      "这个函数 getUserName() 返回值可能是空的",
      "int x = 5;",
      "for (int i = 0; i < n; ++i) {",
      "return nullptr;",
      "./run.sh --verbose",
      // IPs, versions, prices, dates and times.
      "服务器地址是 10.0.0.1，端口 8080",
      "我们升级到了 v2.3.1 版本",
      "这个套餐每月 99.9 元",
      "一共100。200人报名",
      "我的密码是12341234",
      "12341234",
      "2024年3月5日上线",
      "明天下午三点 我们 开会 吧",
      "晚上十点半我们在会议室见",
      "凌晨零点30分出发",
      "一百二十四小时以后再看",
      // Narration with ordinals.
      "第一天我们去了长城，第二天去了故宫",
      "第一次见面的时候他很紧张，第二次就好多了",
      "他考了第一名，我考了第二名",
      "第十一天我们终于到了拉萨，大家都很兴奋",
      // Questions.
      "你明天能来吗",
      "我不知道他为什么不来",
      "这是不会发生的吧？",
      // English prose.
      "If the request fails we will fall back to the cache",
      "We need to discuss that road map before Friday",
      "I like to watch cheap movies on the weekend",
      "We switched our ASR provider last month",
      "Please choose an option and switch to the new build",
      "Enter a product name such as Tavik",
  };
  for (const auto& text : ordinary) {
    SCOPED_TRACE(text);
    EXPECT_EQ(wording(TextNormalizer::normalizeTranscriptLocally(text)), wording(text));
    EXPECT_EQ(wording(TextNormalizer::cleanTranscript(text)), wording(text));
  }
}

TEST(NormalizeTranscriptLocally, PunctuationKeepsPathsNamesAndNumbers) {
  expectEach(TextNormalizer::normalizeTranscriptLocally,
             {
                 {"先 cd ../src 然后运行 make", "先 cd ../src 然后运行 make。"},
                 {".NET 项目", ".NET 项目"},
                 {"好的 。", "好的。"},
                 {"一共100。200人报名", "一共100。200 人报名。"},
                 {"int x = 5;", "int x = 5;"},
                 {"我们的网关清单：\n1. 路由器\n192.168.1.1 是网关地址",
                  "我们的网关清单：\n1. 路由器\n192.168.1.1 是网关地址"},
             });
  EXPECT_EQ(TextNormalizer::cleanTranscript("先 cd ../src 然后运行 make"), "先 cd ../src 然后运行 make");
  EXPECT_EQ(TextNormalizer::cleanTranscript("这是一个 .NET 项目 ，好吗 ?"), "这是一个 .NET 项目，好吗?");
}

TEST(MergeIntoExistingDraft, JoinsAtTheLongestOverlap) {
  EXPECT_EQ(TextNormalizer::mergeIntoExistingDraft("我们明天开会讨论方案。", "讨论方案的细节"),
            "我们明天开会讨论方案的细节。");
}

TEST(MergeIntoExistingDraft, ACorrectionLeadInIsResolvedAgainstTheDraft) {
  EXPECT_EQ(TextNormalizer::mergeIntoExistingDraft("会议定在周二", "不对，是周三"), "会议定在周三");
}

TEST(MergeIntoExistingDraft, AReplyStartingWithShiIsNoCorrection) {
  EXPECT_EQ(TextNormalizer::mergeIntoExistingDraft("我们明天上午开会。", "是的，我也会准时到场"),
            "我们明天上午开会。\n\n是的，我也会准时到场。");
}

TEST(MergeIntoExistingDraft, KeepsTheTextThatContainsTheOther) {
  const std::string draft = "今天天气很好。我们去公园吧。";
  EXPECT_EQ(TextNormalizer::mergeIntoExistingDraft(draft, "我们去公园吧"), draft);
  EXPECT_EQ(TextNormalizer::mergeIntoExistingDraft("我们去公园", "今天天气很好，我们去公园吧"),
            "今天天气很好，我们去公园吧。");
  EXPECT_EQ(TextNormalizer::mergeIntoExistingDraft("", "你好"), "你好");
  EXPECT_EQ(TextNormalizer::mergeIntoExistingDraft("你好", " \n "), "你好");
}

TEST(MergeIntoExistingDraft, WithoutAnOverlapTheTextsStayTwoParagraphs) {
  // The blank line between the paragraphs survives the final normalisation.
  EXPECT_EQ(TextNormalizer::mergeIntoExistingDraft("我们明天开会", "开会讨论"), "我们明天开会\n\n开会讨论");
  EXPECT_EQ(TextNormalizer::mergeIntoExistingDraft("第一件事已经做完了。", "接下来要准备周五的演示。"),
            "第一件事已经做完了。\n\n接下来要准备周五的演示。");
}

TEST(NormalizedComparisonKey, KeepsLowerCaseLettersDigitsAndHan) {
  EXPECT_EQ(TextNormalizer::normalizedComparisonKey("Hello, 世界! 123"), "hello世界123");
  EXPECT_EQ(TextNormalizer::normalizedComparisonKey(" 。！ "), "");
}

TEST(TextNormalizer, RunsConcurrently) {
  const std::vector<std::string> inputs = {
      "流程如下，先登录，然后选择文件，最后点击上传",
      "嗯，下午三点，不对，四点开会讨论",
      "我们今天下午用Python写了一个脚本",
      "今天开会先说背景，我们这个季度用户增长放缓了很多。再说问题，主要是新用户的留存太低。最后说建议，下周先"
      "把引导流程改完。",
  };
  std::vector<std::string> expected;
  for (const auto& input : inputs) expected.push_back(TextNormalizer::normalizeTranscriptLocally(input));
  std::vector<std::vector<std::string>> results(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        for (const auto& input : inputs)
          results[t].push_back(TextNormalizer::normalizeTranscriptLocally(input));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    ASSERT_EQ(result.size(), 20 * inputs.size());
    for (size_t i = 0; i < result.size(); ++i) EXPECT_EQ(result[i], expected[i % inputs.size()]);
  }
}

}  // namespace
}  // namespace tavik
