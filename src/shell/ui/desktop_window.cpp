#include "shell/ui/desktop_window.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

#include "hud/key_window.h"
#include "hud/plain_text_edit.h"
#include "onboarding/onboarding_page_views.h"
#include "onboarding/onboarding_panel.h"
#include "platform/audio.h"
#include "platform/keyboard_event.h"
#include "platform/notifications.h"
#include "platform/screen.h"
#include "shell/qt_platform.h"
#include "shell/window_arrangement.h"
#include "shortcuts/shortcut_action.h"
#include "shortcuts/shortcut_recording_flag.h"

namespace tavik::shell {
namespace {

// A menu, a combo box's list, a popover or a tooltip: up until the next click, which closes it, and above
// every window while it is.
bool transient(const QWidget& window) {
  const Qt::WindowType type = window.windowType();
  return type == Qt::Popup || type == Qt::ToolTip;
}

// The main screen's visible frame in Qt's coordinates; none without a screen.
std::optional<platform::Rect> mainScreenArea() {
  const std::optional<platform::Screen> screen = platform::mainScreen();
  const std::vector<platform::Screen> screens = platform::screens();
  if (!screen || screens.empty()) return std::nullopt;
  // The screens' coordinates have their origin at the bottom left of the primary screen; Qt's at its top left.
  const double primaryHeight = screens.front().frame.height;
  const platform::Rect visible = screen->visibleFrame;
  return platform::Rect{visible.x, primaryHeight - visible.maxY(), visible.width, visible.height};
}

}  // namespace

std::string fnButtonText(const std::optional<TavikDictationShortcut>& dictation) {
  using Kind = TavikDictationShortcut::Kind;
  const bool fnAlone = dictation && dictation->kind != Kind::keyCombo &&
                       dictation->deviceIndependentModifiers() == TavikDictationShortcut::kFunction;
  if (!fnAlone) return "Fn（听写现为 " + (dictation ? dictation->displayText() : "未设置") + "）";
  // A tap acts when the key is let go: what is said while it is held is not recorded, so the button never
  // says "hold". Kept as short as the label it replaced: the window stands narrow beside the dashboard.
  const int64_t taps = dictation->effectiveTapCount();
  const std::string gesture = taps == 1   ? "点按"
                              : taps == 2 ? "双击"
                                          : "连按 " + std::to_string(taps) + " 次";
  return "Fn（" + gesture + "，或" + gesture + " ` 键）";
}

struct DesktopWindow::Watch {
  DesktopWindow* window = nullptr;  // main thread only
  std::atomic<bool> queued{false};
};

DesktopWindow::DesktopWindow(sim::Mac& mac, std::vector<platform::Path> wavs)
    : mac_(mac), wavs_(std::move(wavs)), keyboard_(std::make_unique<MacKeyboardFeed>(mac, *this)) {
  setWindowTitle(QStringLiteral("模拟桌面"));
  keyboard_->onFnChanged = [this] { refresh(); };
  markOutsideApplication(*this);
  auto* layout = new QVBoxLayout(this);
  auto* front = new QHBoxLayout;
  front->addWidget(new QLabel(QStringLiteral("前台应用")));
  apps_ = new QComboBox;
  front->addWidget(apps_, 1);
  layout->addLayout(front);
  status_ = new QLabel;
  layout->addWidget(status_);
  field_ = new PlainTextEdit;
  field_->setReadOnly(true);
  field_->setPlaceholderText(QStringLiteral("（前台应用没有聚焦的输入框）"));
  // The field takes what the controls leave: where the window shares a display too short for all of it
  // (the foot of the dashboard's sidebar on 800 × 600 under a window manager's title bar), it gives way.
  field_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
  layout->addWidget(field_, 1);
  // One control a row, so the window can stand narrow beside the dashboard.
  fnButton_ = new QPushButton;
  layout->addWidget(fnButton_);
  // The button says what Fn does for the dictation shortcut in force, again whenever a setting changes it.
  auto label = [this] {
    fnButton_->setText(QString::fromStdString(
        fnButtonText(TavikShortcutAction(TavikShortcutAction::dictation).effectiveShortcut())));
  };
  label();
  shortcutObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      tavikDictationShortcutChanged, [label](const platform::Notification&) { label(); });
  auto* microphone = new QHBoxLayout;
  microphone->addWidget(new QLabel(QStringLiteral("麦克风播放")));
  wavChoice_ = new QComboBox;
  for (const platform::Path& wav : wavs_)
    wavChoice_->addItem(QString::fromStdString(wav.filename().string()));
  microphone->addWidget(wavChoice_, 1);
  layout->addLayout(microphone);
  for (QComboBox* choice : {apps_, wavChoice_}) {
    choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    choice->setMinimumContentsLength(8);
  }
  resize(520, 300);
  // The window itself keeps the keyboard focus, so the ` key reaches it whatever was clicked last.
  for (QWidget* child : std::initializer_list<QWidget*>{apps_, field_, fnButton_, wavChoice_})
    child->setFocusPolicy(Qt::NoFocus);
  setFocusPolicy(Qt::StrongFocus);

