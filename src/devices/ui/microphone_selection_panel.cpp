#include "devices/ui/microphone_selection_panel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <memory>

#include "devices/microphone_device.h"
#include "hud/dashboard_palette.h"
#include "hud/hud_style.h"
#include "hud/line_limited_label.h"

namespace tavik {

namespace {

constexpr uint32_t kPanelCollectionBehavior =
    kCollectionCanJoinAllSpaces | kCollectionTransient | kCollectionFullScreenAuxiliary;
constexpr double kRowSlot = 76;
constexpr double kChromeHeight = 180;
constexpr double kMaximumHeight = 560;
constexpr const char* kCaptionProperty = "tavikCaption";

const QColor& accentColor() {
  static const QColor color(0, 122, 255);
  return color;
}

// The system separator colour (black at 0.25) at `alpha`.
QColor separatorColor(double alpha) {
  return blackAlpha(0.25 * alpha);
}

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

platform::Rect centredOn(const platform::Rect& visible, double width, double height) {
  return platform::Rect{visible.midX() - width / 2, visible.midY() - height / 2, width, height};
}

// The kind word of a device row, tested in this order.
std::string kindWord(const TavikMicrophoneDevice& device) {
  if (device.isBuiltIn()) return "推荐";
  if (device.isContinuityDevice()) return "手机麦克风";
  if (!device.isBluetooth()) return "外部麦克风";
  return "蓝牙麦克风";
}

}  // namespace

// ---- Row

TavikMicrophoneRowView::TavikMicrophoneRowView(const std::string& title, const std::string& detail,
                                               bool selected, std::function<void()> onSelect, QWidget* parent)
    : QWidget(parent),
      titleLabel(makeLineLimitedLabel(title, 1, 14.5, FontWeight::semibold, paletteInkColor(), this)),
      detailLabel(makeLineLimitedLabel(detail, 1, 12, FontWeight::regular,
                                       selected ? accentColor() : paletteMutedInkColor(), this)),
      onSelect(std::move(onSelect)),
      selected(selected) {
  setFixedHeight(static_cast<int>(kHeight));
  // Middle-truncated title (the end of a device's name tells devices apart), tail-truncated detail; both keep
  // their whole text and show it as the tool tip.
  static_cast<TavikLineLimitedLabel*>(titleLabel)->setElideMode(Qt::ElideMiddle);
}

void TavikMicrophoneRowView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (onSelect) onSelect();
}

void TavikMicrophoneRowView::resizeEvent(QResizeEvent* /*event*/) {
  const int inner = std::max(width() - 32, 0);
  const int titleHeight = titleLabel->sizeHint().height();
  titleLabel->setGeometry(16, 12, inner, titleHeight);
  detailLabel->setGeometry(16, 12 + titleHeight + 4, inner, detailLabel->sizeHint().height());
}

void TavikMicrophoneRowView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double border = selected ? 1.4 : 0.8;
  const QRectF rect = QRectF(this->rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
  QPainterPath path;
  path.addRoundedRect(rect, 8, 8);
  painter.fillPath(path, selected ? withAlpha(accentColor(), 0.08) : QColor(255, 255, 255));
  painter.setPen(QPen(selected ? accentColor() : separatorColor(0.55), border));
  painter.drawPath(path);
}

// ---- Panel

