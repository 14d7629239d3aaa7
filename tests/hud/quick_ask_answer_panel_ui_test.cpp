// The Quick Ask answer panel: its states (rendered to PNG under build/screenshots for people to look at),
// the progress timer in virtual time, the streaming preview, copying on the simulated pasteboard, links on
// the simulated workspace, the follow-up context, and a failed answer that keeps "追问" disabled.
#include "hud/quick_ask_answer_panel.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "hud/hud_fixture.h"

namespace tavik {
namespace {

constexpr uint64_t kCommand = 0x100000;
constexpr uint64_t kShift = 0x20000;

QuickAskSearchResult source(std::string title, std::string url, std::string site) {
  QuickAskSearchResult value;
  value.title = std::move(title);
  value.url = std::move(url);
  value.source = std::move(site);
  return value;
}

platform::AppKitEvent key(uint64_t flags, std::string characters) {
  platform::AppKitEvent event;
  event.type = platform::eventtype::keyDown;
  event.modifierFlags = flags;
  event.characters = std::move(characters);
  return event;
}

class QuickAskAnswerPanelTest : public HudTest {
 protected:
  void SetUp() override { mac.screens().attach({0, 0, 1440, 900}, platform::Rect{0, 0, 1440, 875}); }

  std::string shown() const { return panel_->answerTextView.string(); }
  bool copyEnabled() const { return panel_->copyButton->isEnabled(); }
  bool followUpEnabled() const { return panel_->followUpButton->isEnabled(); }
  // Lets the fade-in finish (shorter than a progress tick), then saves the card.
  void png(const char* name) {
    sim::runFor(0.2);
    EXPECT_FALSE(testing::saveOffscreenPng(*panel_, name).empty()) << name;
  }
  void showAnswer(std::function<void()> followUp = [] {}) {
    panel_->showFinalAnswer("明天北京天气怎么样", "明天北京晴，最高 12 度。\n\n来源：\n1. 模型自己写的来源",
                            sources_, std::move(followUp), std::nullopt);
  }