  // Pressed by the mouse, at its event's time (`passPointer`); otherwise (a click from code) now.
  connect(fnButton_, &QPushButton::pressed, this, [this] { setFnHeld(true, std::exchange(pointerAt_, 0)); });
  connect(fnButton_, &QPushButton::released, this,
          [this] { setFnHeld(false, std::exchange(pointerAt_, 0)); });
  connect(wavChoice_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0 && index < static_cast<int>(wavs_.size())) chooseWav(wavs_[static_cast<size_t>(index)]);
  });
  connect(apps_, &QComboBox::activated, this, [this](int index) {
    mac_.applications().activate(apps_->itemData(index).toInt());
    refresh();
  });
  // Every window of the process passes here, so no window the app shows can come up over this one.
  qApp->installEventFilter(this);
  // A hot key of another program or a focus given back at once takes the keyboard for a moment Qt does not
  // report: the keys held then are let go as for any other loss of it.
  watchKeyboardLoss(*this, [this] { releaseHeldKeys(); });
  // The desktop says when it changed (an application came to the front, a field's value changed) instead of
  // being read four times a second, so an idle desktop costs the window nothing.
  watch_ = std::make_shared<Watch>();
  watch_->window = this;
  watchToken_ = mac_.applications().changes().watch([watch = std::weak_ptr<Watch>(watch_)] {
    auto held = watch.lock();
    if (!held || held->queued.exchange(true)) return;
    platform::DispatchQueue::main().async([held] {
      held->queued = false;
      if (held->window != nullptr && held->window->isVisible()) held->window->refresh();
    });
  });
  refresh();
}

DesktopWindow::~DesktopWindow() {
  platform::NotificationCenter::defaultCenter().removeObserver(shortcutObserver_);
  mac_.applications().changes().stopWatching(watchToken_);
  watch_->window = nullptr;
  keyboard_->onFnChanged = nullptr;
  keyboard_.reset();  // lets go of the keys it holds
}

void DesktopWindow::refresh() {
  auto front = mac_.applications().frontmost();
  const auto running = mac_.applications().runningApplications();
  if (apps_->count() != static_cast<int>(running.size())) {
    apps_->clear();
    for (const auto& app : running) apps_->addItem(QString::fromStdString(app.localizedName), app.pid);
  }
  for (int i = 0; i < apps_->count(); ++i) {
    if (front && apps_->itemData(i).toInt() == front->pid) apps_->setCurrentIndex(i);
  }
  std::optional<std::string> value;
  if (front) {
    if (auto focused = mac_.accessibility().focusedElement(front->pid))
      value = mac_.accessibility().fieldValue(front->pid, *focused);
  }
  const QString text = QString::fromStdString(value.value_or(""));
  if (field_->toPlainText() != text) field_->setPlainText(text);
  field_->setEnabled(value.has_value());
  status_->setText(keyboard_->fnHeld() ? QStringLiteral("Fn 按下") : QStringLiteral("输入框内容（实时）"));
}

void DesktopWindow::setFnHeld(bool held, uint64_t at) {
  keyboard_->pressFn(held, at);
}

QSize DesktopWindow::fullMinimum() const {
  return minimumSizeHint() + QSize(0, field_->minimumSizeHint().height());
}