TavikMicrophoneSelectionPanel::TavikMicrophoneSelectionPanel()
    : HudPanel(Configuration{hudWindowLevel(), kPanelCollectionBehavior, true},
               centredOn(hudVisibleFrame(), kWidth, kMinimumHeight)),
      titleLabel(makeLabel("麦克风", 20, FontWeight::bold, paletteInkColor(), false, this)),
      subtitleLabel(makeLabel("选择能清楚听到你声音的麦克风。", 13, FontWeight::regular,
                              paletteMutedInkColor(), true, this)),
      closeButton(new HUDControlButton(HUDControlButton::Style::cancel, "xmark", this)),
      doneButton(new QPushButton(QStringLiteral("完成"), this)),
      scrollView(new QScrollArea(this)),
      rowsDocumentView(new QWidget()),
      stack(new QVBoxLayout(rowsDocumentView)) {
  card_.cornerRadius = 18;
  card_.masksToBounds = true;
  card_.backgroundColor = QColor(236, 236, 236);
  card_.borderColor = separatorColor(0.4);
  card_.borderWidth = 0.8;
  contentView().addSubview(card_);

  closeButton->setToolTip(QStringLiteral("关闭"));
  QObject::connect(closeButton, &QAbstractButton::clicked, this, [this] { closePressed(); });
  doneButton->setFont(systemFont(13, FontWeight::semibold));
  doneButton->setToolTip(QStringLiteral("关闭麦克风选择"));
  QObject::connect(doneButton, &QPushButton::clicked, this, [this] { closePressed(); });

  scrollView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scrollView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollView->setFrameShape(QFrame::NoFrame);
  scrollView->setWidgetResizable(true);
  scrollView->viewport()->setAutoFillBackground(false);
  rowsDocumentView->setAutoFillBackground(false);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(10);
  stack->setAlignment(Qt::AlignTop);
  scrollView->setWidget(rowsDocumentView);
  layoutContent();
}

TavikMicrophoneSelectionPanel::~TavikMicrophoneSelectionPanel() = default;

void TavikMicrophoneSelectionPanel::layoutContent() {
  const QRectF content = contentView().bounds();
  card_.frame = content;
  const double width = content.width();
  const double height = content.height();
  closeButton->setGeometry(roundedGeometry(width - 18 - 32, 18, 32, 32));
  const double titleWidth = std::max(width - 18 - 32 - 12 - 28, 0.0);
  titleLabel->setGeometry(roundedGeometry(28, 24, titleWidth, titleLabel->sizeHint().height()));
  const double textWidth = std::max(width - 28 - 28, 0.0);
  const double subtitleY = 24 + titleLabel->sizeHint().height() + 8;
  const int subtitleHeight = subtitleLabel->heightForWidth(static_cast<int>(textWidth));
  subtitleLabel->setGeometry(roundedGeometry(28, subtitleY, textWidth, subtitleHeight));
  const double doneY = height - 22 - 34;
  doneButton->setGeometry(roundedGeometry(width - 28 - 92, doneY, 92, 34));
  const double scrollY = subtitleY + subtitleHeight + 22;
  scrollView->setGeometry(roundedGeometry(28, scrollY, textWidth, std::max(doneY - 16 - scrollY, 0.0)));
}

void TavikMicrophoneSelectionPanel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    closePressed();  // cancelOperation:
    return;
  }
  HudPanel::keyPressEvent(event);
}

void TavikMicrophoneSelectionPanel::rebuildRows() {
  while (QLayoutItem* item = stack->takeAt(0)) {
    if (QWidget* view = item->widget()) {
      view->hide();
      view->setParent(nullptr);
      view->deleteLater();
    }
    delete item;
  }
  const std::vector<TavikMicrophoneDevice> devices = TavikMicrophoneManager::listInputDevices();
  const bool manual = TavikMicrophoneStore::isManualSelection();
  const std::string manualUID = TavikMicrophoneStore::manualUID();
  QPointer<TavikMicrophoneSelectionPanel> weak(this);
  stack->addWidget(new TavikMicrophoneRowView(TavikMicrophoneManager::recommendedModeLabel(),
                                              "自动选择推荐麦克风", !manual, [weak] {
                                                if (weak) weak->choose(std::nullopt);
                                              }));
  struct Section {
    const char* caption;
    std::vector<TavikMicrophoneDevice> devices;
  } sections[] = {{"推荐", {}}, {"蓝牙", {}}, {"外部", {}}};
  for (const TavikMicrophoneDevice& device : devices) {
    if (device.isBuiltIn()) {
      sections[0].devices.push_back(device);
    } else if (device.isBluetooth()) {
      sections[1].devices.push_back(device);
    } else {
      sections[2].devices.push_back(device);
    }
  }
  for (const Section& section : sections) {
    if (section.devices.empty()) continue;
    QLabel* caption = makeLabel(section.caption, 11, FontWeight::semibold, paletteMutedInkColor());
    caption->setProperty(kCaptionProperty, true);
    stack->addWidget(caption);
    for (const TavikMicrophoneDevice& device : section.devices) {
      const std::string uid = device.uid;
      stack->addWidget(
          new TavikMicrophoneRowView(device.name, kindWord(device), manual && manualUID == uid, [weak, uid] {
            if (weak) weak->choose(uid);
          }));
    }
  }
}

