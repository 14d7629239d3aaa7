// The result copy panel: preview rules, the copy button's presence, copying to the pasteboard, the close
// after copying, and a new card shown while an earlier close is pending.
#include "hud/result_copy_panel.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>

#include <memory>
#include <string>
#include <vector>

#include "hud/hud_fixture.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

std::string repeat(const std::string& unit, int count) {
  std::string result;
  for (int i = 0; i < count; ++i) result += unit;
  return result;
}

class ResultCopyPanelTest : public HudTest {
 protected:
  std::unique_ptr<ResultCopyPanel> panel_ = std::make_unique<ResultCopyPanel>();

  bool copyOffered() const { return !panel_->copyButton->isHidden(); }
};

TEST_F(ResultCopyPanelTest, BuiltCentredOnTheMainScreenWithItsFirstTexts) {
  mac.screens().attach({0, 0, 1440, 900}, platform::Rect{0, 0, 1440, 875});
  ResultCopyPanel panel;
  EXPECT_EQ(panel.frame(), (platform::Rect{524, 351.5, 392, 172}));
  EXPECT_EQ(panel.level(), hudWindowLevel());
  EXPECT_EQ(panel.collectionBehavior(), kHudCollectionBehaviorB);
  EXPECT_FALSE(panel.canBecomeKeyWindow());
  EXPECT_EQ(panel.titleLabel.text, "未找到输入框");
  EXPECT_EQ(panel.messageLabel.text, "已生成文本，可复制后手动粘贴。");
  EXPECT_EQ(panel.previewLabel.text, "");
  EXPECT_EQ(panel.copyButton->title(), "复制");
  EXPECT_EQ(panel.text, "");
  // Layout: close button top right, copy button centred at the bottom.
  EXPECT_EQ(panel.closeButton->geometry(), QRect(346, 14, 32, 32));
  EXPECT_EQ(panel.copyButton->geometry(), QRect(160, 122, 72, 32));
  EXPECT_EQ(panel.titleLabel.frame.left(), 24);
  EXPECT_EQ(panel.titleLabel.frame.right(), 346 - 12);
  EXPECT_EQ(panel.messageLabel.frame.top(), panel.titleLabel.frame.bottom() + 5);
  EXPECT_EQ(panel.previewLabel.frame.top(), panel.messageLabel.frame.bottom() + 15);
  // The card stays where it was built when the main screen changes.
  mac.screens().setMain(mac.screens().attach({1440, 0, 1920, 1080}));
  panel.show("文本", "标题", "说明", true);
  EXPECT_EQ(panel.frame().x, 524);
}