void DesktopWindow::standBeside(QWidget& appWindow) {
  if (partner_ != &appWindow) {
    // Its frame reported by the window system (framed by a window manager, moved) places this one again.
    class Reports : public QObject {
     public:
      explicit Reports(DesktopWindow& window) : window_(window) {}
      bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize) window_.queueRestack();
        return false;
      }

     private:
      DesktopWindow& window_;
    };
    if (partner_ != nullptr && partnerReports_) partner_->removeEventFilter(partnerReports_.get());
    partnerReports_ = std::make_unique<Reports>(*this);
    appWindow.installEventFilter(partnerReports_.get());
  }
  partner_ = &appWindow;
  personSize_.reset();
  placedDecoration_ = windowDecoration(*this);
  partnerPlacedDecoration_ = windowDecoration(appWindow);
  const std::optional<platform::Rect> mainArea = mainScreenArea();
  if (!mainArea) return;
  const platform::Rect area = *mainArea;
  auto frameOf = [](const QWidget& window) {
    const QRect frame = windowFrame(window);
    return platform::Rect{double(frame.x()), double(frame.y()), double(frame.width()),
                          double(frame.height())};
  };
  // The window system's decorations around each window's contents.
  const QSize appDecoration = windowFrame(appWindow).size() - appWindow.size();
  const QSize decoration = windowFrame(*this).size() - size();
  // This window asks for the size it had before it first stood beside, which it narrowed to share the screen:
  // on a display that grew back it stands as it did at launch there.
  if (!ownSize_.isValid()) ownSize_ = size();
  platform::Rect own = frameOf(*this);
  own.width = ownSize_.width() + decoration.width();
  const SideBySide placed = sideBySide(frameOf(appWindow), appWindow.minimumWidth() + appDecoration.width(),
                                       own, fullMinimum().width() + decoration.width(),
                                       fullMinimum().height() + decoration.height(), area);
  // On a screen too narrow for the pair the two must share some of it: this window, which stands for the
  // Mac's keyboard and screen (its Fn button drives the guide's practice), then stays above the app's. The hint
  // serves a window manager; `restack` does it where there is none.
  const bool shared = overlaps(placed.app, placed.desktop);
  sharing_ = shared;
  if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != shared) {
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, shared);  // hides the window
    if (visible) show();
  }
  auto place = [](QWidget& window, const platform::Rect& frame) {
    placeWindowFrame(window, QRect(static_cast<int>(frame.x), static_cast<int>(frame.y),
                                   static_cast<int>(frame.width), static_cast<int>(frame.height)));
  };
  place(appWindow, placed.app);
  place(*this, placed.desktop);
  restack();
}

void DesktopWindow::followGuide(bool follow) {
  if (follow == (guideReports_ != nullptr)) return;
  if (!follow) {
    guideReports_.reset();  // which takes its filter off the application
    return;
  }
  // Anything of the guide shown, hidden, moved or resized (its frame, the page it shows) decides the spot again.
  class GuideReports : public QObject {
   public:
    explicit GuideReports(DesktopWindow& window) : window_(window) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
      const QEvent::Type type = event->type();
      if ((type != QEvent::Show && type != QEvent::Hide && type != QEvent::Move && type != QEvent::Resize) ||
          !watched->isWidgetType())
        return false;
      if (dynamic_cast<const TavikOnboardingPanel*>(static_cast<QWidget*>(watched)->window()) != nullptr)
        window_.queueRestack();
      return false;
    }

   private:
    DesktopWindow& window_;
  };
  guideReports_ = std::make_unique<GuideReports>(*this);
  qApp->installEventFilter(guideReports_.get());
}

void DesktopWindow::standBesideAgain() {
  if (partner_ != nullptr && partner_->isVisible()) standBeside(*partner_);
}

bool DesktopWindow::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  // At the window system's window: each mouse event once (a widget's ignored event climbs to its parents).
  if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease || type == QEvent::MouseMove ||
      type == QEvent::Wheel) {
    // Not again when the keyboard hands it over in its turn (`MacKeyboardFeed::eventFilter`).
    if (watched->isWindowType() && !keyboard_->handingOver(*event))
      passPointer(*static_cast<QWindow*>(watched), *event);
    return false;
  }
  if (type != QEvent::Show && type != QEvent::Hide && type != QEvent::ZOrderChange &&
      type != QEvent::WindowActivate)
    return false;
  if (!watched->isWidgetType() || watched == this || restackQueued_) return false;
  const auto* window = static_cast<QWidget*>(watched);
  if (!window->isWindow() || transient(*window)) return false;
  // After the window system has put that window up: a window is mapped after its show event.
  queueRestack();
  return false;
}

