#include "hud/result_copy_panel.h"

#include <QObject>

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "platform/pasteboard.h"

namespace tavik {

namespace {

constexpr double kInset = 24;
constexpr double kCloseSide = 32;
constexpr double kCloseInset = 14;
constexpr double kCopyWidth = 72;
constexpr double kCopyHeight = 32;
constexpr double kCopyBottom = 18;
constexpr size_t kPreviewCharacters = 120;
// The longest message a turn gives (a failed recognition's reason, whether its recording was kept, what to do)
// takes three lines at the card's width; a fourth leaves room for a long application name.
constexpr int kMessageLines = 4;
// Long enough to read "已复制" before the card goes.
constexpr double kCloseAfterCopy = 0.85;

constexpr double kPreviewGap = 12;  // between the preview's last line and the copy button

platform::Rect centredFrame() {
  const platform::Rect visible = hudVisibleFrame();
  using P = ResultCopyPanel;
  return platform::Rect{visible.midX() - P::kWidth / 2, visible.midY() - P::kHeight / 2, P::kWidth,
                        P::kHeight};
}

}  // namespace

ResultCopyPanel::ResultCopyPanel()
    : HudPanel(Configuration{hudWindowLevel(), kHudCollectionBehaviorB, false, true}, centredFrame()),
      copyButton(new HudTextButton(this)),
      closeButton(new HUDControlButton(HUDControlButton::Style::cancel, "xmark", this)) {
  makeDarkCard(contentView(), container, 18, 0.96, 0.18);

  titleLabel.font = systemFont(16, FontWeight::semibold);
  titleLabel.textColor = whiteAlpha(1);
  titleLabel.truncatesTail = true;
  titleLabel.text = "未找到输入框";
  messageLabel.font = systemFont(12, FontWeight::regular);
  messageLabel.textColor = whiteAlpha(0.78);
  // The message says why the text was not put in, or why nothing was recognised and whether the recording
  // was kept: it wraps, and the card grows to show it whole; only past its lines is it cut ("…", the whole
  // text the tool tip).
  messageLabel.wraps = true;
  messageLabel.maximumNumberOfLines = kMessageLines;
  messageLabel.truncatesTail = true;
  messageLabel.text = "已生成文本，可复制后手动粘贴。";
  previewLabel.font = systemFont(13, FontWeight::regular);
  previewLabel.textColor = whiteAlpha(0.92);
  previewLabel.wraps = true;
  previewLabel.maximumNumberOfLines = 3;
  previewLabel.truncatesTail = true;
  container.addSubview(titleLabel);
  container.addSubview(messageLabel);
  container.addSubview(previewLabel);

  copyButton->cornerRadius = 11;
  copyButton->backgroundColor = whiteAlpha(0.94);
  copyButton->borderColor = whiteAlpha(0.62);
  copyButton->borderWidth = 0.8;
  setCopyButtonTitle("复制");
  QObject::connect(copyButton, &QAbstractButton::clicked, this, [this] { copyPressed(); });
  QObject::connect(closeButton, &QAbstractButton::clicked, this, [this] { closePressed(); });
  copyButton->setVisible(true);
  closeButton->setVisible(true);
  layoutContent();
  home_ = frame();
}

ResultCopyPanel::~ResultCopyPanel() = default;

std::string ResultCopyPanel::previewText(const std::string& value) {
  std::string flat = text::replaceAll(value, "\n", " ");
  if (flat.empty()) return "请重新说一遍。";
  if (text::graphemeCount(flat) > kPreviewCharacters)
    return text::prefixGraphemes(flat, kPreviewCharacters) + "...";
  return flat;
}

void ResultCopyPanel::layoutContent() {
  const QRectF content = contentView().bounds();
  container.frame = content;
  const double width = content.width();
  const double closeX = width - kCloseInset - kCloseSide;
  closeButton->setGeometry(roundedGeometry(closeX, kCloseInset, kCloseSide, kCloseSide));
  const double titleWidth = std::max(closeX - 12 - kInset, 0.0);
  titleLabel.frame = QRectF(kInset, 20, titleWidth, titleLabel.intrinsicSize().height());
  const double textWidth = std::max(width - 2 * kInset, 0.0);
  // The message starts beside the close button: its lines keep clear of it, as the title's do.
  messageLabel.frame = QRectF(kInset, titleLabel.frame.bottom() + 5, titleWidth,
                              messageLabel.intrinsicSize(titleWidth).height());
  previewLabel.frame = QRectF(kInset, messageLabel.frame.bottom() + 15, textWidth,
                              previewLabel.intrinsicSize(textWidth).height());
  copyButton->setGeometry(roundedGeometry(
      (width - kCopyWidth) / 2, content.height() - kCopyBottom - kCopyHeight, kCopyWidth, kCopyHeight));
}

void ResultCopyPanel::setCopyButtonTitle(const std::string& title) {
  copyButton->setAttributedTitle(title, systemFont(13, FontWeight::semibold), blackAlpha(1));
}

void ResultCopyPanel::show(const std::string& value, const std::string& title, const std::string& message,
                           bool canCopy) {
  setLevel(hudWindowLevel());
  text = value;
  titleLabel.text = title;
  messageLabel.text = message;
  previewLabel.text = previewText(value);
  // Hidden rather than disabled: a card without anything to copy offers nothing.
  copyButton->setVisible(canCopy && !text::trim(value).empty());
  setCopyButtonTitle("复制");
  // Three lines of preview, or a message of several lines, do not fit the usual height above the copy
  // button: the card grows (about its centre) until the last line keeps clear of it.
  layoutContent();
  const double needed = previewLabel.frame.bottom() + kPreviewGap + kCopyHeight + kCopyBottom;
  const double height = std::max(kHeight, std::ceil(needed));
  // Where it was built: it stays there when the main screen changes.
  setFrame({home_.x, home_.midY() - height / 2, home_.width, height}, false);
  orderFrontWithFade(panelFadeInAnimation);
}

void ResultCopyPanel::copyPressed() {
  if (!platform::Pasteboard::general().copyPlainText(text)) {
    // The text is not on the pasteboard: the card stays, so it is not lost, and says so.
    setCopyButtonTitle("复制失败");
    return;
  }
  setCopyButtonTitle("已复制");
  // Dropped when the card was shown again meanwhile, so a newer card is never closed by this copy.
  afterDelay(kCloseAfterCopy, [this] { close(); });
}

void ResultCopyPanel::closePressed() {
  close();
}

void ResultCopyPanel::close() {
  runFade(hudFadeOutAnimation);
}

}  // namespace tavik