  std::vector<QuickAskSearchResult> sources_ = {
      source("北京天气预报", "https://www.weather.example/beijing", "www.weather.example"),
      source("", "https://news.example/today", ""),
      source("重复", "https://WWW.weather.example/beijing", "")};
  std::unique_ptr<QuickAskAnswerPanel> panel_ = std::make_unique<QuickAskAnswerPanel>();
};

TEST_F(QuickAskAnswerPanelTest, BuiltCentredWithItsLayout) {
  QuickAskAnswerPanel panel;
  EXPECT_EQ(panel.frame(), (platform::Rect{440, 247.5, 560, 380}));
  EXPECT_EQ(panel.level(), hudWindowLevel());
  EXPECT_EQ(panel.collectionBehavior(), kHudCollectionBehaviorB);
  EXPECT_TRUE(panel.canBecomeKeyWindow());
  EXPECT_FALSE(panel.canBecomeMainWindow());
  EXPECT_EQ(panel.titleLabel.text, "AI 问答");
  EXPECT_EQ(panel.answerTitleLabel.text, "回答");
  EXPECT_EQ(panel.closeButton->geometry(), QRect(510, 16, 34, 34));
  EXPECT_EQ(panel.followUpButton->geometry(), QRect(460, 326, 76, 34));
  EXPECT_EQ(panel.copyButton->geometry(), QRect(374, 326, 76, 34));
  EXPECT_EQ(panel.accent.frame, QRectF(24, 24, 4, 24));
  EXPECT_EQ(panel.questionLabel.frame.left(), 24);
  EXPECT_EQ(panel.questionLabel.frame.width(), 512);
  EXPECT_EQ(panel.scrollView.frame.bottom(), 326 - 18);
  EXPECT_EQ(panel.copyButton->title(), "复制");
  EXPECT_EQ(panel.followUpButton->title(), "追问");
  EXPECT_FALSE(panel.isVisible());
}

TEST_F(QuickAskAnswerPanelTest, PendingStepsCycleWithTheTimer) {
  panel_->showPending(std::nullopt);
  EXPECT_TRUE(panel_->isVisible());
  EXPECT_EQ(panel_->questionLabel.text, "问题：正在理解问题.");
  EXPECT_EQ(shown(), "正在理解问题.");
  EXPECT_EQ(panel_->answerTitleLabel.text, "回答（生成中）");
  EXPECT_FALSE(copyEnabled());
  EXPECT_FALSE(followUpEnabled());
  EXPECT_EQ(panel_->copyButton->alpha, 0.45);
  png("quick_ask_pending");

  // Ticks every 0.45 s: each step with one, two and three dots, the last one kept.
  const std::vector<std::string> expected = {
      "正在理解问题..",          "正在理解问题...",     "正在判断是否需要联网.", "正在判断是否需要联网..",
      "正在判断是否需要联网...", "正在搜索或整理答案.", "正在搜索或整理答案..",  "正在搜索或整理答案...",
      "正在整理回答.",           "正在整理回答..",      "正在整理回答...",       "正在整理回答."};
  for (size_t tick = 0; tick < expected.size(); ++tick) {
    sim::runFor(0.45);
    EXPECT_EQ(shown(), expected[tick]) << "tick " << tick + 1;
  }
  EXPECT_EQ(panel_->questionLabel.text, "问题：正在理解问题.");
  EXPECT_EQ(panel_->pendingStep, 12);
}

TEST_F(QuickAskAnswerPanelTest, StatusStepsThenTheStreamingAnswer) {
  panel_->showPending(std::nullopt);
  panel_->showPreviewQuestion("北京 明天");
  panel_->updateStreamStatus("正在联网搜索\n找到 3 个结果\n");
  EXPECT_EQ(shown(), "正在联网搜索.");
  sim::runFor(0.45 * 3);
  EXPECT_EQ(shown(), "正在联网搜索.\n找到 3 个结果");
  EXPECT_EQ(panel_->questionLabel.text, "问题：北京 明天");

  panel_->updateStreamingAnswer("   ");  // blank: the steps go on
  EXPECT_TRUE(panel_->pendingTimer);
  panel_->updateStreamingAnswer(" 明天北京晴 ");
  EXPECT_TRUE(panel_->hasStreamingAnswer);
  EXPECT_FALSE(panel_->pendingTimer);
  EXPECT_EQ(shown(), "明天北京晴");
  EXPECT_EQ(panel_->answerTextView.attributedText().runs.at(0).style, QuickAskTextStyle::dimmedBody);
  panel_->updateStreamStatus("正在整理");  // after a partial answer: ignored
  EXPECT_EQ(shown(), "明天北京晴");
  EXPECT_FALSE(copyEnabled());
  png("quick_ask_streaming");
}

TEST_F(QuickAskAnswerPanelTest, FinalAnswerWithSourcesAndLinks) {
  int followUps = 0;
  panel_->showPending(std::nullopt);
  showAnswer([&] { ++followUps; });
  EXPECT_FALSE(panel_->pendingTimer);
  EXPECT_EQ(panel_->questionLabel.text, "问题：明天北京天气怎么样");
  EXPECT_EQ(panel_->answerTitleLabel.text, "回答");
  EXPECT_TRUE(copyEnabled());
  EXPECT_TRUE(followUpEnabled());
  EXPECT_EQ(panel_->followUpButton->alpha, 1.0);
  EXPECT_EQ(panel_->answer,
            "明天北京晴，最高 12 度。\n\n来源：\n1. 北京天气预报（weather.example）\n2. "
            "news.example（news.example）");
  EXPECT_EQ(panel_->copyText, panel_->answer);
  png("quick_ask_final");

  // A click on a source title opens it; a click elsewhere is not handled.
  const std::string text = shown();
  const size_t title = text::utf16Length(text.substr(0, text.find("北京天气预报")));
  EXPECT_EQ(panel_->answerTextView.linkAt(title), "https://www.weather.example/beijing");
  EXPECT_TRUE(panel_->answerTextView.clickCharacter(title));
  EXPECT_FALSE(panel_->answerTextView.clickCharacter(0));
  ASSERT_EQ(mac.workspace().openedURLs().size(), 1u);
  EXPECT_EQ(mac.workspace().openedURLs()[0].url, "https://www.weather.example/beijing");

  panel_->followUpButton->click();
  EXPECT_EQ(followUps, 1);
  EXPECT_EQ(panel_->followUpContext(),
            "【AI 问答上一轮】\n用户问题：明天北京天气怎么样\n回答：" + panel_->answer);
}

TEST_F(QuickAskAnswerPanelTest, AFailedAnswerKeepsFollowUpDisabled) {
  int followUps = 0;
  showAnswer([&] { ++followUps; });
  panel_->showFinalMessage("没有拿到有效回答，请再问一次。", std::nullopt);
  EXPECT_TRUE(panel_->isFailedAnswer);
  EXPECT_EQ(shown(), "没有拿到有效回答，请再问一次。");
  EXPECT_TRUE(copyEnabled());
  EXPECT_FALSE(followUpEnabled());
  EXPECT_EQ(panel_->followUpButton->alpha, 0.45);
  panel_->followUpButton->click();
  panel_->followUpPressed();
  EXPECT_EQ(followUps, 0);
  png("quick_ask_error");

  // A final render without any answer: both buttons off, the dimmed message.
  panel_->displayedQuestion.clear();
  panel_->render("", "  ", {}, false);
  EXPECT_EQ(panel_->questionLabel.text, "问题：已理解这次语音问题");
  EXPECT_EQ(panel_->answerTitleLabel.text, "回答（未生成）");
  EXPECT_EQ(panel_->answerTextView.attributedText().runs.at(0).style, QuickAskTextStyle::dimmedBody);
  EXPECT_FALSE(copyEnabled());
  EXPECT_FALSE(followUpEnabled());
  // The next answer enables the follow-up again.
  showAnswer();
  EXPECT_FALSE(panel_->isFailedAnswer);
  EXPECT_TRUE(followUpEnabled());
}

TEST_F(QuickAskAnswerPanelTest, CopyTakesTheSelectionOrTheWholeAnswer) {
  showAnswer();
  mac.pasteboard().setRefusesOwnWrites(true);
  panel_->copyPressed();
  EXPECT_EQ(panel_->copyButton->title(), "复制失败") << "a refused write is no copy";
  mac.pasteboard().setRefusesOwnWrites(false);
  panel_->copyPressed();
  EXPECT_EQ(mac.pasteboard().currentString(), panel_->answer);
  EXPECT_EQ(panel_->copyButton->title(), "已复制");

  // Select " 北京晴，" (with a blank): the trimmed selection is copied, also after the caret moves.
  const size_t start = text::utf16Length("明天");
  panel_->answerTextView.setSelectedRange(start, 4);
  panel_->answerTextView.setSelectedRange(start + 1, 0);
  panel_->copyPressed();
  EXPECT_EQ(mac.pasteboard().currentString(), "北京晴，");

  // Command-C copies the selection (Shift may be held) and never the whole answer.
  mac.pasteboard().copyStringAsApp("别人的", "com.apple.Notes");
  EXPECT_TRUE(panel_->performKeyEquivalent(key(kCommand | kShift, "C")));
  EXPECT_EQ(mac.pasteboard().currentString(), "北京晴，");
  EXPECT_FALSE(panel_->performKeyEquivalent(key(0, "c")));
  showAnswer();  // a render forgets the selection and restores "复制"
  EXPECT_EQ(panel_->copyButton->title(), "复制");
  mac.pasteboard().copyStringAsApp("别人的", "com.apple.Notes");
  EXPECT_FALSE(panel_->performKeyEquivalent(key(kCommand, "c")));
  EXPECT_EQ(mac.pasteboard().currentString(), "别人的");
}

TEST_F(QuickAskAnswerPanelTest, FollowUpContextLines) {
  EXPECT_EQ(panel_->followUpContext(), "");
  panel_->render("", "只有回答", {}, false);
  EXPECT_EQ(panel_->followUpContext(), "【AI 问答上一轮】\n回答：只有回答");
  panel_->render("第一行\n第二行", "", {}, false);
  EXPECT_EQ(panel_->displayedQuestion, "第一行 第二行");
  EXPECT_EQ(panel_->followUpContext(), "【AI 问答上一轮】\n用户问题：第一行 第二行");
}

TEST_F(QuickAskAnswerPanelTest, ListeningKeepsTheQuestionAndClosingStopsTheDots) {
  showAnswer();
  bool closed = false;
  panel_->onClose = [&] { closed = true; };
  panel_->showListeningForFollowUp(std::nullopt);
  EXPECT_EQ(panel_->questionLabel.text, "问题：明天北京天气怎么样");
  EXPECT_EQ(shown(), "正在听你追问.");
  sim::runFor(0.45 * 5);
  EXPECT_EQ(shown(), "正在听你追问...");
  panel_->closePressed();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(panel_->pendingTimer);
  sim::runFor(0.2);
  EXPECT_FALSE(panel_->isVisible());
  EXPECT_EQ(panel_->alphaValue(), 1);
  panel_->present(std::nullopt);
  EXPECT_EQ(shown(), "正在听你追问...");  // the last rendered content
}

TEST_F(QuickAskAnswerPanelTest, PresentCentresOnTheGivenScreenAndFadesIn) {
  const platform::ScreenID second = mac.screens().attach({1440, 0, 1920, 1080});
  std::optional<platform::Screen> screen;
  for (const platform::Screen& candidate : platform::screens()) {
    if (candidate.id == second) screen = candidate;
  }
  ASSERT_TRUE(screen);
  panel_->present(screen);
  EXPECT_EQ(panel_->frame(), (platform::Rect{1440 + 960 - 280, 540 - 190, 560, 380}));
  EXPECT_EQ(panel_->alphaValue(), 0);
  sim::runFor(0.16);
  EXPECT_EQ(panel_->alphaValue(), 1);
}

TEST_F(QuickAskAnswerPanelTest, AShortAnswerFillsTheVisibleArea) {
  showAnswer();
  panel_->render("", "短", {}, false);
  EXPECT_EQ(panel_->answerTextView.frame.height(), panel_->scrollView.frame.height());
  EXPECT_GE(panel_->answerTextView.frame.width(), 120);
  std::string longAnswer;
  for (int i = 0; i < 60; ++i) longAnswer += "这是一段很长的回答。";
  panel_->render("", longAnswer, {}, false);
  EXPECT_GT(panel_->answerTextView.frame.height(), panel_->scrollView.frame.height());
}

}  // namespace
}  // namespace tavik
