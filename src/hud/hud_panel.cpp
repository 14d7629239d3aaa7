#include "hud/hud_panel.h"

#include <QApplication>
#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <utility>

#include "hud/key_window.h"
#include "hud/qt_main_loop.h"

namespace tavik {

namespace {

// Animation frames at the display's usual refresh rate.
constexpr double kFrameInterval = 1.0 / 60;
// A microsecond: far below a frame, far above the rounding of clock differences.
constexpr double kEndTolerance = 1e-6;

// Screen coordinates grow upwards from the primary screen's bottom; Qt's grow downwards from its top.
double primaryScreenHeight() {
  std::vector<platform::Screen> all = platform::screens();
  return all.empty() ? kFallbackVisibleFrame.height : all.front().frame.height;
}

using HudPlacement =
    std::function<platform::Rect(const platform::Rect& frame, const std::vector<platform::Rect>& others)>;

HudPlacement& hudPlacement() {
  static HudPlacement placement;
  return placement;
}

}  // namespace

struct HudPanel::AnimationGroup {
  uint64_t id = 0;
  uint64_t generation = 0;
  double start = 0;
  double duration = 0;
  std::vector<AnimatedValue> values;
  std::function<void()> completion;
};

HudPanel::HudPanel(const Configuration& configuration, const platform::Rect& firstFrame)
    : QWidget(nullptr),
      level_(configuration.level),
      collectionBehavior_(configuration.collectionBehavior),
      canBecomeKey_(configuration.canBecomeKey),
      holdsControls_(configuration.holdsControls) {
  TAVIK_ASSERT_MAIN_THREAD();
  // A tool window without frame that stays above normal windows and never activates the application; panels
  // that may not become key never take keyboard focus from the field the user is typing into.
  Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint;
  if (!canBecomeKey_) flags |= Qt::WindowDoesNotAcceptFocus;
  setWindowFlags(flags);
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  // The whole text of a cut label is its tool tip; the application is rarely active while a panel shows.
  setAttribute(Qt::WA_AlwaysShowToolTips);
  setFocusPolicy(canBecomeKey_ ? Qt::StrongFocus : Qt::NoFocus);
  setFrame(firstFrame, false);
}

HudPanel::~HudPanel() = default;

void setHudPlacement(HudPlacement placement) {
  TAVIK_ASSERT_MAIN_THREAD();
  hudPlacement() = std::move(placement);
}

void placeShownHudPanelsAgain() {
  TAVIK_ASSERT_MAIN_THREAD();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* panel = dynamic_cast<HudPanel*>(window);
    if (panel == nullptr || !panel->isVisible()) continue;
    panel->placeClear();
    panel->raise();
  }
}

platform::Rect hudScreenRectOf(const QRect& geometry) {
  return {static_cast<double>(geometry.x()), primaryScreenHeight() - geometry.y() - geometry.height(),
          static_cast<double>(geometry.width()), static_cast<double>(geometry.height())};
}

std::vector<platform::Rect> shownPanelsHoldingControls(const HudPanel* except) {
  std::vector<platform::Rect> frames;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* panel = dynamic_cast<HudPanel*>(window);
    if (panel == nullptr || panel == except || !panel->isVisible() || !panel->holdsControls()) continue;
    frames.push_back(panel->frame());
  }
  return frames;
}

void HudPanel::placeClear() {
  const HudPlacement& placement = hudPlacement();
  if (!placement) return;
  const platform::Rect placed =
      placement(frame_, holdsControls_ ? shownPanelsHoldingControls(this) : std::vector<platform::Rect>{});
  if (!(placed == frame_)) setFrame(placed, isVisible());
}

namespace {

// The topmost drawn label under `point` (in the parent's coordinates of `view`) whose text is cut.
const HudLabel* cutLabelAt(const HudView& view, QPointF point) {
  if (!view.isDrawn() || !view.frame.contains(point)) return nullptr;
  const QPointF local = point - view.frame.topLeft();
  const std::vector<HudView*>& subviews = view.subviews();
  for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) {
    if (const HudLabel* label = cutLabelAt(**it, local)) return label;
  }
  const auto* label = dynamic_cast<const HudLabel*>(&view);
  return label != nullptr && label->isCut() ? label : nullptr;
}

}  // namespace

std::string HudPanel::toolTipAt(QPointF point) const {
  const HudLabel* label = cutLabelAt(contentView_, point);
  return label != nullptr ? label->text : std::string();
}

bool HudPanel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const std::string tip = toolTipAt(help->pos());
    if (tip.empty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), QString::fromStdString(tip), this);
    }
    return true;
  }
  return QWidget::event(event);
}

