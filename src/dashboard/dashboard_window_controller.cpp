#include "dashboard/dashboard_window_controller.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QWindow>

#include <algorithm>

#include "app/dashboard/account_actions.h"
#include "app/dashboard/dashboard_window_geometry.h"
#include "app/onboarding/onboarding_panel_state.h"
#include "base/text.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "hud/dashboard_palette.h"
#include "hud/hud_panel.h"
#include "hud/key_window.h"
#include "hud/line_limited_label.h"
#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"

namespace tavik {
namespace {

constexpr double kOnboardingOfferDelay = 0.35;
// While another sheet is up, how often the guide looks again whether it may show (the gate rechecks every second).
constexpr double kOnboardingSheetWait = 1.0;
constexpr double kLoginPopoverLifetime = 2.1;

// A rounded, filled box: the popovers' content.
class RoundedPanel : public QWidget {
 public:
  RoundedPanel(QColor fill, double radius, QWidget* parent) : QWidget(parent), fill_(fill), radius_(radius) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    painter.fillPath(path, fill_);
    painter.setPen(QPen(paletteCardBorderColor(), 1));
    painter.drawPath(path);
  }

 private:
  QColor fill_;
  double radius_;
};

QWidget* filled(QWidget* widget, const QColor& color) {
  widget->setAutoFillBackground(true);
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
  return widget;
}

// The one place a page of the dashboard is put in the window: in a scroll area of its own that scrolls each
// way the page's minimum size is larger than what the window shows of it, so on a small display (800 × 600,
// where the window is narrower than a shortcut row) every control of the page can still be reached. A page
// that fits shows no horizontal scroll bar and lays out as it would without it. The settings, taller than the
// window, keep their vertical scroll bar always on (its room is in their layout, whose rows keep their heights
// then). The scroll area takes no focus: Tab goes from control to control as before, and scrolls the one it
// reaches into view.
QScrollArea* reachablePage(QWidget* page, Qt::ScrollBarPolicy vertical) {
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(vertical);
  scroll->setWidget(filled(page, paletteBackgroundColor()));
  return scroll;
}

}  // namespace

// The window: closing hides it (the controller and all its state live on); closing it or another window
// becoming key ends a shortcut capture (the desktop's window of the Linux shell never becomes key).
class TavikDashboardWindowController::Window : public QWidget {
 public:
  explicit Window(TavikDashboardWindowController& owner) : owner_(owner) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    owner_.windowDidResignKey();
    event->accept();
  }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::ActivationChange) {
      if (isKeyWindow(this)) {
        wasKey_ = true;
      } else if (wasKey_) {
        wasKey_ = false;
        owner_.windowDidResignKey();
      }
    }
    QWidget::changeEvent(event);
  }
  // Moved or resized by the person, the window system or a display change: the shown HUD panels keep clear
  // of its sign-in controls where they are now.
  void moveEvent(QMoveEvent* event) override {
    QWidget::moveEvent(event);
    owner_.signInControlsChanged();
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    owner_.signInControlsChanged();
  }
  // A sign-in control of the account card (or the card) laid out, shown or hidden: where they are now.
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide)
      owner_.signInControlsChanged();
    return QWidget::eventFilter(watched, event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    // The reason popover is transient: a click anywhere else closes it.
    if (owner_.dictionaryReasonPopover != nullptr) {
      owner_.dictionaryReasonPopover->deleteLater();
      owner_.dictionaryReasonPopover = nullptr;
    }
    QWidget::mousePressEvent(event);
  }

 private:
  TavikDashboardWindowController& owner_;
  bool wasKey_ = false;
};