TEST_F(ResultCopyPanelTest, PreviewRules) {
  struct Case {
    std::string name;
    std::string text;
    std::string preview;
  };
  const std::string family = "👨‍👩‍👧";  // one character of several scalars
  const Case cases[] = {
      {"empty", "", "请重新说一遍。"},
      {"spaces stay", "   ", "   "},
      {"line feeds become spaces", "第一行\n第二行\n\n", "第一行 第二行  "},
      {"carriage returns stay", "a\r\nb", "a\r b"},
      {"120 characters whole", repeat("字", 120), repeat("字", 120)},
      {"121 characters cut", repeat("字", 121), repeat("字", 120) + "..."},
      {"characters, not bytes", repeat(family, 121), repeat(family, 120) + "..."},
      {"a line feed counts as one character", repeat("a", 119) + "\nb", repeat("a", 119) + " ..."},
      // CR LF is one character, but flattened it becomes a CR and a space: two.
      {"CR LF flattened at the limit", repeat("a", 117) + "\r\nb", repeat("a", 117) + "\r b"},
      {"CR LF flattened past the limit", repeat("a", 118) + "\r\nb", repeat("a", 118) + "\r ..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ResultCopyPanel::previewText(c.text), c.preview);
    panel_->show(c.text, "t", "m", true);
    EXPECT_EQ(panel_->previewLabel.text, c.preview);
    EXPECT_EQ(panel_->text, c.text);
  }
}

// A word longer than a line (a link) wraps inside the word, as the platform's word wrapping does, instead
// of running past the card's edge where nobody sees it.
TEST_F(ResultCopyPanelTest, PreviewWrapsWithinTheCardOverAtMostThreeLines) {
  const std::string link = "https://example.com/" + repeat("abcdefghij", 10);
  panel_->show(link, "t", "m", true);
  const QFontMetricsF metrics(panel_->previewLabel.font);
  const std::vector<QString> lines = panel_->previewLabel.displayedLines();
  ASSERT_EQ(lines.size(), 3u);
  for (const QString& line : lines) {
    EXPECT_LE(metrics.horizontalAdvance(line), panel_->previewLabel.frame.width()) << line.toStdString();
  }
  EXPECT_TRUE(QString::fromStdString(link).startsWith(lines[0] + lines[1]));
  EXPECT_LE(panel_->previewLabel.frame.height(), 3 * metrics.lineSpacing() + 1);
}

TEST_F(ResultCopyPanelTest, CopyButtonOnlyForACopyableNonBlankText) {
  struct Case {
    std::string text;
    bool canCopy;
    bool offered;
  };
  const Case cases[] = {
      {"", true, false},    {"  \n\t　", true, false}, {"你好", false, false},
      {"你好", true, true}, {" x ", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("[" + c.text + "] canCopy=" + std::to_string(c.canCopy));
    panel_->show(c.text, "没有识别到内容", "请再试一次。", c.canCopy);
    EXPECT_EQ(copyOffered(), c.offered);
    EXPECT_EQ(panel_->titleLabel.text, "没有识别到内容");
    EXPECT_EQ(panel_->messageLabel.text, "请再试一次。");
  }
}

TEST_F(ResultCopyPanelTest, ShowFadesInAtTheHudLevel) {
  panel_->setLevel(0);
  panel_->show("你好", "t", "m", true);
  EXPECT_EQ(panel_->level(), hudWindowLevel());
  EXPECT_TRUE(panel_->isVisible());
  EXPECT_EQ(panel_->alphaValue(), 0);
  sim::runFor(0.16);
  EXPECT_EQ(panel_->alphaValue(), 1);
  // Shown again while visible: texts replaced and faded in again from zero.
  panel_->show("再见", "t2", "m2", true);
  EXPECT_EQ(panel_->alphaValue(), 0);
  EXPECT_EQ(panel_->previewLabel.text, "再见");
}

TEST_F(ResultCopyPanelTest, CopyPutsTheWholeTextOnThePasteboardThenCloses) {
  const std::string text = "第一行\n第二行 " + repeat("长", 130);
  mac.pasteboard().copyStringAsApp("旧内容", "com.apple.Notes");
  panel_->show(text, "未找到输入框", "已生成文本，可复制后手动粘贴。", true);
  sim::runFor(1);
  const int64_t before = platform::Pasteboard::general().changeCount();
  panel_->copyPressed();
  EXPECT_EQ(mac.pasteboard().currentString(), text);
  EXPECT_EQ(platform::Pasteboard::general().changeCount(), before + 1);
  auto writes = mac.pasteboard().events(sim::PasteboardEvent::Kind::write);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().actor, sim::Pasteboard::kOwnApp);
  EXPECT_EQ(writes.back().text, text);
  EXPECT_EQ(panel_->copyButton->title(), "已复制");
  sim::runFor(0.8);
  EXPECT_TRUE(panel_->isVisible());
  EXPECT_EQ(panel_->alphaValue(), 1);
  sim::runFor(0.05 + 0.14 + 0.01);
  EXPECT_FALSE(panel_->isVisible());
  EXPECT_EQ(panel_->alphaValue(), 1);
  // The next card offers "复制" again.
  panel_->show("x", "t", "m", true);
  EXPECT_EQ(panel_->copyButton->title(), "复制");
}

// A pasteboard that refuses the write (another application holds it): the button says the copy failed and
// the card stays with the text, which the next press copies once the pasteboard takes it.
TEST_F(ResultCopyPanelTest, ACopyThePasteboardRefusedSaysSoAndKeepsTheCard) {
  mac.pasteboard().copyStringAsApp("旧内容", "com.apple.Notes");
  panel_->show("没粘贴上的话", "未粘贴", "m", true);
  sim::runFor(1);
  mac.pasteboard().setRefusesOwnWrites(true);
  panel_->copyPressed();
  EXPECT_EQ(panel_->copyButton->title(), "复制失败");
  sim::runFor(2);
  EXPECT_TRUE(panel_->isVisible());
  mac.pasteboard().setRefusesOwnWrites(false);
  panel_->copyPressed();
  EXPECT_EQ(mac.pasteboard().currentString(), "没粘贴上的话");
  EXPECT_EQ(panel_->copyButton->title(), "已复制");
}

// Another application copies in the moment after ours (before the read back): ours was taken, so the button
// says so; what the other put there is its own copy, no failure of ours.
TEST_F(ResultCopyPanelTest, AnotherApplicationsCopyRightAfterOursIsNoFailure) {
  panel_->show("没粘贴上的话", "未粘贴", "m", true);
  sim::runFor(1);
  mac.pasteboard().afterNextOwnWrite([this] { mac.pasteboard().copyStringAsApp("别处", "com.apple.Notes"); });
  panel_->copyPressed();
  EXPECT_EQ(panel_->copyButton->title(), "已复制");
  EXPECT_EQ(mac.pasteboard().currentString(), "别处");
}

TEST_F(ResultCopyPanelTest, ClickingTheButtonsCopiesAndCloses) {
  panel_->show("点一下", "t", "m", true);
  sim::runFor(0.2);
  panel_->copyButton->click();
  EXPECT_EQ(mac.pasteboard().currentString(), "点一下");
  panel_->show("关掉", "t", "m", true);
  sim::runFor(0.2);
  panel_->closeButton->click();
  sim::runFor(0.15);
  EXPECT_FALSE(panel_->isVisible());
}

// A new card shown while an earlier close is pending must stay up.
TEST_F(ResultCopyPanelTest, NewCardSurvivesAPendingCloseOfTheOldOne) {
  struct Case {
    const char* name;
    double showAfter;
  };
  // Within the 0.85 s after a copy, and during the close's fade-out that follows it.
  const Case cases[] = {{"before the delayed close", 0.5}, {"during the close's fade-out", 0.9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    panel_->show("第一张", "t", "m", true);
    sim::runFor(0.3);
    panel_->copyPressed();
    sim::runFor(c.showAfter);
    panel_->show("第二张", "t", "m", true);
    sim::runFor(3);
    EXPECT_TRUE(panel_->isVisible());
    EXPECT_EQ(panel_->alphaValue(), 1);
    EXPECT_EQ(panel_->previewLabel.text, "第二张");
    panel_->close();
    sim::runFor(0.2);
    EXPECT_FALSE(panel_->isVisible());
  }
}

TEST_F(ResultCopyPanelTest, RendersToPng) {
  panel_->show("明天下午三点在三楼会议室开会，请大家提前准备好季度报告和预算表。Please bring the Q3 numbers.",
               "未找到输入框", "已生成文本，可复制后手动粘贴。", true);
  sim::runFor(0.2);
  EXPECT_FALSE(testing::saveOffscreenPng(*panel_, "result_copy_panel").empty());
  panel_->show(repeat("很长的一段话，", 30), "可能没有粘贴成功", "输入框里没有找到这段文字。", true);
  sim::runFor(0.2);
  EXPECT_FALSE(testing::saveOffscreenPng(*panel_, "result_copy_panel_long").empty());
}

// Emoji in a preview are drawn from a colour emoji font: the glyphs laid out for them are real glyphs of a
// font that has the character and colour glyphs, not the empty box of a font without it nor the monochrome
// outline a symbol font has of some faces.
TEST_F(ResultCopyPanelTest, EmojiInThePreviewHaveGlyphs) {
  panel_->show("收到 😀👍 明天见", "未找到输入框", "已生成文本，可复制后手动粘贴。", true);
  sim::runFor(0.2);
  const std::vector<QString> lines = panel_->previewLabel.displayedLines();
  ASSERT_EQ(lines.size(), 1u);
  for (const char32_t emoji : {U'\U0001F600', U'\U0001F44D'}) {
    SCOPED_TRACE(static_cast<unsigned>(emoji));
    const QString character = QString::fromUcs4(&emoji, 1);
    const int position = static_cast<int>(lines[0].indexOf(character));
    ASSERT_GE(position, 0);
    QTextLayout layout(lines[0], panel_->previewLabel.font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns(position, static_cast<int>(character.size()));
    ASSERT_EQ(runs.size(), 1);
    const QRawFont font = runs[0].rawFont();
    EXPECT_TRUE(font.supportsCharacter(static_cast<uint>(emoji))) << font.familyName().toStdString();
    // In colour: the font has colour glyphs (bitmaps or layers), not only outlines drawn in the text colour.
    EXPECT_TRUE(!font.fontTable("CBDT").isEmpty() || !font.fontTable("COLR").isEmpty() ||
                !font.fontTable("sbix").isEmpty())
        << font.familyName().toStdString() << " has no colour glyphs";
    ASSERT_EQ(runs[0].glyphIndexes().size(), 1);
    EXPECT_NE(runs[0].glyphIndexes()[0], 0u) << "drawn as the missing-glyph box";
    EXPECT_GT(runs[0].positions().size(), 0);
  }
  EXPECT_FALSE(testing::saveOffscreenPng(*panel_, "result_copy_panel_emoji").empty());
}

}  // namespace
}  // namespace tavik