void HudPanel::setAlphaValue(double alpha) {
  TAVIK_ASSERT_MAIN_THREAD();
  // The owner sets the alpha itself (an answer panel about to fade in from 0): the next show keeps it.
  fadeOutGeneration_.reset();
  applyAlpha(alpha);
}

void HudPanel::applyAlpha(double alpha) {
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  update();
}

void HudPanel::setFrame(const platform::Rect& frame, bool display) {
  TAVIK_ASSERT_MAIN_THREAD();
  frame_ = frame;
  dropSnapshot();  // the views are laid out anew
  setGeometry(geometryOf(frame));
  contentView_.frame = QRectF(0, 0, frame.width, frame.height);
  layoutContent();
  if (display) update();
}

QRect HudPanel::geometryOf(const platform::Rect& frame) {
  double top = primaryScreenHeight() - frame.maxY();
  return QRect(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(top)),
               static_cast<int>(std::ceil(frame.width)), static_cast<int>(std::ceil(frame.height)));
}

bool HudPanel::isAt(const platform::Rect& frame) const {
  return frame == frame_ && geometryOf(frame) == geometry();
}

void HudPanel::orderFrontRegardless() {
  TAVIK_ASSERT_MAIN_THREAD();
  // The display is gone (its quit runs): there is nowhere to show the panel, and making its window there
  // would end the quit.
  if (QtMainLoopBackend::withoutQtBegan()) return;
  if (fadeOutGeneration_ == showGeneration_) {
    // Every fade-out of this generation is stale from here on: none drives the alpha any more, and the
    // completion of any still running will not reset it.
    applyAlpha(1);
  }
  fadeOutGeneration_.reset();
  dropSnapshot();
  ++showGeneration_;
  // Never over the controls the person is told to use.
  placeClear();
  show();
  raise();
}

void HudPanel::makeKeyAndOrderFront() {
  orderFrontRegardless();
  // A panel that is key already stays key: asking the window system again would take the keyboard from
  // where the person types now (on Linux the desktop's window, which stands for the Mac's keyboard and
  // leaves the key window as it is), and the next key of their gesture would reach this panel instead.
  if (canBecomeKey_ && !isKeyWindow(this)) activateWindow();
}

void HudPanel::orderOut() {
  TAVIK_ASSERT_MAIN_THREAD();
  hide();
}

void HudPanel::orderOutAndResetAlpha() {
  orderOut();
  dropSnapshot();
  applyAlpha(1);
}

void HudPanel::orderFrontWithFade(const HudFade& fade) {
  // Ordered front first, so a fade-out this show cuts short cannot put the alpha back over the 0 the fade-in
  // starts from; nothing is painted in between.
  orderFrontRegardless();
  setAlphaValue(0);
  runFade(fade);
}

void HudPanel::runFade(const HudFade& fade) {
  TAVIK_ASSERT_MAIN_THREAD();
  std::function<void()> completion;
  if (fade.ordersOutWhenDone) {
    fadeOutGeneration_ = showGeneration_;
    completion = [this] { orderOutAndResetAlpha(); };
    if (fadesOutFromSnapshot_) {
      dropSnapshot();  // taken at the fade's first frame, from the views as they are then
      snapshotGeneration_ = showGeneration_;
    }
  }
  runAnimationGroup(fade.duration,
                    {{"alphaValue", alpha_, fade.toAlpha, [this](double v) { applyAlpha(v); }}},
                    std::move(completion));
}

void HudPanel::runAnimationGroup(double duration, std::vector<AnimatedValue> values,
                                 std::function<void()> completion) {
  auto group = std::make_shared<AnimationGroup>();
  group->id = nextAnimationID_++;
  group->generation = showGeneration_;
  group->start = platform::Clock::monotonic();
  group->duration = std::max(duration, 0.0);
  group->values = std::move(values);
  group->completion = std::move(completion);
  for (const AnimatedValue& value : group->values) animationOwners_[value.key] = group->id;
  QPointer<HudPanel> self(this);
  platform::DispatchQueue::main().async([self, group] {
    if (self) self->stepAnimation(group);
  });
}

