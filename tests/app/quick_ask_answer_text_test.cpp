#include "app/quick_ask_answer_text.h"

#include <gtest/gtest.h>

#include "support/sim_mac.h"

namespace tavik {
namespace {

QuickAskSearchResult result(std::optional<std::string> title, std::optional<std::string> url,
                            std::optional<std::string> source = std::nullopt) {
  QuickAskSearchResult r;
  r.title = std::move(title);
  r.url = std::move(url);
  r.source = std::move(source);
  return r;
}

TEST(QuickAskAnswerTextTest, StatusTextReplacesTrailingDotsAndClampsTheCount) {
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"正在理解问题", 0, "正在理解问题."},
      {"正在理解问题", 2, "正在理解问题.."},
      {"正在理解问题", 5, "正在理解问题..."},
      {" 正在搜索… ", 1, "正在搜索."},
      {"正在搜索...", 3, "正在搜索..."},
      {"正在搜索...\n找到 3 个网页\n", 2, "正在搜索..\n找到 3 个网页"},
      {"...", 1, "."},
  };
  for (const auto& [status, dots, expected] : cases) {
    EXPECT_EQ(quickAskStatusText(status, dots), expected) << status << " " << dots;
  }
}

TEST(QuickAskAnswerTextTest, StatusStepsGrowLineByLineUpToFourLines) {
  EXPECT_EQ(quickAskStatusSteps(" \n  \n"), std::vector<std::string>{" \n  \n"});
  EXPECT_EQ(quickAskStatusSteps("正在搜索"), std::vector<std::string>{"正在搜索"});
  EXPECT_EQ(quickAskStatusSteps("一\n\n 二 \n三"), (std::vector<std::string>{"一", "一\n二", "一\n二\n三"}));
  const std::vector<std::string> six = quickAskStatusSteps("1\n2\n3\n4\n5\n6");
  EXPECT_EQ(six, (std::vector<std::string>{"1", "1\n2", "1\n2\n3", "1\n2\n3\n4"}));
}

TEST(QuickAskAnswerTextTest, SourcesSectionIsStrippedOnlyAfterALineBreak) {
  EXPECT_EQ(stripQuickAskSourcesSection("回答正文。\n\n来源：\n1. 某站\n2. 另一站\n"), "回答正文。");
  EXPECT_EQ(stripQuickAskSourcesSection("回答\n  来源: [1] x"), "回答");
  EXPECT_EQ(stripQuickAskSourcesSection("来源：官方文档说明如下"), "来源：官方文档说明如下");
  EXPECT_EQ(stripQuickAskSourcesSection("  只有回答  "), "只有回答");
  EXPECT_EQ(stripQuickAskSourcesSection("资料来源不明\n结论"), "资料来源不明\n结论");
}

TEST(QuickAskAnswerTextTest, UniqueSourcesByUrlOrTitleIgnoringCase) {
  const std::vector<QuickAskSearchResult> sources = {
      result("A", "https://Example.com/a"),
      result("A again", " https://example.com/A "),  // same URL, other case and spaces
      result(" ", " "),                              // neither: skipped
      result("Title only", std::nullopt),
      result("TITLE ONLY", ""),  // no URL: keyed by title
      result("B", "https://b.example/"),
  };
  const std::vector<QuickAskSearchResult> unique = uniqueQuickAskSources(sources);
  ASSERT_EQ(unique.size(), 3u);
  EXPECT_EQ(unique[0], sources[0]);
  EXPECT_EQ(unique[1], sources[3]);
  EXPECT_EQ(unique[2], sources[5]);

  std::vector<QuickAskSearchResult> seven;
  for (int i = 0; i < 7; ++i) seven.push_back(result("t", "https://s" + std::to_string(i) + ".example/"));
  EXPECT_EQ(uniqueQuickAskSources(seven).size(), 5u);
}

TEST(QuickAskAnswerTextTest, SourceTitleAndSite) {
  struct Case {
    QuickAskSearchResult source;
    std::string title;
    std::string site;
  };
  const std::vector<Case> cases = {
      {result(" 标题 ", "https://www.example.com/x", " www.站点.cn "), "标题", "站点.cn"},
      {result("", "https://www.example.com/x", "Example"), "Example", "Example"},
      {result(std::nullopt, "https://www.news.www.example.com/x"), "news.example.com", "news.example.com"},
      {result("", "not a url"), "来源", ""},
      {result(std::nullopt, "mailto:a@b.c"), "来源", ""},
      {result(std::nullopt, std::nullopt), "来源", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quickAskSourceTitle(c.source), c.title);
    EXPECT_EQ(quickAskSourceSite(c.source), c.site);
  }
}

TEST(QuickAskAnswerTextTest, CopyTextNumbersSourcesWithTheirSites) {
  const std::vector<QuickAskSearchResult> sources = {
      result("", "not a url"),
      result("文档", "https://www.example.com/doc", "Example"),
  };
  EXPECT_EQ(quickAskCopyText("  答案  ", sources), "答案\n\n来源：\n1. 来源\n2. 文档（Example）");
  EXPECT_EQ(quickAskCopyText(" \n", sources), "来源：\n1. 来源\n2. 文档（Example）");
  EXPECT_EQ(quickAskCopyText(" 答案 ", {}), "答案");
}