namespace {

// The mouse event type of a drag with these buttons held.
uint32_t draggedType(Qt::MouseButtons held) {
  namespace eventtype = platform::eventtype;
  return held.testFlag(Qt::LeftButton)    ? eventtype::leftMouseDragged
         : held.testFlag(Qt::RightButton) ? eventtype::rightMouseDragged
                                          : eventtype::otherMouseDragged;
}

}  // namespace

void DesktopWindow::passPointer(const QWindow& window, QEvent& event) {
  const QEvent::Type type = event.type();
  // A pointer moved with no button held is no input (and the most frequent event: decided first).
  if (type == QEvent::MouseMove && static_cast<const QMouseEvent&>(event).buttons() == Qt::NoButton) return;
  // This window's or a menu's or popup's of it (a menu bar's menu, a combo box's list).
  const QWidget* top = topLevelWidgetOf(window);
  if (!keyboard_->isDesktops(top)) return;
  const auto& input = static_cast<const QInputEvent&>(event);
  const uint64_t at = keyboard_->hostTimeOf(input);
  const unsigned long stamp = input.timestamp();
  keyboard_->passDisplayInputsBefore(input);
  const std::optional<uint32_t> buttonType = macButtonType(input);
  if (type == QEvent::Wheel) return (void)keyboard_->passButton(stamp, *buttonType, at);
  const auto& mouse = static_cast<const QMouseEvent&>(event);
  const Qt::MouseButton button = mouse.button();
  if (type == QEvent::MouseButtonPress) {
    if (top == this && button == Qt::LeftButton && childAt(mouse.position().toPoint()) == fnButton_) {
      keyboard_->heardPointer(stamp, *buttonType);  // Fn's, not the display's
      fnButtonButtons_ |= button;
      pointerAt_ = at;
      return;
    }
    return (void)keyboard_->passButton(stamp, *buttonType, at);
  }
  if (type == QEvent::MouseButtonRelease) {
    if (fnButtonButtons_.testFlag(button)) {
      keyboard_->heardPointer(stamp, *buttonType);
      fnButtonButtons_ &= ~button;
      pointerAt_ = at;
      return;
    }
    return (void)keyboard_->passButton(stamp, *buttonType, at);
  }
  // Dragged off the Fn button (its release) and back (its press again): at this move's time.
  if (mouse.buttons() & fnButtonButtons_) pointerAt_ = at;
  // A drag has no raw copy: never a repeat, and kept nowhere (a long one would crowd out the buttons).
  if (const Qt::MouseButtons held = mouse.buttons() & ~fnButtonButtons_)
    keyboard_->pointer(draggedType(held), at);
}

void DesktopWindow::queueRestack() {
  if (restackQueued_) return;
  restackQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        restackQueued_ = false;
        restack();
      },
      Qt::QueuedConnection);
}

