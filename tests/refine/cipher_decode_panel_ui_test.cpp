// The cipher decode panel: live decoding, the button's empty message, clearing, and a render.
#include "refine/ui/cipher_decode_panel.h"

#include <gtest/gtest.h>

#include "refine/morse_cipher.h"
#include "support/qt_offscreen.h"

namespace tavik {
namespace {

TEST(CipherDecodePanelTest, DecodesWhileTypingAndOnThePress) {
  testing::qtApplication();
  TavikCipherDecodePanel panel;
  EXPECT_EQ(panel.windowTitle().toStdString(), "解密模式");
  EXPECT_EQ(panel.size(), QSize(680, 560));

  const std::string cipher = encodeMorse("你好 Tavik");
  panel.inputView->setPlainText(QString::fromStdString(cipher));
  EXPECT_EQ(panel.outputView->toPlainText().toStdString(), decodeMorse(cipher));
  EXPECT_EQ(panel.statusLabel->text().toStdString(), "已自动解密。");
  EXPECT_TRUE(panel.outputView->isReadOnly());
  EXPECT_FALSE(testing::saveOffscreenPng(panel, "cipher_decode_panel").empty());

  // Text that is not dot-dash passes through, and still counts as a result.
  panel.inputView->setPlainText("hello");
  EXPECT_EQ(panel.statusLabel->text().toStdString(), "已自动解密。");

  panel.inputView->setPlainText("   ");
  EXPECT_EQ(panel.statusLabel->text().toStdString(), "") << "typing shows no empty message";
  panel.decodeButton->click();
  EXPECT_EQ(panel.statusLabel->text().toStdString(), "没有识别到可解密内容。");

  panel.inputView->setPlainText(QString::fromStdString(cipher));
  panel.clearButton->click();
  EXPECT_TRUE(panel.inputView->toPlainText().isEmpty());
  EXPECT_TRUE(panel.outputView->toPlainText().isEmpty());
  EXPECT_TRUE(panel.statusLabel->text().isEmpty());
}

}  // namespace
}  // namespace tavik