TavikDashboardWindowController::TavikDashboardWindowController(DashboardCollaborators collaborators)
    : collaborators_(std::move(collaborators)),
      window_(std::make_unique<Window>(*this)),
      self_(std::make_shared<TavikDashboardWindowController*>(this)) {
  historyList_ = std::move(collaborators_.historyList);
  if (!historyList_) historyList_ = std::make_unique<DashboardPlainHistoryList>();
  historyListView = historyList_.get();
  chartView = new TavikTrendChartView;
  dictionaryField = new QLineEdit;
  // The status lines and the microphone's name show what fits of texts that come from the user, the service
  // and the devices: whole lines, cut with "…", the whole text as the tool tip.
  dictionaryStatusLabel = makeLineLimitedLabel("", 2, 12, FontWeight::regular, paletteMutedInkColor());
  accountEmailField = new QLineEdit;
  accountPasswordField = new QLineEdit;
  accountPasswordField->setEchoMode(QLineEdit::Password);
  accountCodeField = new QLineEdit;
  settingsStatusLabel = makeLineLimitedLabel("", 2, 12, FontWeight::regular, paletteMutedInkColor());
  translationTargetPopup = new QComboBox;
  microphoneValueLabel = makeLineLimitedLabel("", 1, 15, FontWeight::semibold, paletteInkColor());
  asrPipelinePopup = new QComboBox;
  llmCleanupModelPopup = new QComboBox;
  doubaoNonstreamFinalCheckbox = new QCheckBox(QStringLiteral("豆包二遍识别（默认开启）"));
  accountStatusLabel = makeLineLimitedLabel("", 2, 12, FontWeight::medium, paletteMutedInkColor());
  // The long-lived controls send their actions for as long as the controller lives.
  QObject::connect(translationTargetPopup, &QComboBox::activated, translationTargetPopup,
                   [this](int index) { translationTargetChanged(index); });
  QObject::connect(asrPipelinePopup, &QComboBox::activated, asrPipelinePopup,
                   [this](int index) { asrPipelineChanged(index); });
  QObject::connect(llmCleanupModelPopup, &QComboBox::activated, llmCleanupModelPopup,
                   [this](int index) { llmCleanupModelChanged(index); });
  QObject::connect(doubaoNonstreamFinalCheckbox, &QCheckBox::clicked, doubaoNonstreamFinalCheckbox,
                   [this](bool checked) { doubaoNonstreamFinalChanged(checked); });
  QObject::connect(dictionaryField, &QLineEdit::returnPressed, dictionaryField,
                   [this] { addDictionaryTermPressed(); });

  window_->setWindowTitle(QStringLiteral("Tavik · 说话，不要打字"));
  initialContentRect_ = placeDashboardWindowAsOpened(*window_);
  buildInterface();
}

platform::Rect placeDashboardWindowAsOpened(QWidget& window) {
  // Centred in the main screen's visible frame.
  const std::optional<platform::Screen> screen = platform::mainScreen();
  const platform::Rect content =
      dashboardWindowContentRect(screen ? std::optional<platform::Rect>(screen->visibleFrame) : std::nullopt);
  const double primaryHeight =
      screen ? platform::screens().front().frame.height : kDashboardFallbackVisibleFrame.height;
  // The minimum holds what the person may shrink the window to. On a screen too small for it the window
  // opens at the size it chose, as a window's content minimum does not grow a frame set explicitly: Qt's
  // would, and push the window off the screen.
  window.setMinimumSize(static_cast<int>(std::min(kDashboardMinimumWidth, content.width)),
                        static_cast<int>(std::min(kDashboardMinimumHeight, content.height)));
  window.setGeometry(static_cast<int>(content.x), static_cast<int>(primaryHeight - content.maxY()),
                     static_cast<int>(content.width), static_cast<int>(content.height));
  return content;
}

bool TavikDashboardWindowController::isSignInControl(const QWidget* widget) {
  return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
         qobject_cast<const QLineEdit*>(widget) != nullptr;
}

std::optional<platform::Rect> TavikDashboardWindowController::signInControlsFrame() {
  if (!window_->isVisible() || window_->isMinimized() || accountCard == nullptr) return std::nullopt;
  if (selectedSection != TavikDashboardSection::account || !accountCard->isVisible()) return std::nullopt;
  // A card mounted just now has its place once its layouts ran.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QRect controls;
  for (QWidget* control : accountCard->findChildren<QWidget*>())
    if (isSignInControl(control) && control->isVisible())
      controls |= QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
  if (controls.isEmpty()) return std::nullopt;
  return hudScreenRectOf(controls);
}

void TavikDashboardWindowController::signInControlsChanged() {
  if (std::exchange(keepingPanelsClear_, true)) return;
  placeShownHudPanelsAgain();
  keepingPanelsClear_ = false;
}

TavikDashboardWindowController::~TavikDashboardWindowController() {
  recorder_.reset();  // before the rows it writes into
}