std::vector<TavikMicrophoneRowView*> TavikMicrophoneSelectionPanel::rows() const {
  std::vector<TavikMicrophoneRowView*> list;
  for (int i = 0; i < stack->count(); ++i) {
    if (auto* row = dynamic_cast<TavikMicrophoneRowView*>(stack->itemAt(i)->widget())) list.push_back(row);
  }
  return list;
}

std::vector<std::string> TavikMicrophoneSelectionPanel::arrangedTexts() const {
  std::vector<std::string> texts;
  for (int i = 0; i < stack->count(); ++i) {
    QWidget* view = stack->itemAt(i)->widget();
    if (auto* row = dynamic_cast<TavikMicrophoneRowView*>(view)) {
      texts.push_back(row->titleLabel->text().toStdString());
    } else if (auto* label = dynamic_cast<QLabel*>(view)) {
      texts.push_back(label->text().toStdString());
    }
  }
  return texts;
}

void TavikMicrophoneSelectionPanel::showSelection(std::function<void()> changed,
                                                  const std::optional<platform::Screen>& screen) {
  onChanged = std::move(changed);
  rebuildRows();
  const double count = static_cast<double>(rows().size());
  const double height = std::min(std::max(count, 3.0) * kRowSlot + kChromeHeight, kMaximumHeight);
  setFrame(centredOn(hudVisibleFrame(screen), frame().width, height), false);
  layoutContent();
  makeKeyAndOrderFront();
  setAlphaValue(0);
  runFade(panelFadeInAnimation);
}

void TavikMicrophoneSelectionPanel::choose(const std::optional<std::string>& deviceUID) {
  if (deviceUID) {
    TavikMicrophoneStore::saveManualSelection(*deviceUID);
  } else {
    TavikMicrophoneStore::saveAutomaticSelection();
  }
  if (onChanged) onChanged();
  closePressed();
}

void TavikMicrophoneSelectionPanel::closePressed() {
  runFade(hudFadeOutAnimation);
}

std::string microphoneSelectionStatusText() {
  return "麦克风已设置为 " + TavikMicrophoneManager::currentSelectionLabel() + "。";
}

std::function<const TavikMicrophoneSelectionPanel*()> provideMicrophoneSelection(
    DashboardCollaborators& collaborators, std::function<TavikDashboardWindowController*()> dashboard) {
  auto panel = std::make_shared<std::unique_ptr<TavikMicrophoneSelectionPanel>>();
  collaborators.microphoneSelectionLabel = [] { return TavikMicrophoneManager::currentSelectionLabel(); };
  collaborators.showMicrophoneSelectionPanel = [panel, dashboard] {
    if (!*panel) *panel = std::make_unique<TavikMicrophoneSelectionPanel>();
    (*panel)->showSelection([dashboard] {
      TavikDashboardWindowController* controller = dashboard ? dashboard() : nullptr;
      if (!controller) return;
      const std::string label = TavikMicrophoneManager::currentSelectionLabel();
      if (controller->microphoneValueLabel) controller->microphoneValueLabel->setText(qs(label));
      if (controller->settingsStatusLabel) {
        controller->settingsStatusLabel->setText(qs("麦克风已设置为 " + label + "。"));
      }
    });
  };
  return [panel]() -> const TavikMicrophoneSelectionPanel* { return panel->get(); };
}

}  // namespace tavik
