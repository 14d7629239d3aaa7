// `TavikDashboardWindowController`: the application's main window. A sidebar with the brand, five section
// buttons and the version; a content area showing one of five sections: overview (figures and the seven-day
// chart), history (the latest 80 turns), dictionary (the personal dictionary as a grid), settings (shortcuts
// with the recorder, translation target, microphone, and the primary account's experiments) and account
// (sign-in and sign-up forms, or the signed-in account).
//
// Users who are not signed in are kept on the account section. Every decision reads the session afresh from
// the session store; nothing of the signed-in state is kept here. The window is built once and only hidden
// when closed; the application keeps one controller for the life of the process.
//
// What the dashboard does not own is handed to it (`DashboardCollaborators`): the stores and the cloud client
// (the shared ones by default), the history list, the keyboard for the shortcut recorder, the microphone
// selection panel and its label, the notice card, the onboarding sheet, application activation and the
// system beep. Missing callbacks do nothing.
//
// Main thread only. The data store's reads run on its queue and are shown when they are back on the main
// thread: the window never waits behind a long read there. The session is read from its store's queue,
// which only ever holds short work, so never call from that queue. Nothing fails: a request that fails
// shows its message in the account status line.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dashboard/dashboard_texts.h"
#include "app/dashboard/history_feed.h"
#include "app/dashboard/shortcut_recorder.h"
#include "core/account_session.h"
#include "core/data_store.h"
#include "core/dictionary_term.h"
#include "core/usage_statistics.h"
#include "dashboard/dashboard_history_list.h"
#include "dashboard/dictionary_grid_view.h"
#include "dashboard/trend_chart_view.h"
#include "hud/dashboard_palette.h"
#include "platform/screen.h"
#include "refine/ui/cipher_decode_panel.h"

namespace tavik {

class TavikAccountSessionStore;
class TavikCloudClient;
class TavikDataStore;

// The dashboard's window at the frame it opens with on the main screen as it is now
// (`dashboardWindowContentRect`), with the minimum size it opens with there: the content minimum, no larger
// than that frame. Returns the frame's content rectangle in screen coordinates.
platform::Rect placeDashboardWindowAsOpened(QWidget& window);

// The onboarding guide as the dashboard presents it: a sheet over the window.
class DashboardOnboardingSheet {
 public:
  virtual ~DashboardOnboardingSheet() = default;
  // Shows the guide over `window`. `onFinish` runs when the user finishes the guide (before the sheet ends);
  // `ended` runs once when the sheet ends, however it ends.
  virtual void beginSheet(QWidget& window, std::function<void()> onFinish, std::function<void()> ended) = 0;
};

struct DashboardCollaborators {
  TavikAccountSessionStore* sessions = nullptr;       // the shared store when null
  TavikDataStore* dataStore = nullptr;                // the shared store when null (made on first use)
  TavikCloudClient* cloudClient = nullptr;            // the shared client when null
  std::unique_ptr<DashboardHistoryList> historyList;  // a plain list when null
  std::shared_ptr<ShortcutCaptureKeyboard> shortcutKeyboard;
  std::function<void()> showMicrophoneSelectionPanel;
  std::function<std::string()> microphoneSelectionLabel;
  // The learning panel's notice card (title, message) on the given screen.
  std::function<void(const std::string&, const std::string&, std::optional<platform::Screen>)> showNotice;
  std::function<std::unique_ptr<DashboardOnboardingSheet>()> makeOnboardingPanel;
  // Brings the application to the front, ignoring other applications.
  std::function<void()> activateApplication;
  std::function<void()> beep;
};

enum class TavikAccountViewMode { entry = 0, emailLogin = 1, emailSignup = 2 };

class TavikDashboardWindowController {
 public:
  explicit TavikDashboardWindowController(DashboardCollaborators collaborators = {});
  ~TavikDashboardWindowController();
  TavikDashboardWindowController(const TavikDashboardWindowController&) = delete;
  TavikDashboardWindowController& operator=(const TavikDashboardWindowController&) = delete;

  QWidget& window();
  // The window's content rectangle in screen coordinates when it was made.
  const platform::Rect& initialContentRect() const { return initialContentRect_; }
  // The collaborators as the controller got them (its history list has moved out of them).
  const DashboardCollaborators& collaborators() const { return collaborators_; }