TavikAccountSessionStore& TavikDashboardWindowController::sessions() {
  return collaborators_.sessions != nullptr ? *collaborators_.sessions : TavikAccountSessionStore::shared();
}

TavikDataStore& TavikDashboardWindowController::dataStore() {
  return collaborators_.dataStore != nullptr ? *collaborators_.dataStore : TavikDataStore::shared();
}

QWidget& TavikDashboardWindowController::window() {
  return *window_;
}

TavikCloudClient& TavikDashboardWindowController::cloudClient() {
  return collaborators_.cloudClient != nullptr ? *collaborators_.cloudClient : sharedCloudClient();
}

std::optional<TavikAccountSession> TavikDashboardWindowController::currentSession() {
  return sessions().currentSession();
}

// ---- Build

void TavikDashboardWindowController::buildInterface() {
  filled(window_.get(), paletteBackgroundColor());
  auto* columns = new QHBoxLayout(window_.get());
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);
  columns->addWidget(buildSidebar());

  auto* contentColumn = new QWidget;
  auto* contentLayout = new QVBoxLayout(contentColumn);
  contentLayout->setContentsMargins(28, 24, 28, 24);
  contentContainer = new QWidget;
  contentLayout->addWidget(contentContainer);
  columns->addWidget(contentColumn, 1);

  auto* stack = new QGridLayout(contentContainer);
  stack->setContentsMargins(0, 0, 0, 0);
  const std::pair<TavikDashboardSection, QWidget* (TavikDashboardWindowController::*)()> builders[] = {
      {TavikDashboardSection::overview, &TavikDashboardWindowController::buildOverviewSection},
      {TavikDashboardSection::history, &TavikDashboardWindowController::buildHistorySection},
      {TavikDashboardSection::dictionary, &TavikDashboardWindowController::buildDictionarySection},
      {TavikDashboardSection::settings, &TavikDashboardWindowController::buildSettingsSection},
      {TavikDashboardSection::account, &TavikDashboardWindowController::buildAccountSection},
  };
  for (const auto& [section, build] : builders) {
    QWidget* view =
        reachablePage((this->*build)(), section == TavikDashboardSection::settings ? Qt::ScrollBarAlwaysOn
                                                                                   : Qt::ScrollBarAsNeeded);
    sectionViews[section] = view;
    stack->addWidget(view, 0, 0);
  }
  // The settings and account sections render once now that their stacks exist.
  renderSettingsSection();
  renderAccountSection();
  selectSection(currentSession() ? TavikDashboardSection::overview : TavikDashboardSection::account);
}

QWidget* TavikDashboardWindowController::buildSidebar() {
  QWidget* sidebar = filled(new QWidget, paletteSidebarColor());
  sidebar->setFixedWidth(220);
  auto* layout = new QVBoxLayout(sidebar);
  layout->setContentsMargins(18, 26, 18, 18);
  layout->setSpacing(10);
  QWidget* brand = makeBrandHeader(50, 27, 10);
  brand->setFixedSize(170, 56);
  layout->addWidget(brand);
  layout->addSpacing(18);
  for (TavikDashboardSection section : TavikDashboardSection::allCases()) {
    auto* button = new TavikSidebarButton(section);
    QObject::connect(button, &QPushButton::clicked, button,
                     [this, id = button->identifier] { sectionButtonPressed(id); });
    sidebarButtons[section] = button;
    layout->addWidget(button);
  }
  layout->addStretch(1);
  versionLabel = makeLabel("v" + platform::bundleVersion(), 11, FontWeight::medium, paletteMutedInkColor());
  QColor faded = paletteMutedInkColor();
  faded.setAlphaF(0.72f);
  setLabelColor(*versionLabel, faded);
  layout->addWidget(versionLabel);
  return sidebar;
}