namespace {

platform::Rect rectOf(const QRect& rect) {
  return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

// Where the controls that `window` shows a person clicks or types into lie (its buttons, its text fields and
// lists, the guide's shortcut rows), in Qt's global coordinates.
std::vector<platform::Rect> controlFrames(const QWidget& window) {
  std::vector<platform::Rect> frames;
  for (const QWidget* child : window.findChildren<QWidget*>()) {
    const bool control = qobject_cast<const QAbstractButton*>(child) != nullptr ||
                         qobject_cast<const QAbstractScrollArea*>(child) != nullptr ||
                         dynamic_cast<const TavikOnboardingShortcutDemoView*>(child) != nullptr;
    if (control && child->isVisible())
      frames.push_back(rectOf(QRect(child->mapToGlobal(QPoint(0, 0)), child->size())));
  }
  return frames;
}

}  // namespace

QRect DesktopWindow::sharedSpot(const QRect& area) const {
  const QMargins margins = windowDecoration(*this);
  const QSize decoration(margins.left() + margins.right(), margins.top() + margins.bottom());
  // Decided afresh each time, never from the size it has now: under a window manager that is the answer to
  // any earlier request, which can come after later ones were made.
  QSize size = personSize_.value_or(fullMinimum()) + decoration;
  size = size.boundedTo(area.size());
  auto at = [&](int left, int height) {
    const int x = std::clamp(left, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    return QRect(x, area.bottom() + 1 - height, size.width(), height);
  };
  // Over the foot of the dashboard's sidebar; while the guide is up over that foot (its page column, the
  // shortcut rows, reaches down there), in the lowest place clear of every control of the page it shows, the
  // nearest to the right of its page column: under its footer left of its buttons where the guide leaves the
  // area's foot free (the dashboard, and so the guide dropping from its top, stands at the area's top), over
  // its keyboard card or beside its practice field where the guide fills the area; where no place is clear of
  // them all (a display smaller than the guide's page), right of its page column at the area's bottom.
  const int partnerLeft = windowFrame(*partner_).left();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    const auto* guide = dynamic_cast<TavikOnboardingPanel*>(window);
    if (guide == nullptr || !guide->isVisible() ||
        !windowFrame(*guide).intersects(at(partnerLeft, size.height())))
      continue;
    const int pageColumnRight = guide->rightContainer->mapToGlobal(QPoint(0, 0)).x();
    const std::optional<platform::Rect> clear =
        freeSpot(size.width(), size.height(), rectOf(area), controlFrames(*guide), pageColumnRight);
    if (!clear) return at(pageColumnRight, size.height());
    return QRect(static_cast<int>(clear->x), static_cast<int>(clear->y), size.width(), size.height());
  }
  if (personSize_) return at(partnerLeft, size.height());
  // In the sidebar's foot, below the lowest of the partner's own buttons over which it stands (the sidebar's
  // last entry): where that foot is shorter than the window, the window is as tall as the foot, down to what
  // its controls need.
  int foot = area.top();
  const QRect column = at(partnerLeft, size.height());
  for (const QAbstractButton* button : partner_->findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->window() != partner_) continue;
    const QRect place(button->mapToGlobal(QPoint(0, 0)), button->size());
    if (place.left() <= column.right() && column.left() <= place.right())
      foot = std::max(foot, place.bottom() + 1 + static_cast<int>(kWindowGap));
  }
  const int lowest =
      static_cast<int>(std::lround(kLowestShare * minimumSizeHint().height())) + decoration.height();
  return at(partnerLeft,
            std::clamp(area.bottom() + 1 - foot, std::min(lowest, size.height()), size.height()));
}

void DesktopWindow::askMinimumHeight(int height) {
  // The window system keeps a window no smaller than the minimum it asks for.
  if (height < minimumSizeHint().height()) {
    if (minimumHeight() != height) setMinimumHeight(height);
  } else if (minimumHeight() < minimumSizeHint().height()) {
    setMinimumSize(0, 0);  // the layout's own again
    layout()->invalidate();
    layout()->activate();
  }
}

void DesktopWindow::restack() {
  if (!isVisible()) return;
  if (partner_ != nullptr && partner_->isVisible() &&
      (windowDecoration(*this) != placedDecoration_ ||
       windowDecoration(*partner_) != partnerPlacedDecoration_))
    return standBeside(*partner_);  // placed before the window system framed them: placed again, framed
  const bool shares = sharing_ && partner_ != nullptr && partner_->isVisible();
  const QWidgetList windows = QApplication::topLevelWidgets();
  followGuide(shares && std::any_of(windows.begin(), windows.end(), [](const QWidget* window) {
                return window->isVisible() && dynamic_cast<const TavikOnboardingPanel*>(window) != nullptr;
              }));
  if (shares) {
    if (const std::optional<platform::Rect> area = mainScreenArea()) {
      const QRect spot = sharedSpot(QRect(static_cast<int>(area->x), static_cast<int>(area->y),
                                          static_cast<int>(area->width), static_cast<int>(area->height)));
      const QMargins margins = windowDecoration(*this);
      askMinimumHeight(spot.height() - margins.top() - margins.bottom());
      // A window manager that moved the window may have kept an older size than the last one asked for, and
      // told Qt of the move alone: placed from Qt's size, the window would keep that one for good.
      if (std::exchange(movedByTheWindowSystem_, false))
        if (const std::optional<QSize> real = windowSystemSizeOf(*this); real && *real != size())
          resize(*real);
      if (windowFrame(*this) != spot) placeWindowFrame(*this, spot);
    }
  } else {
    askMinimumHeight(minimumSizeHint().height());
  }
  raise();
  // A menu or tooltip opened since the raise was queued stays above until the next click closes it.
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && transient(*window)) window->raise();
}

