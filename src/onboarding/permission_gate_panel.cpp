#include "onboarding/permission_gate_panel.h"

#include <QGridLayout>
#include <QVBoxLayout>
#include <QWindow>

#include "hud/dashboard_palette.h"
#include "hud/hud_style.h"

namespace tavik {

namespace {
void setColor(QLabel& label, const QColor& color) {
  QPalette palette = label.palette();
  palette.setColor(QPalette::WindowText, color);
  label.setPalette(palette);
}

// Runs the action while keeping a copy, so an action that replaces the panel's actions survives its call.
void run(const std::function<void()>& action) {
  if (!action) return;
  auto keep = action;
  keep();
}
}  // namespace

TavikPermissionGatePanel::TavikPermissionGatePanel() : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint) {
  titleLabel = new QLabel(QString::fromUtf8("先打开必要权限"), this);
  subtitleLabel =
      new QLabel(QString::fromUtf8("Tavik 需要麦克风和辅助功能权限，才能听写并把结果写回当前输入框。"), this);
  subtitleLabel->setWordWrap(true);
  microphoneStatusLabel = new QLabel(this);
  accessibilityStatusLabel = new QLabel(this);
  microphoneButton = new QPushButton(QString::fromUtf8("打开麦克风设置"), this);
  accessibilityButton = new QPushButton(QString::fromUtf8("打开辅助功能设置"), this);
  recheckButton = new QPushButton(QString::fromUtf8("重新检查"), this);

  resize(kWidth, kHeight);
  setFixedSize(kWidth, kHeight);
  setWindowTitle(QString::fromUtf8("Tavik 权限"));
  // A titled window only: no close, minimise or resize button.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, paletteBackgroundColor());
  setPalette(background);

  titleLabel->setFont(systemFont(24, FontWeight::semibold));
  setColor(*titleLabel, paletteInkColor());
  subtitleLabel->setFont(systemFont(13, FontWeight::regular));
  setColor(*subtitleLabel, paletteMutedInkColor());
  subtitleLabel->setMaximumHeight(subtitleLabel->fontMetrics().lineSpacing() * 2 + 2);

  QWidget* microphoneRow = makePermissionRow("麦克风权限", "用于录音和检测你是否正在说话。",
                                             microphoneStatusLabel, microphoneButton);
  QWidget* accessibilityRow = makePermissionRow("辅助功能权限", "用于把整理后的文字写回当前输入框。",
                                                accessibilityStatusLabel, accessibilityButton);
  connect(microphoneButton, &QPushButton::clicked, this, [this] { openMicrophonePressed(); });
  connect(accessibilityButton, &QPushButton::clicked, this, [this] { openAccessibilityPressed(); });
  connect(recheckButton, &QPushButton::clicked, this, [this] { recheckPressed(); });
  for (QPushButton* button : {microphoneButton, accessibilityButton, recheckButton})
    button->setFont(systemFont(13, FontWeight::semibold));
  recheckButton->setFixedSize(120, 34);

  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(34, 0, 34, 0);
  stack->setSpacing(14);
  stack->addStretch();
  stack->addWidget(titleLabel);
  stack->addWidget(subtitleLabel);
  stack->addWidget(microphoneRow);
  stack->addWidget(accessibilityRow);
  stack->addWidget(recheckButton, 0, Qt::AlignLeft);
  stack->addStretch();
}

QWidget* TavikPermissionGatePanel::makePermissionRow(const std::string& title, const std::string& detail,
                                                     QLabel* status, QPushButton* button) {
  auto* card = new TavikCardView(QColor(255, 255, 255, static_cast<int>(0.95 * 255)), 14, this);
  card->setFixedHeight(76);
  auto* titleText = new QLabel(QString::fromStdString(title), card);
  titleText->setFont(systemFont(15, FontWeight::semibold));
  setColor(*titleText, paletteInkColor());
  auto* detailText = new QLabel(QString::fromStdString(detail), card);
  detailText->setFont(systemFont(12, FontWeight::regular));
  setColor(*detailText, paletteMutedInkColor());
  status->setParent(card);
  status->setFont(systemFont(13, FontWeight::semibold));
  status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  status->setFixedWidth(62);
  button->setParent(card);
  button->setFixedSize(136, 34);

  auto* grid = new QGridLayout(card);
  grid->setContentsMargins(18, 15, 16, 15);
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(6);
  grid->addWidget(titleText, 0, 0);
  grid->addWidget(detailText, 1, 0);
  grid->addWidget(status, 0, 1, 2, 1, Qt::AlignVCenter);
  grid->addWidget(button, 0, 2, 2, 1, Qt::AlignVCenter);
  grid->setColumnStretch(0, 1);
  return card;
}

void TavikPermissionGatePanel::applyPermissionStatus(QLabel& label, bool granted) {
  label.setText(QString::fromUtf8(granted ? "已开启" : "未开启"));
  setColor(label, granted ? paletteSuccessGreenColor() : QColor(255, 59, 48));
}

void TavikPermissionGatePanel::openMicrophonePressed() {
  run(onMicrophone);
}

void TavikPermissionGatePanel::openAccessibilityPressed() {
  run(onAccessibility);
}

void TavikPermissionGatePanel::recheckPressed() {
  run(onRecheck);
}

void TavikPermissionGatePanel::beginSheet(QWidget* parent) {
  if (sheetParent_ == nullptr || sheetParent_ != parent) {
    sheetParent_ = parent;
    winId();
    if (parent != nullptr) {
      // A sheet: the window system keeps it above its window (whatever raises the window later: activating
      // the application, showing the dashboard again), and the window takes no input while it is up.
      parent->winId();
      windowHandle()->setTransientParent(parent->windowHandle());
      setWindowModality(Qt::WindowModal);
      const QPoint center = parent->geometry().center();
      move(center.x() - kWidth / 2, center.y() - kHeight / 2);
    } else {
      windowHandle()->setTransientParent(nullptr);
      setWindowModality(Qt::NonModal);
    }
  }
  if (!isVisible()) show();
  raise();
  activateWindow();
}
void TavikPermissionGatePanel::endSheet() {
  sheetParent_ = nullptr;
  hide();
}

}  // namespace tavik