QWidget* TavikDashboardWindowController::buildOverviewSection() {
  auto* section = new QWidget;
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(makeSectionHeader("使用概览", "累计说了多少、生成多少字、节省多少时间，一眼看清楚。"));
  layout->addSpacing(26);
  auto* grid = new QGridLayout;
  grid->setSpacing(16);
  const std::array<std::string, 4> titles = {"累计说话", "累计字数", "累计节省", "个人词典"};
  const OverviewCardTexts& initial = overviewPlaceholderTexts();
  for (size_t i = 0; i < 4; ++i) {
    MetricCard card = makeMetricCard(titles[i], initial.values[i], initial.captions[i]);
    metricLabels.push_back(card.valueLabel);
    metricCaptionLabels.push_back(card.captionLabel);
    grid->addWidget(card.card, static_cast<int>(i / 2), static_cast<int>(i % 2));
  }
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  layout->addSpacing(16);
  auto* chartCard = new TavikCardView(paletteCardColor(), 18);
  chartCard->setFixedHeight(250);
  auto* chartLayout = new QVBoxLayout(chartCard);
  chartLayout->setContentsMargins(4, 18, 4, 8);
  chartLayout->setSpacing(4);
  QLabel* title = makeLabel("近 7 天使用次数", 16, FontWeight::semibold, paletteInkColor());
  title->setContentsMargins(16, 0, 0, 0);
  chartLayout->addWidget(title);
  chartLayout->addWidget(chartView, 1);
  layout->addWidget(chartCard);
  layout->addStretch(1);
  return section;
}

QWidget* TavikDashboardWindowController::buildHistorySection() {
  auto* section = new QWidget;
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(
      makeSectionHeader("历史记录", "按时间回看每一次输入。列表只保留时间和最终文本，排查细节放在详情里。"));
  layout->addSpacing(24);
  layout->addWidget(historyListView->view(), 1);
  return section;
}

QWidget* TavikDashboardWindowController::buildSettingsSection() {
  auto* document = new QWidget;
  auto* layout = new QVBoxLayout(document);
  layout->setContentsMargins(0, 0, 12, 24);
  layout->setSpacing(0);
  layout->addWidget(makeSectionHeader("设置", "按你的使用习惯配置入口和翻译目标。设置后原入口自动停用。"));
  layout->addSpacing(24);
  auto* row = new QHBoxLayout;
  auto* column = new QWidget;
  column->setMaximumWidth(760);
  settingsContentStack = new QVBoxLayout(column);
  settingsContentStack->setContentsMargins(0, 0, 0, 0);
  settingsContentStack->setSpacing(14);
  row->addWidget(column, 1);
  row->addStretch(0);
  layout->addLayout(row);
  layout->addStretch(1);
  return document;
}

QWidget* TavikDashboardWindowController::buildAccountSection() {
  auto* section = new QWidget;
  auto* layout = new QVBoxLayout(section);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(makeSectionHeader("账号", "登录后才能使用 Tavik。你的词典、历史和反馈只属于你自己。"));
  layout->addSpacing(24);
  auto* row = new QHBoxLayout;
  auto* column = new QWidget;
  column->setMaximumWidth(720);
  accountContentStack = new QVBoxLayout(column);
  accountContentStack->setContentsMargins(0, 0, 0, 0);
  accountContentStack->setSpacing(14);
  row->addWidget(column, 1);
  row->addStretch(0);
  layout->addLayout(row);
  layout->addStretch(1);
  return section;
}

// ---- Navigation

void TavikDashboardWindowController::setVisibleSection(TavikDashboardSection section) {
  selectedSection = section;
  for (auto& [key, view] : sectionViews) view->setVisible(key == section);
  for (auto& [key, button] : sidebarButtons) {
    button->isActive = key == section;
    button->applyActiveStyle();
  }
  signInControlsChanged();
}

void TavikDashboardWindowController::selectSection(TavikDashboardSection section) {
  if (!currentSession()) section = TavikDashboardSection::account;
  setVisibleSection(section);
  if (currentSession()) {
    switch (section) {
      case TavikDashboardSection::overview:
        renderOverviewMetrics();
        break;
      case TavikDashboardSection::history:
        refreshHistory();
        break;
      case TavikDashboardSection::dictionary:
        renderDictionary();
        break;
      case TavikDashboardSection::settings:
        renderSettingsSection();
        break;
      case TavikDashboardSection::account:
        renderAccountSection();
        setAccountStatus(accountStatusText());
        break;
    }
  } else if (section == TavikDashboardSection::account) {
    renderAccountSection();
    renderSettingsSection();
    setAccountStatus(accountStatusText());
  }
}