TEST(QuickAskAnswerTextTest, AttributedAnswerWithoutSourcesIsTheBodyAlone) {
  const QuickAskAttributedText plain = quickAskAttributedAnswer("答案", {}, false);
  ASSERT_EQ(plain.runs.size(), 1u);
  EXPECT_EQ(plain.runs[0], (QuickAskTextRun{"答案", QuickAskTextStyle::body, std::nullopt}));
  EXPECT_EQ(quickAskAttributedAnswer("答案", {}, true).runs[0].style, QuickAskTextStyle::dimmedBody);
}

TEST(QuickAskAnswerTextTest, AttributedAnswerLinksOnlyWebSourceTitles) {
  const std::vector<QuickAskSearchResult> sources = {
      result("官方", " https://www.example.com/a ", "Example"),
      result("坏链接", "not a url"),
      result("本地文件", "file:///etc/passwd"),
      result("脚本", "javascript:alert(1)"),
  };
  const QuickAskAttributedText answer = quickAskAttributedAnswer("答案", sources, true);
  EXPECT_EQ(answer.string(), "答案\n\n来源\n1. 官方  Example\n2. 坏链接\n3. 本地文件\n4. 脚本\n");
  std::vector<QuickAskTextRun> titles;
  for (const QuickAskTextRun& run : answer.runs) {
    if (run.style == QuickAskTextStyle::sourceTitle) {
      titles.push_back(run);
    } else {
      EXPECT_FALSE(run.link) << run.text;
    }
  }
  ASSERT_EQ(titles.size(), 4u);
  EXPECT_EQ(titles[0].text, "官方");
  EXPECT_EQ(titles[0].link, "https://www.example.com/a");
  EXPECT_EQ(titles[1].link, std::nullopt);
  EXPECT_EQ(titles[2].link, std::nullopt);
  EXPECT_EQ(titles[3].link, std::nullopt);
  // The line break after each source takes the body style, dimmed with the answer.
  EXPECT_EQ(answer.runs.back(), (QuickAskTextRun{"\n", QuickAskTextStyle::dimmedBody, std::nullopt}));
  EXPECT_EQ(answer.runs[1], (QuickAskTextRun{"\n\n来源\n", QuickAskTextStyle::sourcesHeading, std::nullopt}));
  EXPECT_EQ(answer.runs[2], (QuickAskTextRun{"1. ", QuickAskTextStyle::sourceNumber, std::nullopt}));
  EXPECT_EQ(answer.runs[4], (QuickAskTextRun{"  Example", QuickAskTextStyle::sourceSite, std::nullopt}));
}

TEST(QuickAskAnswerTextTest, TextStyles) {
  using A = QuickAskTextAttributes;
  EXPECT_EQ(quickAskTextAttributes(QuickAskTextStyle::body),
            (A{14.5, A::Weight::regular, A::Colour::white, 1, false, 4, 4}));
  EXPECT_EQ(quickAskTextAttributes(QuickAskTextStyle::dimmedBody).alpha, 0.62);
  EXPECT_EQ(quickAskTextAttributes(QuickAskTextStyle::sourcesHeading),
            (A{12.5, A::Weight::semibold, A::Colour::white, 0.74, false, 2, 4}));
  EXPECT_EQ(quickAskTextAttributes(QuickAskTextStyle::sourceNumber).alpha, 0.58);
  EXPECT_EQ(quickAskTextAttributes(QuickAskTextStyle::sourceTitle),
            (A{12.5, A::Weight::medium, A::Colour::systemBlue, 1, true, 2, 4}));
  EXPECT_EQ(quickAskTextAttributes(QuickAskTextStyle::sourceSite),
            (A{12, A::Weight::regular, A::Colour::white, 0.52, false, 2, 4}));
}

class QuickAskLinkTest : public testing::SimMacTest {};

TEST_F(QuickAskLinkTest, OpenLinkOpensOnlyWebLinks) {
  using Kind = QuickAskLinkValue::Kind;
  struct Case {
    QuickAskLinkValue value;
    bool handled;
    bool opened;
  };
  const std::vector<Case> cases = {
      {{Kind::url, "https://example.com/a"}, true, true},
      {{Kind::string, "http://example.com/b"}, true, true},
      // Other schemes are never opened; the click is consumed so the view does not open them either.
      {{Kind::url, "file:///etc/passwd"}, true, false},
      {{Kind::string, "javascript:alert(1)"}, true, false},
      {{Kind::string, "x-apple.systempreferences:com.apple.preference.security"}, true, false},
      // A string that parses as a URL without a scheme is handled too, and opened nowhere.
      {{Kind::string, "plain"}, true, false},
      // Not a URL at all: left to the text view.
      {{Kind::string, "not a url"}, false, false},
      {{Kind::other, "https://example.com/"}, false, false},
  };
  size_t expectedOpened = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(openQuickAskLink(c.value), c.handled) << c.value.text;
    if (c.opened) ++expectedOpened;
    ASSERT_EQ(mac.workspace().openedURLs().size(), expectedOpened) << c.value.text;
    if (c.opened) {
      EXPECT_EQ(mac.workspace().openedURLs().back().url, c.value.text);
    }
  }
}

// A refused web link still counts as handled: the text view must not try to open it by its own means.
TEST_F(QuickAskLinkTest, OpenLinkRefusedByTheWorkspaceIsStillHandled) {
  mac.workspace().setOpenFails(true);
  EXPECT_TRUE(openQuickAskLink({QuickAskLinkValue::Kind::url, "https://example.com/"}));
  ASSERT_EQ(mac.workspace().openedURLs().size(), 1u);
  EXPECT_FALSE(mac.workspace().openedURLs()[0].opened);
}

}  // namespace
}  // namespace tavik