  // --- Window and navigation ---
  void showDashboard();
  // A sheet over the window (the permission gate, the guide) stays in front of it and keeps the keys, as on
  // the Mac, after something raised or activated the window itself.
  void keepSheetInFront();
  // The sheet up on the dashboard window (the permission gate or the guide), if any.
  QWidget* visibleSheet() const;
  void refresh();
  void selectSection(TavikDashboardSection section);
  void setVisibleSection(TavikDashboardSection section);
  void presentOnboarding(bool force);
  // A sidebar button's action; an identifier that names no section is ignored.
  void sectionButtonPressed(const std::string& identifier);
  void showLoginRequiredPopover(TavikSidebarButton& button);
  // The window closed or stopped being key: a shortcut capture in progress ends.
  void windowDidResignKey();

  // --- Section renders ---
  // The overview's figures and the history list are read on the data store's queue, and shown when the read
  // is back on the main thread (a later request supersedes an earlier one still under way): the window never
  // waits for the files.
  void renderOverviewMetrics();
  void refreshHistory();
  // A turn's record was appended: the section on screen (overview or history) reads it again at once; the
  // others read when they are shown.
  void historyDidChange();
  // The terms are read on the data store's queue too, and the grid rebuilt when they are back.
  void renderDictionary();
  void renderSettingsSection();
  void renderAccountSection();
  std::string accountStatusText();

  // --- Dictionary ---
  void addDictionaryTermPressed();
  void showDictionaryTermReason(const TavikDictionaryTerm& term, QWidget& anchor);
  void updateDictionaryStatus(size_t termCount);

  // --- Settings (the recorder is `shortcutRecorder()`) ---
  void translationTargetChanged(int index);
  void asrPipelineChanged(int index);
  void llmCleanupModelChanged(int index);
  void doubaoNonstreamFinalChanged(bool checked);
  void chooseMicrophonePressed();
  void recordShortcutPressed(const std::string& identifier);
  void resetShortcutPressed(const std::string& identifier);
  void toggleShortcutDisabledPressed(const std::string& identifier);
  TavikShortcutRecorder& shortcutRecorder() { return *recorder_; }

  // --- Account ---
  void setAccountViewMode(TavikAccountViewMode mode);
  void showAccountEntry() { setAccountViewMode(TavikAccountViewMode::entry); }
  void showEmailLoginAccount() { setAccountViewMode(TavikAccountViewMode::emailLogin); }
  void showEmailSignupAccount() { setAccountViewMode(TavikAccountViewMode::emailSignup); }
  void accountActionPressed(const std::optional<std::string>& identifier);
  void sendAccountVerificationCode();
  void openGoogleSignIn();
  void openTavikWebsite();
  void showOnboardingGuideFromAccount() { presentOnboarding(true); }
  void showCipherModeGuide();
  void logoutAccountPressed();
  // The account controls the person is told to use (the account section's buttons and fields, the window
  // shown: the sign-in while nobody is signed in, 退出登录 once somebody is), in screen coordinates; none when
  // they are not on screen. What every HUD
  // panel keeps clear of (the application's `setHudPlacement`); each change of them here (the window shown,
  // moved or resized, the section or the account card changed) places the shown panels again
  // (`placeShownHudPanelsAgain`).
  std::optional<platform::Rect> signInControlsFrame();

  // --- Fields (plain members tests read) ---
  QWidget* contentContainer = nullptr;
  TavikTrendChartView* chartView = nullptr;
  DashboardHistoryList* historyListView = nullptr;
  TavikDictionaryGridView* dictionaryGrid = nullptr;
  QLineEdit* dictionaryField = nullptr;
  QLabel* dictionaryStatusLabel = nullptr;
  QLineEdit* accountEmailField = nullptr;
  QLineEdit* accountPasswordField = nullptr;
  QLineEdit* accountCodeField = nullptr;
  QVBoxLayout* accountContentStack = nullptr;
  QVBoxLayout* settingsContentStack = nullptr;
  std::map<TavikShortcutAction, QLabel*> shortcutValueLabels;
  std::map<TavikShortcutAction, QPushButton*> shortcutRecordButtons;
  std::map<TavikShortcutAction, QPushButton*> shortcutDisableButtons;
  QLabel* settingsStatusLabel = nullptr;
  QComboBox* translationTargetPopup = nullptr;
  QLabel* microphoneValueLabel = nullptr;
  QComboBox* asrPipelinePopup = nullptr;
  QComboBox* llmCleanupModelPopup = nullptr;
  QCheckBox* doubaoNonstreamFinalCheckbox = nullptr;
  TavikAccountViewMode accountViewMode = TavikAccountViewMode::entry;
  std::map<TavikDashboardSection::Value, QWidget*> sectionViews;
  std::map<TavikDashboardSection::Value, TavikSidebarButton*> sidebarButtons;
  TavikDashboardSection selectedSection = TavikDashboardSection::overview;
  std::vector<QLabel*> metricLabels;
  std::vector<QLabel*> metricCaptionLabels;
  QLabel* accountStatusLabel = nullptr;
  QLabel* versionLabel = nullptr;
  QWidget* loginRequiredPopover = nullptr;
  QWidget* dictionaryReasonPopover = nullptr;
  std::unique_ptr<DashboardOnboardingSheet> onboardingPanel;
  // The sign-in controls changed place or came forward: the shown HUD panels are moved off them (once at a
  // time: finding them lays the window out, which may move it).
  void signInControlsChanged();
  static bool isSignInControl(const QWidget* widget);
  bool keepingPanelsClear_ = false;
  // Why the guide's offer waits, as last logged.
  std::string lastOnboardingDeferral_;
  std::unique_ptr<TavikCipherDecodePanel> cipherDecodePanel;
  // The cards of the settings and account sections as last rendered (tests count them).
  std::vector<QWidget*> settingsCards;
  QWidget* accountCard = nullptr;