void TavikDashboardWindowController::sectionButtonPressed(const std::string& identifier) {
  const std::optional<TavikDashboardSection> section = TavikDashboardSection::fromRawValue(identifier);
  if (!section) return;
  if (currentSession() || *section == TavikDashboardSection::account) {
    selectSection(*section);
    return;
  }
  if (auto button = sidebarButtons.find(*section); button != sidebarButtons.end()) {
    showLoginRequiredPopover(*button->second);
  }
  setVisibleSection(TavikDashboardSection::account);
  renderAccountSection();
}

void TavikDashboardWindowController::showLoginRequiredPopover(TavikSidebarButton& button) {
  if (loginRequiredPopover != nullptr) {
    loginRequiredPopover->deleteLater();
    loginRequiredPopover = nullptr;
  }
  auto* popover = new RoundedPanel(QColor::fromRgbF(0.08f, 0.08f, 0.08f, 0.96f), 16, window_.get());
  popover->setFixedSize(270, 78);
  auto* layout = new QVBoxLayout(popover);
  layout->setContentsMargins(16, 14, 16, 10);
  layout->setSpacing(6);
  layout->addWidget(makeLabel("请先登录", 13, FontWeight::semibold, Qt::white));
  layout->addWidget(makeLabel("登录后才能同步你的词典、历史和反馈。", 12, FontWeight::regular,
                              QColor::fromRgbF(1, 1, 1, 0.72f), true));
  // To the right of the button, centred on it.
  const QPoint at = button.mapTo(window_.get(), QPoint(button.width() + 8, button.height() / 2 - 39));
  popover->move(at);
  popover->show();
  popover->raise();
  loginRequiredPopover = popover;
  std::weak_ptr<TavikDashboardWindowController*> weak = self_;
  QPointer<QWidget> shown(popover);
  platform::DispatchQueue::main().asyncAfter(kLoginPopoverLifetime, [weak, shown] {
    auto self = weak.lock();
    if (!self || shown.isNull() || (*self)->loginRequiredPopover != shown.data()) return;
    shown->deleteLater();
    (*self)->loginRequiredPopover = nullptr;
  });
}

void TavikDashboardWindowController::windowDidResignKey() {
  recorder_->dashboardWindowResignedKey();
}

// ---- Refresh, show, onboarding

void TavikDashboardWindowController::refreshSignedOut() {
  debugLog("dashboard refresh blocked unauthenticated selected=" + std::string(selectedSection.rawValue()));
  const OverviewCardTexts& placeholder = overviewPlaceholderTexts();
  for (size_t i = 0; i < 4; ++i) {
    if (i < metricLabels.size()) metricLabels[i]->setText(qs(placeholder.values[i]));
    if (i < metricCaptionLabels.size()) metricCaptionLabels[i]->setText(qs(placeholder.captions[i]));
  }
  chartView->points.clear();
  chartView->setNeedsDisplay();
  const QPoint mouse = chartView->mapFromGlobal(QCursor::pos());
  chartView->updateHover({static_cast<double>(mouse.x()), static_cast<double>(mouse.y())});
  historyListView->setEntries({});
  historyFeed_.clear();
  ++dictionaryReadGeneration_;  // a read still under way is for nobody now
  dictionaryField->clear();
  dictionaryStatusLabel->setText(QStringLiteral("请先登录。登录后才能维护你的个人词典。"));
  setLabelColor(*dictionaryStatusLabel, paletteMutedInkColor());
  dictionaryGrid->showMessage(
      makeLabel("登录后才能查看你的个人词典。", 13, FontWeight::regular, paletteMutedInkColor(), true));
  if (selectedSection != TavikDashboardSection::account) setVisibleSection(TavikDashboardSection::account);
}

void TavikDashboardWindowController::refresh() {
  if (currentSession()) {
    // The dictionary first: the smallest read, so its grid shows before the figures' and the list's reads,
    // which may go far back in a long history file.
    renderDictionary();
    renderOverviewMetrics();
    refreshHistory();
  } else {
    refreshSignedOut();
  }
  renderAccountSection();
  renderSettingsSection();
  setAccountStatus(accountStatusText());
}

