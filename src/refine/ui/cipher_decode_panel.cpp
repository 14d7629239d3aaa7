#include "refine/ui/cipher_decode_panel.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

#include "hud/dashboard_palette.h"
#include "refine/morse_cipher.h"

namespace tavik {
namespace {

void styleTextArea(TavikPlainTextView& view, bool editable) {
  const double white = editable ? 0.975 : 0.985;
  view.setReadOnly(!editable);
  view.setUndoRedoEnabled(editable);
  view.setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  QFont font = view.font();
  font.setPointSizeF(systemFont(13, FontWeight::regular).pointSizeF());
  view.setFont(font);
  view.setFrameShape(QFrame::NoFrame);
  // Dot-dash text wraps anywhere: the area grows downwards, never sideways.
  view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view.setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  view.setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(%1,%1,%1,255); color: %2; "
                                    "border: 1px solid rgba(0,0,0,36); border-radius: 12px; padding: 10px; }")
                         .arg(static_cast<int>(white * 255))
                         .arg(paletteInkColor().name()));
  view.setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(
      &view, &QPlainTextEdit::customContextMenuRequested, &view, [&view, editable](const QPoint& at) {
        QMenu menu;
        if (editable) {
          menu.addAction(QStringLiteral("粘贴"), &view, &TavikPlainTextView::pasteFromPasteboard);
        } else {
          menu.addAction(QStringLiteral("复制"), &view, &TavikPlainTextView::copyToPasteboard);
        }
        menu.addSeparator();
        menu.addAction(QStringLiteral("全选"), &view, &QPlainTextEdit::selectAll);
        menu.exec(view.mapToGlobal(at));
      });
}

}  // namespace

TavikCipherDecodePanel::TavikCipherDecodePanel()
    : QWidget(nullptr, Qt::Window),
      inputView(new TavikPlainTextView(this)),
      outputView(new TavikPlainTextView(this)),
      statusLabel(makeLabel("", 12, FontWeight::medium, paletteMutedInkColor(), false, this)) {
  setWindowTitle(QStringLiteral("解密模式"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(680, 560);
  styleTextArea(*inputView, true);
  styleTextArea(*outputView, false);
  inputView->setFixedHeight(190);
  outputView->setFixedHeight(130);
  // Typing, pasting and cutting all change the text: each decodes the whole input again.
  QObject::connect(inputView, &QPlainTextEdit::textChanged, this, [this] { decode(false); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 28, 28, 28);
  layout->setSpacing(0);
  layout->addWidget(makeLabel("解密模式", 22, FontWeight::bold, paletteInkColor(), true));
  layout->addSpacing(6);
  layout->addWidget(makeLabel("粘贴别人发来的点线密语，Tavik 会还原成原文。", 12.5, FontWeight::medium,
                              paletteMutedInkColor(), true));
  layout->addSpacing(24);
  layout->addWidget(makeLabel("点线密语", 12, FontWeight::semibold, paletteMutedInkColor(), true));
  layout->addSpacing(8);
  layout->addWidget(inputView);
  layout->addSpacing(18);
  layout->addWidget(makeLabel("原文", 12, FontWeight::semibold, paletteMutedInkColor(), true));
  layout->addSpacing(8);
  layout->addWidget(outputView);
  layout->addSpacing(18);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(10);
  decodeButton = makePrimaryButton("解密", [this] { decode(true); });
  clearButton = makeSecondaryButton("清空", [this] { clearAll(); });
  decodeButton->setFixedSize(88, 32);
  clearButton->setFixedSize(88, 32);
  buttons->addWidget(decodeButton);
  buttons->addWidget(clearButton);
  buttons->addSpacing(4);
  buttons->addWidget(statusLabel, 1);
  layout->addLayout(buttons);
  layout->addStretch(1);
}

void TavikCipherDecodePanel::decode(bool showEmptyMessage) {
  const std::string result = decodeMorse(inputView->toPlainText().toStdString());
  {
    const QSignalBlocker quiet(outputView);
    outputView->setPlainText(qs(result));
  }
  if (!result.empty()) {
    statusLabel->setText(QStringLiteral("已自动解密。"));
  } else {
    statusLabel->setText(showEmptyMessage ? QStringLiteral("没有识别到可解密内容。") : QString());
  }
}

void TavikCipherDecodePanel::clearAll() {
  {
    const QSignalBlocker quiet(inputView);
    inputView->clear();
  }
  outputView->clear();
  statusLabel->clear();
  inputView->setFocus();
}

void TavikCipherDecodePanel::centerAndShow() {
  const platform::Rect visible = hudVisibleFrame();
  move(static_cast<int>(visible.midX() - width() / 2.0), static_cast<int>(visible.midY() - height() / 2.0));
  show();
  raise();
  activateWindow();
}

void TavikCipherDecodePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), paletteBackgroundColor());
}

}  // namespace tavik