  const DashboardHistoryFeed& historyFeed() const { return historyFeed_; }

 private:
  class Window;
  class RecorderRows;

  TavikAccountSessionStore& sessions();
  TavikDataStore& dataStore();
  TavikCloudClient& cloudClient();
  std::optional<TavikAccountSession> currentSession();

  void buildInterface();
  QWidget* buildSidebar();
  QWidget* buildOverviewSection();
  QWidget* buildHistorySection();
  QWidget* buildDictionarySection();
  QWidget* buildSettingsSection();
  QWidget* buildAccountSection();
  void refreshSignedOut();
  void applyOverviewStats(const TavikDashboardStats& stats);
  void applyHistory(const TavikAccountSession& session, std::vector<TavikHistoryEntry> read);
  void showDictionaryTerms(std::shared_ptr<const TavikDataStore::DictionaryTerms> terms);
  // What the person is told of the dictionary file itself, in place of the count: it could not be read (kept
  // as it is: nothing is known of its terms), or a save set what did not decode aside (the terms shown are
  // only what the file holds now). Without `withTerms` (none to show) the grid says it too.
  void showDictionaryFileNote(const std::string& why, bool withTerms);
  // Runs `read` on the data store's queue and hands its result to `apply` on the main thread, provided the
  // request is still the latest of its kind and the same account is signed in.
  template <typename Result>
  void readInBackground(
      uint64_t TavikDashboardWindowController::*generation, std::function<Result(TavikDataStore&)> read,
      std::function<void(TavikDashboardWindowController&, const TavikAccountSession&, Result)> apply);
  void addDictionaryTerm();
  // The store's answer to an add (main queue): the status line says whether it was saved.
  void dictionaryTermAdded(const std::string& term, const platform::Expected<TavikDictionaryTerm>& stored);

  QWidget* renderShortcutSettings();
  void addSettingsCard(QWidget* card);
  QWidget* makeTranslationTargetCard();
  QWidget* makeMicrophoneCard();
  QWidget* makeExperimentCard();

  QWidget* makeWelcomeCard();
  QWidget* makeEmailAccountForm(TavikAccountViewMode mode);
  QWidget* makeSignedInCard(const TavikAccountSession& session);
  void mountAccountCard(QWidget* card);
  void setAccountStatus(const std::string& text);
  void handleEmailAuthResult(platform::Expected<TavikAccountSession> result);
  void handleVerificationCodeResult(platform::Expected<void> result);

  DashboardCollaborators collaborators_;
  std::unique_ptr<Window> window_;
  std::unique_ptr<DashboardHistoryList> historyList_;
  std::shared_ptr<RecorderRows> recorderRows_;  // shared: its type is complete only where it is made
  std::unique_ptr<TavikShortcutRecorder> recorder_;
  DashboardHistoryFeed historyFeed_;
  uint64_t overviewReadGeneration_ = 0;
  uint64_t historyReadGeneration_ = 0;
  uint64_t dictionaryReadGeneration_ = 0;
  platform::Rect initialContentRect_;
  // The anchor of delayed work (onboarding offer, popover close): held weakly by it.
  std::shared_ptr<TavikDashboardWindowController*> self_;
};

}  // namespace tavik