void TavikDashboardWindowController::showDashboard() {
  const int windowCount = static_cast<int>(QApplication::topLevelWidgets().size());
  recordDiagnosticEvent("dashboard_show_start", DiagnosticLevel::info, std::nullopt,
                        {{"hasWindow", AnyValue(true)},
                         {"isVisibleBefore", AnyValue(window_->isVisible())},
                         {"windowCount", AnyValue(static_cast<int64_t>(windowCount))}});
  debugLog(std::string("dashboard show requested visibleBefore=") +
           (window_->isVisible() ? "true" : "false"));
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  if (collaborators_.activateApplication) collaborators_.activateApplication();
  window_->raise();
  window_->activateWindow();
  keepSheetInFront();
  refresh();
  signInControlsChanged();
  std::weak_ptr<TavikDashboardWindowController*> weak = self_;
  platform::DispatchQueue::main().asyncAfter(kOnboardingOfferDelay, [weak] {
    if (auto self = weak.lock()) (*self)->presentOnboarding(false);
  });
  recordDiagnosticEvent("dashboard_show_done", DiagnosticLevel::info, std::nullopt,
                        {{"isVisible", AnyValue(window_->isVisible())},
                         {"isKey", AnyValue(isKeyWindow(window_.get()))},
                         {"windowCount", AnyValue(static_cast<int64_t>(windowCount))}});
  debugLog(std::string("dashboard shown visible=") + (window_->isVisible() ? "true" : "false"));
}

QWidget* TavikDashboardWindowController::visibleSheet() const {
  QWidget* sheet = QApplication::activeModalWidget();
  if (sheet == nullptr || sheet == window_.get() || !sheet->isVisible()) return nullptr;
  const QWindow* handle = sheet->windowHandle();
  if (handle == nullptr || handle->transientParent() != window_->windowHandle()) return nullptr;
  return sheet;
}

void TavikDashboardWindowController::keepSheetInFront() {
  QWidget* sheet = visibleSheet();
  if (sheet == nullptr) return;
  sheet->raise();
  sheet->activateWindow();
}

void TavikDashboardWindowController::presentOnboarding(bool force) {
  if (onboardingPanel) return;
  const std::optional<TavikAccountSession> session = currentSession();
  if (!session) {
    debugLog(std::string("onboarding skipped unauthenticated force=") + (force ? "true" : "false"));
    if (force) selectSection(TavikDashboardSection::account);
    return;
  }
  auto tryAgainLater = [this, force](const std::string& reason) {
    // The wait for a settings file (which may stay unreadable for long) is said once, a sheet each time.
    if (reason != lastOnboardingDeferral_ || reason == "sheet=visible")
      debugLog("onboarding deferred " + reason);
    lastOnboardingDeferral_ = reason;
    std::weak_ptr<TavikDashboardWindowController*> weak = self_;
    platform::DispatchQueue::main().asyncAfter(kOnboardingSheetWait, [weak, force] {
      if (auto self = weak.lock()) (*self)->presentOnboarding(force);
    });
  };
  platform::UserDefaults& defaults = platform::UserDefaults::standard();
  if (!force) {
    // A settings file that could not be read yet says nothing of the guide: its "seen" flags would read as
    // unset, and the guide (which takes Fn) would come back for a user who has seen it.
    if (!defaults.valuesKnown()) return tryAgainLater("settings=unread");
    if (defaults.boolean(kOnboardingSeenGlobalKey).value_or(false)) return;
    if (defaults.boolean(onboardingSeenKey(*session)).value_or(false)) return;
  }
  lastOnboardingDeferral_.clear();
  if (!collaborators_.makeOnboardingPanel) return;
  // A window shows one sheet at a time, as the Mac queues them: the guide waits until the sheet that is up
  // (the permission gate, which must stay in front) has ended, instead of covering it.
  if (visibleSheet() != nullptr) return tryAgainLater("sheet=visible");
  onboardingPanel = collaborators_.makeOnboardingPanel();
  if (!onboardingPanel) return;
  const std::string seenKey = onboardingSeenKey(*session);
  std::weak_ptr<TavikDashboardWindowController*> weak = self_;
  onboardingPanel->beginSheet(
      *window_,
      [seenKey] {
        platform::UserDefaults::standard().setBool(kOnboardingSeenGlobalKey, true);
        platform::UserDefaults::standard().setBool(seenKey, true);
      },
      [weak] {
        if (auto self = weak.lock()) {
          // Released after the sheet's own call has returned.
          std::shared_ptr<DashboardOnboardingSheet> ended = std::move((*self)->onboardingPanel);
          platform::DispatchQueue::main().async([ended] {});
        }
      });
}