DesktopWindow* DesktopWindow::shown() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* desktop = dynamic_cast<DesktopWindow*>(window); desktop != nullptr && desktop->isVisible())
      return desktop;
  }
  return nullptr;
}

bool DesktopWindow::chooseWav(const platform::Path& file) {
  auto segment = sim::SignalSegment::wav(file);
  if (!segment) {
    status_->setText(QString::fromStdString("无法读取 " + file.string() + "：" + segment.error().message));
    return false;
  }
  mac_.audio().setSignal({std::move(*segment)});
  status_->setText(QString::fromStdString("麦克风下次录音时播放 " + file.filename().string()));
  return true;
}

bool DesktopWindow::event(QEvent* event) {
  // The window system gives the keyboard to another window (one of the app's that takes the key, as the
  // Quick Ask card): the releases of the keys held now go there. Qt need not have made this window its focus
  // widget (it gives none to a window activated while another window's widget has the focus), so no
  // focus-out need come: let go of them here.
  if (event->type() == QEvent::WindowDeactivate) releaseHeldKeys();
  // While the dashboard captures a shortcut, the keyboard is the recorder's on the Mac, Command-Q too: a key
  // that would trigger the menu's key equivalent goes to the simulated keyboard instead.
  if (event->type() == QEvent::ShortcutOverride && isRecordingShortcut()) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

void DesktopWindow::keyPressEvent(QKeyEvent* event) {
  if (!keyboard_->typed(*event)) QWidget::keyPressEvent(event);
}

void DesktopWindow::keyReleaseEvent(QKeyEvent* event) {
  if (!keyboard_->typed(*event)) QWidget::keyReleaseEvent(event);
}

void DesktopWindow::focusOutEvent(QFocusEvent* event) {
  // The releases of keys held now go to whatever takes the focus: let go of them here.
  releaseHeldKeys();
  QWidget::focusOutEvent(event);
}

void DesktopWindow::releaseHeldKeys() {
  // The Fn button's hold ends with the keyboard (its release may never come to the window).
  if (std::exchange(fnButtonButtons_, {}) != Qt::NoButton) setFnHeld(false);
  keyboard_->keyboardLost();
}

void DesktopWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  keyboard_->watchDisplay();
  refresh();  // notices that came while hidden were not followed
}

void DesktopWindow::hideEvent(QHideEvent* event) {
  // Hidden (also for a moment, as when its flags change), it gets no releases, and may not lose the focus
  // first: let go of the keys held now.
  releaseHeldKeys();
  QWidget::hideEvent(event);
}

void DesktopWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A size the window system reports that the app never gave it is the person's.
  if (!event->spontaneous()) {
    givenSizes_.push_back(event->size());
    if (givenSizes_.size() > 16) givenSizes_.erase(givenSizes_.begin());
  } else if (std::find(givenSizes_.begin(), givenSizes_.end(), event->size()) == givenSizes_.end()) {
    personSize_ = event->size();
  }
  // Grown by what its layout added after it was placed (the menu bar), resized by the person, or answered
  // late by a window manager: its spot is decided again.
  queueRestack();
}

void DesktopWindow::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // Framed, or moved by the window system (a window manager keeping it on a display that changed).
  if (event->spontaneous()) {
    movedByTheWindowSystem_ = true;
    queueRestack();
  }
}

void DesktopWindow::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  if (onClose) onClose();
}

std::vector<platform::Path> offeredWavs(const platform::Path& scenarioDirectory,
                                        const std::vector<platform::Path>& playing) {
  std::vector<platform::Path> result;
  auto add = [&result](const platform::Path& file) {
    if (std::find(result.begin(), result.end(), file) == result.end()) result.push_back(file);
  };
  for (const platform::Path& file : playing) add(file.lexically_normal());
  for (const platform::Path& folder : {scenarioDirectory, scenarioDirectory / "audio"}) {
    std::error_code error;
    std::vector<platform::Path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() == ".wav") found.push_back(entry.path().lexically_normal());
    }
    std::sort(found.begin(), found.end());
    for (const platform::Path& file : found) add(file);
  }
  return result;
}

}  // namespace tavik::shell
