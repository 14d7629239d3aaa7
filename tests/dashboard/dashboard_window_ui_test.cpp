// The dashboard window on real records from a temporary home: navigation and the sign-in guard, refresh,
// the onboarding offer, and every section rendered to PNG at 1280 × 800 and at the minimum size, signed out,
// signed in with a full history and a long dictionary, as the primary account and with an empty history.
#include "dashboard/dashboard_fixture.h"

#include <QCheckBox>
#include <QComboBox>

#include "app/dashboard/dashboard_settings.h"
#include "dashboard/dictionary_term_button.h"
#include "platform/defaults.h"

namespace tavik {
namespace {

using Section = TavikDashboardSection;

// The onboarding sheet as the dashboard sees it: records its showing; the test finishes or ends it.
class RecordedSheet : public DashboardOnboardingSheet {
 public:
  explicit RecordedSheet(int& shown) : shown_(shown) {}
  void beginSheet(QWidget&, std::function<void()> onFinish, std::function<void()> ended) override {
    ++shown_;
    finish = std::move(onFinish);
    end = std::move(ended);
    last = this;
  }
  static inline RecordedSheet* last = nullptr;
  std::function<void()> finish, end;

 private:
  int& shown_;
};

bool isVisibleSection(TavikDashboardWindowController& c, Section section) {
  for (auto& [key, view] : c.sectionViews) {
    if (view->isHidden() == (key == section)) return false;
  }
  for (auto& [key, button] : c.sidebarButtons) {
    if (button->isActive != (key == section)) return false;
  }
  return c.selectedSection == section;
}

template <typename Labels>
std::vector<std::string> texts(const Labels& labels) {
  std::vector<std::string> result;
  for (QLabel* label : labels) result.push_back(label->text().toStdString());
  return result;
}

size_t termButtons(TavikDashboardWindowController& c) {
  return c.dictionaryGrid->findChildren<TavikDictionaryTermButton*>().size();
}

TEST_F(DashboardTest, SignedOutUsersStayOnTheAccountSection) {
  makeController();
  EXPECT_TRUE(isVisibleSection(*controller_, Section::account));
  EXPECT_EQ(controller_->sectionViews.size(), 5u);
  EXPECT_EQ(controller_->versionLabel->text().toStdString(), "vdev");
  EXPECT_EQ(controller_->accountStatusLabel->text().toStdString(),
            "未登录。请先登录或注册，登录后才能使用语音输入。");

  controller_->sectionButtonPressed("历史");
  EXPECT_TRUE(isVisibleSection(*controller_, Section::account));
  ASSERT_NE(controller_->loginRequiredPopover, nullptr);
  QWidget* first = controller_->loginRequiredPopover;
  const std::vector<std::string> popoverTexts = texts(first->findChildren<QLabel*>());
  EXPECT_EQ(popoverTexts, (std::vector<std::string>{"请先登录", "登录后才能同步你的词典、历史和反馈。"}));
  // A second click replaces the popover; only the second closes itself, 2.1 s after it appeared.
  sim::runFor(1.0);
  controller_->sectionButtonPressed("设置");
  QWidget* second = controller_->loginRequiredPopover;
  EXPECT_NE(second, first);
  sim::runFor(1.2);
  EXPECT_EQ(controller_->loginRequiredPopover, second);
  sim::runFor(1.0);
  EXPECT_EQ(controller_->loginRequiredPopover, nullptr);

  controller_->sectionButtonPressed("账号");
  EXPECT_EQ(controller_->loginRequiredPopover, nullptr);
  controller_->sectionButtonPressed("不存在");
  controller_->selectSection(Section::dictionary);
  EXPECT_TRUE(isVisibleSection(*controller_, Section::account));
}

TEST_F(DashboardTest, RefreshFollowsTheSession) {
  signIn("writer@tavik.invalid");
  addHistory(12, 20 * 3'600'000 / 12);
  addDictionary(4);
  const uint64_t waits = store_->queue().mainThreadSyncCount();
  makeController();
  controller_->refresh();
  EXPECT_TRUE(isVisibleSection(*controller_, Section::overview));
  EXPECT_EQ(texts(controller_->metricLabels)[3], "0") << "the figures are read off the main thread";
  EXPECT_EQ(termButtons(*controller_), 0u) << "so are the terms";
  sim::runFor(0);
  EXPECT_EQ(texts(controller_->metricLabels)[3], "4");
  EXPECT_EQ(controller_->chartView->points.size(), 7u);
  EXPECT_EQ(termButtons(*controller_), 4u);
  controller_->selectSection(Section::dictionary);
  sim::runFor(0);
  EXPECT_EQ(termButtons(*controller_), 4u);
  EXPECT_EQ(store_->queue().mainThreadSyncCount(), waits) << "nothing on screen waited for the store";
  EXPECT_EQ(controller_->dictionaryStatusLabel->text().toStdString(),
            "已加载 4 个词，最新加入的词会排在最前面。");
  controller_->selectSection(Section::history);
  sim::runFor(0);
  EXPECT_EQ(controller_->historyListView->entries().size(), 12u);
  EXPECT_EQ(controller_->historyListView->entries().front().id, "turn-11") << "newest first";
  controller_->refresh();
  EXPECT_TRUE(isVisibleSection(*controller_, Section::history)) << "a refresh never moves a signed-in user";

  sessions().clear();
  controller_->refresh();
  EXPECT_TRUE(isVisibleSection(*controller_, Section::account));
  EXPECT_EQ(texts(controller_->metricLabels), (std::vector<std::string>{"0s", "0", "0s", "0"}));
  EXPECT_TRUE(controller_->chartView->points.empty());
  EXPECT_TRUE(controller_->historyListView->entries().empty());
  EXPECT_TRUE(controller_->historyFeed().lastNonEmptyHistoryByProfile().empty());
  EXPECT_EQ(termButtons(*controller_), 0u);
  EXPECT_EQ(controller_->dictionaryStatusLabel->text().toStdString(),
            "请先登录。登录后才能维护你的个人词典。");
}

TEST_F(DashboardTest, TheTrendCountsTodayOnlyNotTheSameDayOfLastYear) {
  signIn("writer@tavik.invalid");
  addHistory(2, 365 * 86'400'000LL);  // one turn a year ago to the day, one now
  makeController();
  sim::runFor(0);
  ASSERT_EQ(controller_->chartView->points.size(), 7u);
  EXPECT_EQ(controller_->chartView->points.back().turnCount, 1);
  int64_t inTrend = 0;
  for (const TavikDailyUsage& day : controller_->chartView->points) inTrend += day.turnCount;
  EXPECT_EQ(inTrend, 1);
}

TEST_F(DashboardTest, HistoryShowsTheLatestEightyAndKeepsUnchangedRows) {
  signIn("writer@tavik.invalid");
  addHistory(95, 60'000);
  makeController();
  controller_->selectSection(Section::history);
  sim::runFor(0);
  auto& list = static_cast<DashboardPlainHistoryList&>(*controller_->historyListView);
  EXPECT_EQ(list.rowCount(), 80);
  EXPECT_EQ(list.entries().front().id, "turn-94");
  const int reloads = list.reloadCount();
  controller_->refresh();
  sim::runFor(0);
  EXPECT_EQ(list.reloadCount(), reloads) << "nothing visible changed";
  addHistory(1);  // a new turn at the top
  controller_->refresh();
  sim::runFor(0);
  EXPECT_EQ(list.reloadCount(), reloads + 1);
}

// Reads run on the store's queue: the section shows what the latest request read, and nothing read for an
// account that has signed out since.
TEST_F(DashboardTest, OnlyTheLatestReadForTheSignedInAccountShows) {
  signIn("writer@tavik.invalid");
  addHistory(3, 60'000);
  makeController();
  controller_->selectSection(Section::history);
  auto& list = static_cast<DashboardPlainHistoryList&>(*controller_->historyListView);
  const int reloads = list.reloadCount();
  EXPECT_TRUE(list.entries().empty()) << "the main thread did not wait for the file";
  addHistory(5, 60'000);
  controller_->refreshHistory();  // supersedes the read under way
  sim::runFor(0);
  EXPECT_EQ(list.entries().size(), 8u);
  EXPECT_EQ(list.reloadCount(), reloads + 1) << "the superseded read showed nothing";

  const std::string chars = texts(controller_->metricLabels)[1];
  addHistory(1);
  controller_->refreshHistory();
  controller_->renderOverviewMetrics();
  sessions().clear();
  sim::runFor(0);
  EXPECT_EQ(list.entries().size(), 8u) << "read for an account no longer signed in";
  EXPECT_EQ(texts(controller_->metricLabels)[1], chars);
}

TEST_F(DashboardTest, OnboardingIsOfferedOnceAfterShowing) {
  int shown = 0;
  signIn("writer@tavik.invalid");
  DashboardCollaborators collaborators;
  collaborators.makeOnboardingPanel = [&shown] { return std::make_unique<RecordedSheet>(shown); };
  makeController(std::move(collaborators));
  controller_->showDashboard();
  EXPECT_EQ(shown, 0);
  sim::runFor(0.35);
  ASSERT_EQ(shown, 1);
  controller_->presentOnboarding(true);
  EXPECT_EQ(shown, 1) << "never while a sheet is up";
  RecordedSheet::last->finish();
  RecordedSheet::last->end();
  sim::runUntilIdle(1);
  EXPECT_EQ(platform::UserDefaults::standard().boolean("tavik.onboarding.v3.seen.global"), true);
  controller_->presentOnboarding(false);
  EXPECT_EQ(shown, 1) << "the global flag keeps the offer away";
  controller_->presentOnboarding(true);
  EXPECT_EQ(shown, 2) << "the guide button shows it anyway";
  RecordedSheet::last->end();
  sessions().clear();
  controller_->selectSection(Section::settings);
  controller_->presentOnboarding(true);
  EXPECT_EQ(shown, 2);
  EXPECT_TRUE(isVisibleSection(*controller_, Section::account));
}

// While the settings file could not be read yet (here: a folder at its path from the first look on), its
// "seen" flags read as unset without being so: the offer waits for the file instead of bringing back a guide
// the user has seen; once the file reads, its flags decide.
class DashboardUnreadSettingsTest : public DashboardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DashboardUnreadSettingsTest, OnboardingWaitsUntilTheSettingsFileReads) {
  const bool seen = GetParam();
  const platform::Path settings =
      mac.home().path() / "Library" / "Preferences" / (platform::UserDefaults::standard().domain() + ".json");
  ASSERT_TRUE(platform::files::createDirectories(settings));
  int shown = 0;
  signIn("writer@tavik.invalid");
  DashboardCollaborators collaborators;
  collaborators.makeOnboardingPanel = [&shown] { return std::make_unique<RecordedSheet>(shown); };
  makeController(std::move(collaborators));
  controller_->presentOnboarding(false);
  sim::runFor(3);
  EXPECT_EQ(shown, 0);
  const std::string log = platform::files::readAll(mac.home().path() / "plain.log").valueOr("");
  EXPECT_NE(log.find("onboarding deferred settings=unread"), std::string::npos);
  EXPECT_EQ(log.find("onboarding deferred settings=unread"), log.rfind("onboarding deferred settings=unread"))
      << "said once while tried every second";
  ASSERT_TRUE(platform::files::remove(settings));
  ASSERT_TRUE(platform::files::atomicReplace(
      settings, seen ? R"({"tavik.onboarding.v3.seen.global":true})" : "{}", 0600));
  sim::runFor(1.5);
  EXPECT_EQ(shown, seen ? 0 : 1);
  if (shown > 0) RecordedSheet::last->end();
}

INSTANTIATE_TEST_SUITE_P(SeenOrNot, DashboardUnreadSettingsTest, ::testing::Bool());

TEST_F(DashboardTest, DictionaryAddsTermsAndExplainsThem) {
  signIn("writer@tavik.invalid");
  makeController();
  controller_->selectSection(Section::dictionary);
  sim::runFor(0);
  EXPECT_EQ(controller_->dictionaryStatusLabel->text().toStdString(),
            "已登录。添加常用产品名、项目名和人名后，Tavik 会更贴近你的说法。");
  controller_->dictionaryField->setText("   ");
  controller_->addDictionaryTermPressed();
  EXPECT_EQ(controller_->dictionaryStatusLabel->text().toStdString(), "先输入一个词。");
  EXPECT_EQ(beeps_, 0);
  controller_->dictionaryField->setText("  产品周会  ");
  controller_->addDictionaryTermPressed();
  EXPECT_EQ(controller_->dictionaryStatusLabel->text().toStdString(), "正在加入：产品周会…")
      << "the window does not wait for the save";
  sim::runFor(0);
  EXPECT_EQ(controller_->dictionaryStatusLabel->text().toStdString(),
            "已加入：产品周会。后续会更贴近你的说法。");
  EXPECT_TRUE(controller_->dictionaryField->text().isEmpty());
  sim::runFor(0);
  EXPECT_EQ(termButtons(*controller_), 1u);
  EXPECT_EQ(texts(controller_->metricLabels)[3], "1");
  controller_->renderDictionary();
  EXPECT_EQ(controller_->dictionaryStatusLabel->text().toStdString(),
            "已加入：产品周会。后续会更贴近你的说法。")
      << "the add message stays";
  controller_->dictionaryField->setText("的");
  controller_->addDictionaryTermPressed();
  sim::runFor(0);
  EXPECT_EQ(controller_->dictionaryStatusLabel->text().toStdString(),
            "这个词太短、太常见或格式不适合加入词典。");
  EXPECT_EQ(controller_->dictionaryField->text().toStdString(), "的");
  EXPECT_EQ(beeps_, 1);

  auto* button = controller_->dictionaryGrid->findChild<TavikDictionaryTermButton*>();
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->manual);
  button->click();
  ASSERT_NE(controller_->dictionaryReasonPopover, nullptr);
  const std::vector<std::string> lines = texts(controller_->dictionaryReasonPopover->findChildren<QLabel*>());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "产品周会");
  EXPECT_EQ(lines[1], "手动添加");
  EXPECT_EQ(lines[4], "原因：用户在 Tavik 面板手动添加");

  sessions().clear();
  controller_->dictionaryField->setText("Tavik");
  controller_->addDictionaryTermPressed();
  EXPECT_EQ(beeps_, 2);
  EXPECT_TRUE(isVisibleSection(*controller_, Section::account));
}

TEST_F(DashboardTest, SettingsCardsFollowThePrimaryAccount) {
  signIn("writer@tavik.invalid");
  makeController();
  controller_->selectSection(Section::settings);
  EXPECT_EQ(controller_->settingsCards.size(), 3u);
  EXPECT_EQ(controller_->shortcutValueLabels.size(), 6u);
  EXPECT_TRUE(controller_->shortcutDisableButtons.at(TavikShortcutAction::dictation)->isHidden());
  EXPECT_EQ(controller_->microphoneValueLabel->text().toStdString(), "推荐 · MacBook Pro 麦克风");

  // Another account choosing the pipeline is told it cannot; nothing is stored.
  controller_->asrPipelineChanged(1);
  EXPECT_EQ(controller_->settingsStatusLabel->text().toStdString(),
            "识别管道仅主账号可以切换，当前账号仍使用流式实时识别。");
  EXPECT_FALSE(platform::UserDefaults::standard().contains("tavik.asr.pipeline.mode"));

  controller_->translationTargetPopup->setCurrentIndex(6);
  controller_->translationTargetChanged(6);
  EXPECT_EQ(controller_->settingsStatusLabel->text().toStdString(), "翻译目标已设置为 西班牙语。");
  controller_->renderSettingsSection();
  EXPECT_EQ(controller_->translationTargetPopup->currentText().toStdString(), "西班牙语");
  EXPECT_EQ(controller_->settingsStatusLabel->text().toStdString(), "翻译目标已设置为 西班牙语。")
      << "the status line survives renders";
}

TEST_F(DashboardTest, TheSecondPassCheckboxShowsItsStoredValue) {
  signIn("zqv.dev@tavik.invalid");
  makeController();
  controller_->selectSection(Section::settings);
  ASSERT_EQ(controller_->settingsCards.size(), 4u);
  QCheckBox& checkbox = *controller_->doubaoNonstreamFinalCheckbox;
  EXPECT_TRUE(checkbox.isChecked()) << "on by default, as its title says";
  checkbox.click();  // off
  EXPECT_EQ(controller_->settingsStatusLabel->text().toStdString(), "豆包二遍识别实验已关闭；下次录音生效。");
  controller_->renderSettingsSection();
  EXPECT_FALSE(checkbox.isChecked()) << "a render shows what is stored";
  checkbox.click();
  controller_->renderSettingsSection();
  EXPECT_TRUE(checkbox.isChecked());

  controller_->asrPipelineChanged(1);
  EXPECT_FALSE(checkbox.isEnabled()) << "disabled with the chunked pipeline";
  EXPECT_EQ(controller_->asrPipelinePopup->currentIndex(), 1);
  controller_->asrPipelineChanged(0);
  EXPECT_TRUE(checkbox.isEnabled());
  EXPECT_EQ(controller_->settingsStatusLabel->text().toStdString(),
            "ASR 管道已切换为 流式实时识别，下次录音生效。");
}

TEST_F(DashboardTest, ACaptureEndsWhenTheWindowIsClosedAndWritesIntoReRenderedRows) {
  signIn("writer@tavik.invalid");
  makeController();
  controller_->selectSection(Section::settings);
  controller_->recordShortcutPressed("quickAsk");
  controller_->renderSettingsSection();  // a render during the capture rebuilds the rows
  EXPECT_EQ(controller_->shortcutRecordButtons.at(TavikShortcutAction::quickAsk)->text().toStdString(),
            "设置中...");
  controller_->shortcutRecorder().handleRecordingKeyDown(40, TavikDictationShortcut::kControl);
  EXPECT_EQ(controller_->shortcutValueLabels.at(TavikShortcutAction::quickAsk)->text().toStdString(),
            "⌃ + K");
  EXPECT_EQ(controller_->settingsStatusLabel->text().toStdString(), "问答已设置为 ⌃ + K。");

  controller_->recordShortcutPressed("translation");
  controller_->window().show();
  controller_->window().close();
  EXPECT_FALSE(controller_->shortcutRecorder().shortcutRecordingAction());
  EXPECT_EQ(controller_->settingsStatusLabel->text().toStdString(), "已取消录制。");
  EXPECT_EQ(controller_->shortcutRecordButtons.at(TavikShortcutAction::translation)->text().toStdString(),
            "设置");
  controller_->recordShortcutPressed("nonsense");
  EXPECT_FALSE(controller_->shortcutRecorder().shortcutRecordingAction());
}

// Every section in the states a person meets, at the default and the minimum size.
TEST_F(DashboardTest, RendersEverySectionInEveryState) {
  struct Size {
    int width, height;
    const char* suffix;
  };
  const Size sizes[] = {{1280, 800, "1280x800"}, {1040, 620, "min"}};
  makeController();
  for (const Size& size : sizes) {
    render(std::string("dashboard_signed_out_account_") + size.suffix, size.width, size.height);
    EXPECT_NE(dynamic_cast<TavikWelcomeBackgroundView*>(controller_->accountCard), nullptr);
  }
  controller_->showEmailSignupAccount();
  render("dashboard_signed_out_signup_form");

  signIn("writer@tavik.invalid");
  addHistory(80, 2 * 3'600'000);
  addDictionary(40);
  controller_->refresh();
  sim::runFor(0);
  for (const Size& size : sizes) {
    for (Section section : Section::allCases()) {
      controller_->selectSection(section);
      sim::runFor(0);
      render("dashboard_" + std::to_string(static_cast<int>(section)) + "_" +
                 std::string(section.rawValue()) + "_full_" + size.suffix,
             size.width, size.height);
      EXPECT_TRUE(isVisibleSection(*controller_, section));
    }
  }
  EXPECT_EQ(termButtons(*controller_), 40u);
  EXPECT_EQ(controller_->historyListView->entries().size(), 80u);
  EXPECT_NE(texts(controller_->metricLabels)[0], "0s");

  // The chart with a day under the pointer.
  controller_->selectSection(Section::overview);
  render("dashboard_overview_hover_setup");
  TavikTrendChartView& chart = *controller_->chartView;
  chart.updateHover({chart.width() * 0.9, chart.height() * 0.6});
  EXPECT_EQ(chart.hoveredIndex, 6u);
  render("dashboard_overview_hover");
  const int redraws = chart.redrawCount;
  chart.updateHover({chart.width() * 0.9 + 2, chart.height() * 0.6});
  EXPECT_EQ(chart.redrawCount, redraws + 1) << "the tooltip follows the pointer";
  chart.mouseExited();
  chart.mouseExited();
  EXPECT_EQ(chart.redrawCount, redraws + 2) << "leaving with nothing hovered draws nothing";

  sessions().clear();
  signIn("zqv.dev@tavik.invalid");
  controller_->refresh();
  controller_->selectSection(Section::settings);
  EXPECT_EQ(controller_->settingsCards.size(), 4u);
  for (const Size& size : sizes)
    render(std::string("dashboard_settings_primary_") + size.suffix, size.width, size.height);
  controller_->selectSection(Section::history);
  sim::runFor(0);
  EXPECT_TRUE(controller_->historyListView->entries().empty());
  render("dashboard_history_empty");
  controller_->selectSection(Section::dictionary);
  render("dashboard_dictionary_empty");
  controller_->selectSection(Section::account);
  render("dashboard_account_signed_in");
}

}  // namespace
}  // namespace tavik