// ---- Overview and history

template <typename Result>
void TavikDashboardWindowController::readInBackground(
    uint64_t TavikDashboardWindowController::*generation, std::function<Result(TavikDataStore&)> read,
    std::function<void(TavikDashboardWindowController&, const TavikAccountSession&, Result)> apply) {
  const std::optional<TavikAccountSession> session = currentSession();
  if (!session) return;
  const uint64_t request = ++(this->*generation);
  std::weak_ptr<TavikDashboardWindowController*> weak = self_;
  std::weak_ptr<TavikDataStore> store = dataStore().weak_from_this();
  dataStore().queue().async([weak, store, request, generation, session = *session, read = std::move(read),
                             apply = std::move(apply)]() mutable {
    auto reader = store.lock();
    if (!reader) return;
    Result result = read(*reader);
    platform::DispatchQueue::main().async([weak, request, generation, session = std::move(session),
                                           result = std::move(result), apply = std::move(apply)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      TavikDashboardWindowController& controller = **self;
      if (controller.*generation != request) return;  // a newer read is under way
      const std::optional<TavikAccountSession> now = controller.currentSession();
      if (!now || now->userID != session.userID) return;  // read for an account no longer signed in
      apply(controller, session, std::move(result));
    });
  });
}

// The dictionary section (its own file) reads its terms this way too.
using SharedDictionaryTerms = std::shared_ptr<const TavikDataStore::DictionaryTerms>;
template void TavikDashboardWindowController::readInBackground<SharedDictionaryTerms>(
    uint64_t TavikDashboardWindowController::*, std::function<SharedDictionaryTerms(TavikDataStore&)>,
    std::function<void(TavikDashboardWindowController&, const TavikAccountSession&, SharedDictionaryTerms)>);

void TavikDashboardWindowController::renderOverviewMetrics() {
  readInBackground<TavikDashboardStats>(
      &TavikDashboardWindowController::overviewReadGeneration_,
      [](TavikDataStore& store) { return store.dashboardStats(); },
      [](TavikDashboardWindowController& self, const TavikAccountSession&, TavikDashboardStats stats) {
        self.applyOverviewStats(stats);
      });
}

void TavikDashboardWindowController::applyOverviewStats(const TavikDashboardStats& stats) {
  const OverviewCardTexts texts = overviewCardTexts(stats);
  for (size_t i = 0; i < 4; ++i) {
    if (i < metricLabels.size()) metricLabels[i]->setText(qs(texts.values[i]));
    if (i < metricCaptionLabels.size()) metricCaptionLabels[i]->setText(qs(texts.captions[i]));
  }
  chartView->points = stats.dailyUsage;
  chartView->setNeedsDisplay();
  if (chartView->window() != nullptr && chartView->isVisible()) {
    const QPoint mouse = chartView->mapFromGlobal(QCursor::pos());
    chartView->updateHover({static_cast<double>(mouse.x()), static_cast<double>(mouse.y())});
  }
}

void TavikDashboardWindowController::refreshHistory() {
  if (!currentSession()) {
    ++historyReadGeneration_;  // a read still under way is for nobody now
    historyListView->setEntries({});
    return;
  }
  readInBackground<std::vector<TavikHistoryEntry>>(
      &TavikDashboardWindowController::historyReadGeneration_,
      [](TavikDataStore& store) { return store.historyEntries(kDashboardHistoryLimit); },
      [](TavikDashboardWindowController& self, const TavikAccountSession& session,
         std::vector<TavikHistoryEntry> read) { self.applyHistory(session, std::move(read)); });
}

void TavikDashboardWindowController::applyHistory(const TavikAccountSession& session,
                                                  std::vector<TavikHistoryEntry> read) {
  DashboardHistoryFeed::Update update =
      historyFeed_.feed(session, std::move(read), historyListView->entries(), selectedSection.rawValue());
  if (update.reload) historyListView->setEntries(std::move(update.entries));
}

void TavikDashboardWindowController::historyDidChange() {
  if (!window_->isVisible() || !currentSession()) return;
  if (selectedSection == TavikDashboardSection::overview) renderOverviewMetrics();
  if (selectedSection == TavikDashboardSection::history) refreshHistory();
}

}  // namespace tavik