void HudPanel::stepAnimation(const std::shared_ptr<AnimationGroup>& group) {
  if (group->generation != showGeneration_) {
    // Shown again since the animation started: it no longer drives anything and its completion is stale.
    releaseKeys(*group);
    return;
  }
  double elapsed = platform::Clock::monotonic() - group->start;
  // The last frame is aimed a hair early (see below), so "at the end" allows for that.
  bool finished = elapsed + kEndTolerance >= group->duration;
  double fraction = finished ? 1 : elapsed / group->duration;
  double eased = easeOut(fraction);
  for (const AnimatedValue& value : group->values) {
    auto owner = animationOwners_.find(value.key);
    if (owner != animationOwners_.end() && owner->second == group->id) {
      value.apply(value.from + (value.to - value.from) * eased);
    }
  }
  update();
  if (finished) {
    releaseKeys(*group);
    // Like the platform's, the completion runs even when a newer animation took the values over.
    if (group->completion) group->completion();
    return;
  }
  // Clock differences are not exact; aiming the last frame slightly before the end keeps it from landing
  // after the end, where someone waiting exactly the duration would miss it.
  double next = std::max(std::min(kFrameInterval, group->duration - elapsed - kEndTolerance / 10), 0.0);
  QPointer<HudPanel> self(this);
  platform::DispatchQueue::main().asyncAfter(next, [self, group] {
    if (self) self->stepAnimation(group);
  });
}

void HudPanel::releaseKeys(const AnimationGroup& group) {
  for (const AnimatedValue& value : group.values) {
    auto owner = animationOwners_.find(value.key);
    if (owner != animationOwners_.end() && owner->second == group.id) animationOwners_.erase(owner);
  }
}

std::shared_ptr<platform::WorkItem> HudPanel::afterDelay(double seconds, std::function<void()> block) {
  TAVIK_ASSERT_MAIN_THREAD();
  QPointer<HudPanel> self(this);
  uint64_t generation = showGeneration_;
  auto item = platform::WorkItem::make([self, generation, block = std::move(block)] {
    if (self && self->showGeneration_ == generation) block();
  });
  platform::DispatchQueue::main().asyncAfter(seconds, item);
  return item;
}

void HudPanel::dropSnapshot() {
  snapshotGeneration_.reset();
  fadeSnapshot_ = QImage();
}

bool HudPanel::paintsFromSnapshot() const {
  if (snapshotGeneration_ != showGeneration_) return false;
  const auto fade = animationOwners_.find("alphaValue");
  return fade != animationOwners_.end() && animationOwners_.size() == 1;
}

void HudPanel::paintEvent(QPaintEvent* event) {
  const auto prepare = [](QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
  };
  if (paintsFromSnapshot()) {
    const qreal scale = devicePixelRatioF();
    const QSize pixels(static_cast<int>(std::ceil(width() * scale)),
                       static_cast<int>(std::ceil(height() * scale)));
    if (fadeSnapshot_.size() != pixels || fadeSnapshot_.devicePixelRatio() != scale) {
      fadeSnapshot_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
      fadeSnapshot_.setDevicePixelRatio(scale);
      fadeSnapshot_.fill(Qt::transparent);
      QPainter snapshotPainter(&fadeSnapshot_);
      prepare(snapshotPainter);
      contentView_.draw(snapshotPainter);
    }
    QPainter painter(this);
    painter.setOpacity(alpha_);
    painter.drawImage(QPointF(0, 0), fadeSnapshot_);
    return;
  }
  // Anything else animating (or a new showing) paints the views themselves again.
  if (!fadeSnapshot_.isNull()) fadeSnapshot_ = QImage();
  QPainter painter(this);
  prepare(painter);
  painter.setOpacity(alpha_);
  // Qt clips the painter to the event's region; the views outside its bounding rectangle are skipped.
  contentView_.draw(painter, QRectF(event->rect()));
}

void makeDarkCard(HudView& parent, HudView& card, double cornerRadius, double fillAlpha, double borderAlpha) {
  card.cornerRadius = cornerRadius;
  card.masksToBounds = true;
  QColor fill;
  fill.setRgbF(0.08f, 0.08f, 0.08f, static_cast<float>(fillAlpha));
  card.backgroundColor = fill;
  card.borderColor = whiteAlpha(borderAlpha);
  card.borderWidth = 0.8;
  parent.addSubview(card);
}

QRect roundedGeometry(double x, double y, double width, double height) {
  return QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
               static_cast<int>(std::lround(width)), static_cast<int>(std::lround(height)));
}

void makeCapsule(HudView& parent, HudView& capsule, double cornerRadius) {
  capsule.cornerRadius = cornerRadius;
  capsule.masksToBounds = true;
  capsule.backgroundColor = hudCapsuleFillColor();
  capsule.borderColor = hudCapsuleBorderColor();
  capsule.borderWidth = 0.8;
  capsule.cachesChrome = true;
  parent.addSubview(capsule);
}

void makeBlurredCapsule(HudView& parent, HudVisualEffectView& visualEffect, HudView& capsule,
                        double cornerRadius) {
  visualEffect.cornerRadius = cornerRadius;
  visualEffect.masksToBounds = true;
  parent.addSubview(visualEffect);
  makeCapsule(visualEffect, capsule, cornerRadius);
}

}  // namespace tavik
