// The line-limited label at the sizes a layout may give it: whole lines only, fewer than its limit when its
// height holds fewer (a card squeezed by its neighbours), the last ending in "…", the whole text kept as its
// text and its tool tip; and as tall as the lines it shows.
#include "hud/line_limited_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

#include "support/qt_offscreen.h"
#include "support/render_check.h"

namespace tavik {
namespace {

TEST(LineLimitedLabelTest, ShowsWholeLinesOfWhatItsSizeHolds) {
  testing::qtApplication();
  const std::string reason =  // 122 characters, as the service's analysis reads
      "大模型诊断：用户把「张伟经理」改为「章玮经理」，两处均为人名同音字替换，出现在工作群聊的称呼里；建议把"
      "「章玮」"
      "加入个人词典，之后识别到相近读音时优先输出这个写法，避免在消息、邮件和会议纪要里再次出现同样的错字。置"
      "信度 "
      "0.92，来源：编辑观察。";
  struct Case {
    const char* name;
    std::string text;
    int maxLines;
    int width;
    int heightInLines;  // the height it gets, in lines of its font (0: as tall as it asks; -1: half a line)
    int expectLines;
    bool expectCut;
  };
  const Case cases[] = {
      {"fits", "章玮", 4, 280, 0, 1, false},
      {"four lines of a longer reason", reason, 4, 280, 0, 4, true},
      {"squeezed to two lines", reason, 4, 280, 2, 2, true},
      {"squeezed below one line still shows one", reason, 4, 280, -1, 1, true},
      {"a word longer than the line", "KubernetesHorizontalPodAutoscalerMetrics", 2, 200, 0, 1, true},
      // A list dictated item by item: each line break starts a line.
      {"a list of five lines", "发布计划：\n1. 测试报告\n2. Grafana 截图\n3. 预算表\n4. 复盘", 3, 280, 0, 3,
       true},
      {"one line of a list", "Release plan:\n1. QA report\n2. Grafana", 1, 280, 0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TavikLineLimitedLabel* label =
        makeLineLimitedLabel(c.text, c.maxLines, 12, FontWeight::regular, Qt::black);
    const int lineHeight = QFontMetrics(label->font()).height();
    const int height = c.heightInLines > 0    ? c.heightInLines * lineHeight + lineHeight / 2
                       : c.heightInLines == 0 ? label->heightForWidth(c.width)
                                              : lineHeight / 2;
    label->resize(c.width, height);
    label->show();  // a label hears of its size once shown
    QApplication::processEvents();
    const QString shown = label->shownText();
    EXPECT_EQ(label->text().toStdString(), c.text) << "the text stays whole";
    EXPECT_EQ(testing::drawnLines(shown, label->font(), c.width), c.expectLines) << shown.toStdString();
    EXPECT_EQ(label->isCut(), c.expectCut);
    EXPECT_EQ(shown.endsWith(QStringLiteral("…")), c.expectCut);
    EXPECT_EQ(label->toolTip().toStdString(), c.expectCut ? c.text : "");
    if (c.heightInLines == 0 && c.maxLines > 1) {  // a one-line label is as tall as its font
      const int drawn = QFontMetrics(label->font())
                            .boundingRect(QRect(0, 0, c.width, 1 << 20), Qt::TextWordWrap, shown)
                            .height();
      EXPECT_EQ(label->heightForWidth(c.width), drawn) << "as tall as it shows";
    }
    delete label;
  }
}

}  // namespace
}  // namespace tavik
