// `TavikOnboardingPanel`: the onboarding guide's window, 980 x 600 of fixed content, shown by the dashboard
// as a sheet over its window. A header with the guide's name, one step button per guide page and an exit
// button; a body whose left and right containers hold the current page (the page column; the keyboard card or
// the live practice card); a footer with the page indicator and the previous, next and finish buttons.
//
// The panel builds and renders its views; its state and the coach logic live in `OnboardingPanelState`
// (app/onboarding/), which the panel hosts. It installs the keyboard coach's input sources (two monitors and
// an event tap, from `KeyboardCoachEventSources`: the platform's keyboard unless a caller passes others) at
// construction and removes them on finish, close and
// teardown. Finishing runs `onFinish` (the presenter marks the guide as seen) and ends the sheet.
//
// While a practice page is on screen its field is the process-wide practice text view and its page the
// practice target (the turn reads both); while the shortcuts page is on screen the panel receives shortcut
// practice. Main thread only. Nothing fails: without an event tap the guide runs on the monitors alone, with
// the log line "keyboard coach event tap failed".
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/onboarding/keyboard_coach_sources.h"
#include "app/onboarding/onboarding_panel_state.h"
#include "context/onboarding_practice_target.h"
#include "dashboard/dashboard_window_controller.h"
#include "hud/plain_text_view.h"
#include "onboarding/keyboard_picture.h"

namespace tavik {

class TavikOnboardingShortcutDemoView;

class TavikOnboardingPanel : public QWidget, public DashboardOnboardingSheet, private OnboardingPanelHost {
 public:
  explicit TavikOnboardingPanel(std::shared_ptr<KeyboardCoachEventSources> eventSources = nullptr);
  ~TavikOnboardingPanel() override;

  static constexpr int kContentWidth = 980;
  static constexpr int kContentHeight = 600;

  // DashboardOnboardingSheet: shows the panel as a sheet over `window`.
  void beginSheet(QWidget& window, std::function<void()> finish, std::function<void()> ended) override;
  // Where a sheet drops from its window: centred on the window's top, moved into the screen's available area
  // (on a small screen the window may be narrower than the guide). Nothing while the panel is no sheet.
  void placeOnSheetParent();

  // ---- Actions
  void finish();
  void finishPressed() { finish(); }
  void previousPressed();
  void nextPressed();
  void stepPressed(int tag);
  // Closes the panel after stopping its input sources (no `onFinish`).
  void closePanel();
  // The practice field's delegate: any edit retitles the next button.
  void textDidChange(QObject* sender);

  // ---- Rendering
  void renderPage();
  void enforceFixedSize();
  void startKeyboardMonitors();
  void stopKeyboardMonitors();
  // Recolours every registered key view from the highlight sets.
  void refreshKeyHighlights() override;
  // Builds the keyboard picture of `keyboardProfile` and registers its key views with identifiers.
  QWidget* makeKeyboardPicture(bool compact, bool cropsToFocus, const KeyIdentifierSet& cropKeyIDs,
                               TavikKeyboardCropMode cropMode, bool flexibleHeight);
  QWidget* makeGuideColumn(const GuidePage& page);

  OnboardingPanelState& state() { return *state_; }
  std::shared_ptr<OnboardingPanelState> sharedState() const { return state_; }

  // ---- Fields
  std::function<void()> onFinish;
  QWidget* const leftContainer;
  QWidget* const rightContainer;
  QLabel* pageIndicatorLabel = nullptr;
  QPushButton* previousButton = nullptr;
  QPushButton* nextButton = nullptr;
  QPushButton* finishButton = nullptr;
  QPushButton* exitButton = nullptr;
  std::vector<QPushButton*> stepButtons;
  std::map<ShortcutDemo, TavikOnboardingShortcutDemoView*> shortcutDemoRows;
  std::map<std::string, std::vector<QPointer<TavikKeyboardKeyView>>> keyboardKeyViews;
  std::shared_ptr<void> keyboardLocalMonitor;
  std::shared_ptr<void> keyboardGlobalMonitor;
  std::shared_ptr<KeyboardCoachEventTap> keyboardCoachEventTap;
  bool keyboardCoachEventTapSourceInstalled = false;
  QPointer<TavikPlainTextView> livePracticeTextView;
  // The sheet's parent window, none when the panel is not a sheet.
  QPointer<QWidget> sheetParent;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // OnboardingPanelHost
  bool isPanelVisible() const override;
  bool isApplicationActive() const override;
  bool isPanelKeyWindow() const override;
  bool hasCoachEventTap() const override { return keyboardCoachEventTap != nullptr; }
  void enableCoachEventTap() override;

  QWidget* makeHeaderView();
  QWidget* makeKeyboardCard();
  QWidget* makePracticeCard(const GuidePage& page);
  QWidget* makeShortcutsColumn(const GuidePage& page);
  QWidget* makePracticeColumn(const GuidePage& page);
  void releasePracticeGlobalsOfThisPanel();
  void retitleNextButtonAfterEdit();

  std::shared_ptr<OnboardingPanelState> state_;
  std::shared_ptr<KeyboardCoachEventSources> eventSources_;
  std::function<void()> sheetEnded_;
  bool closing_ = false;
};

// Makes `content` the only child of `container`, filling it.
void replaceContent(QWidget& container, QWidget* content);

// The onboarding practice target of a page.
TavikOnboardingPracticeTarget::PracticeContext practiceContext(const GuidePage& page);

}  // namespace tavik
