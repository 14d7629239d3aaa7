// The settings section of the dashboard: the shortcut card with the recorder's rows, the translation target,
// the microphone and the primary account's experiments.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScreen>

#include "app/dashboard/dashboard_settings.h"
#include "core/diagnostics.h"
#include "dashboard/dashboard_window_controller.h"
#include "hud/dashboard_palette.h"
#include "hud/line_limited_label.h"

namespace tavik {

// What the recorder shows lands in the settings rows that exist at that moment.
class TavikDashboardWindowController::RecorderRows : public ShortcutRecorderView {
 public:
  explicit RecorderRows(TavikDashboardWindowController& owner) : owner_(owner) {}

  void showShortcutValue(TavikShortcutAction action, const std::string& text) override {
    if (auto row = owner_.shortcutValueLabels.find(action); row != owner_.shortcutValueLabels.end()) {
      row->second->setText(qs(text));
    }
  }
  void showRecordButtonTitle(TavikShortcutAction action, const std::string& title) override {
    if (auto row = owner_.shortcutRecordButtons.find(action); row != owner_.shortcutRecordButtons.end()) {
      row->second->setText(qs(title));
    }
  }
  void showDisableButtonTitle(TavikShortcutAction action, const std::string& title) override {
    if (auto row = owner_.shortcutDisableButtons.find(action); row != owner_.shortcutDisableButtons.end()) {
      row->second->setText(qs(title));
    }
  }
  void showSettingsStatus(const std::string& status) override {
    owner_.settingsStatusLabel->setText(qs(status));
  }
  void showSettingsNotice(const std::string& title, const std::string& message) override {
    if (!owner_.collaborators_.showNotice) return;
    std::optional<platform::Screen> screen = platform::mainScreen();
    owner_.collaborators_.showNotice(title, message, screen);
  }
  bool settingsShown() const override {
    return owner_.window().isVisible() && owner_.selectedSection == TavikDashboardSection::settings &&
           owner_.currentSession().has_value();
  }

 private:
  TavikDashboardWindowController& owner_;
};

namespace {

QWidget* cardTitleBlock(const std::string& title, const std::string& subtitle, int gap) {
  auto* block = new QWidget;
  auto* layout = new QVBoxLayout(block);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(gap);
  layout->addWidget(makeLabel(title, 18, FontWeight::semibold, paletteInkColor(), true));
  layout->addWidget(makeLabel(subtitle, 12, FontWeight::regular, paletteMutedInkColor(), true));
  return block;
}

TavikCardView* settingsCard(int height) {
  auto* card = new TavikCardView(paletteCardColor(), 18);
  card->setFixedHeight(height);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return card;
}

void stylePopup(QComboBox& popup, double points, int width, int height) {
  popup.setFont(systemFont(points, FontWeight::semibold));
  popup.setFixedSize(width, height);
}

// Emptied before a render refills it; the control itself lives on.
void detach(QWidget* widget) {
  if (widget->parentWidget() != nullptr) widget->setParent(nullptr);
}

}  // namespace

void TavikDashboardWindowController::renderSettingsSection() {
  if (settingsContentStack == nullptr) return;
  if (!recorderRows_) {
    recorderRows_ = std::make_shared<RecorderRows>(*this);
    recorder_ = std::make_unique<TavikShortcutRecorder>(*recorderRows_, collaborators_.shortcutKeyboard);
  }
  // The long-lived controls leave the old cards before those are deleted.
  for (QWidget* control : std::initializer_list<QWidget*>{
           settingsStatusLabel, translationTargetPopup, microphoneValueLabel, asrPipelinePopup,
           llmCleanupModelPopup, doubaoNonstreamFinalCheckbox}) {
    detach(control);
  }
  while (QLayoutItem* item = settingsContentStack->takeAt(0)) {
    if (item->widget() != nullptr) delete item->widget();
    delete item;
  }
  settingsCards.clear();
  shortcutValueLabels.clear();
  shortcutRecordButtons.clear();
  shortcutDisableButtons.clear();
  addSettingsCard(renderShortcutSettings());
  addSettingsCard(makeTranslationTargetCard());
  addSettingsCard(makeMicrophoneCard());
  if (isPrimaryAccount()) addSettingsCard(makeExperimentCard());
  // A capture running across a render goes on writing into the new rows.
  if (auto action = recorder_->shortcutRecordingAction()) {
    recorderRows_->showRecordButtonTitle(*action, "设置中...");
    recorderRows_->showShortcutValue(*action, "等待输入");
  }
  // A shortcut that a settings file left clashing lost its place: said here, where the person sees the rows.
  recorder_->tellResolvedConflicts();
}

void TavikDashboardWindowController::addSettingsCard(QWidget* card) {
  card->setMaximumWidth(760);
  settingsContentStack->addWidget(card);
  settingsCards.push_back(card);
}

QWidget* TavikDashboardWindowController::renderShortcutSettings() {
  TavikCardView* card = settingsCard(440);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(22, 20, 22, 16);
  layout->setSpacing(0);
  layout->addWidget(cardTitleBlock(
      "快捷键", "分别设置语音、翻译、加密、改写、语气和问答入口。恢复默认后原入口才会回来。", 6));
  layout->addSpacing(20);
  for (TavikShortcutAction action : TavikShortcutAction::allCases()) {
    auto* row = new QWidget;
    row->setFixedHeight(48);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(0);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 2, 0, 0);
    texts->setSpacing(4);
    texts->addWidget(
        makeLabel(std::string(shortcutActionTitle(action)), 14, FontWeight::semibold, paletteInkColor()));
    texts->addWidget(makeLabel(std::string(shortcutActionDescription(action)), 12, FontWeight::regular,
                               paletteMutedInkColor()));
    texts->addStretch(1);
    rowLayout->addLayout(texts, 1);
    rowLayout->addSpacing(12);
    QLabel* value =
        makeLineLimitedLabel(action.displayText(), 1, 16, FontWeight::semibold, paletteInkColor());
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setFixedWidth(150);
    rowLayout->addWidget(value);
    rowLayout->addSpacing(14);
    const std::string id(action.rawValue());
    QPushButton* record = makeSecondaryButton("设置", [this, id] { recordShortcutPressed(id); });
    record->setFixedWidth(82);
    rowLayout->addWidget(record);
    QPushButton* disable = makeSecondaryButton(action.isDisabled() ? "启用" : "禁用",
                                               [this, id] { toggleShortcutDisabledPressed(id); });
    if (action == TavikShortcutAction::dictation) {
      // Hidden and without width: the gaps on both of its sides remain.
      disable->setVisible(false);
      disable->setFixedWidth(0);
      rowLayout->addSpacing(10);
    } else {
      disable->setFixedWidth(72);
      rowLayout->addSpacing(10);
      rowLayout->addWidget(disable);
    }
    rowLayout->addSpacing(10);
    QPushButton* reset = makeSecondaryButton("恢复默认", [this, id] { resetShortcutPressed(id); });
    reset->setFixedWidth(92);
    rowLayout->addWidget(reset);
    shortcutValueLabels[action] = value;
    shortcutRecordButtons[action] = record;
    shortcutDisableButtons[action] = disable;
    layout->addWidget(row);
    layout->addSpacing(12);
  }
  layout->addSpacing(4);
  layout->addWidget(settingsStatusLabel);
  layout->addStretch(1);
  return card;
}

QWidget* TavikDashboardWindowController::makeTranslationTargetCard() {
  TavikCardView* card = settingsCard(100);
  auto* layout = new QHBoxLayout(card);
  layout->setContentsMargins(22, 20, 22, 20);
  layout->addWidget(cardTitleBlock("翻译目标", "选择翻译模式下的听写目标语言。", 8), 1);
  layout->addSpacing(24);
  const QSignalBlocker quiet(translationTargetPopup);
  translationTargetPopup->clear();
  for (auto target : TavikTranslationTargetStore::Target::allCases()) {
    translationTargetPopup->addItem(qs(target.displayName()));
  }
  translationTargetPopup->setCurrentIndex(static_cast<int>(TavikTranslationTargetStore::current().value()));
  stylePopup(*translationTargetPopup, 15, 220, 36);
  layout->addWidget(translationTargetPopup, 0, Qt::AlignVCenter);
  return card;
}

QWidget* TavikDashboardWindowController::makeMicrophoneCard() {
  TavikCardView* card = settingsCard(100);
  auto* layout = new QHBoxLayout(card);
  layout->setContentsMargins(22, 20, 22, 20);
  layout->addWidget(
      cardTitleBlock("麦克风", "推荐模式会优先使用健康的 Mac 内置麦克风，并在需要时建议切换。", 8), 1);
  layout->addSpacing(24);
  if (collaborators_.microphoneSelectionLabel) {
    microphoneValueLabel->setText(qs(collaborators_.microphoneSelectionLabel()));
  }
  microphoneValueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // At most 180: a device name, however long, leaves the explanation the room to stay on one line (at the
  // window's default width; two lines at its minimum).
  microphoneValueLabel->setMaximumWidth(180);
  layout->addWidget(microphoneValueLabel, 0, Qt::AlignVCenter);
  layout->addSpacing(14);
  QPushButton* choose = makeSecondaryButton("选择", [this] { chooseMicrophonePressed(); });
  choose->setFixedWidth(82);
  layout->addWidget(choose, 0, Qt::AlignVCenter);
  return card;
}

QWidget* TavikDashboardWindowController::makeExperimentCard() {
  TavikCardView* card = settingsCard(224);
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(22, 20, 22, 16);
  layout->setSpacing(0);
  layout->addWidget(
      cardTitleBlock("识别与整理实验", "仅当前主账号生效。切换后下一次录音开始走对应完整流程。", 8));
  const TavikASRPipelineMode pipeline = TavikASRPipelineMode::current();
  const TavikLLMCleanupModel model = TavikLLMCleanupModel::current();
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 18, 0, 0);
  grid->setHorizontalSpacing(18);
  grid->setVerticalSpacing(4);
  grid->addWidget(makeLabel("识别管道", 13, FontWeight::semibold, paletteInkColor()), 0, 0);
  grid->addWidget(makeLabel(std::string(asrPipelineDescription(pipeline)), 12, FontWeight::regular,
                            paletteMutedInkColor(), true),
                  1, 0);
  {
    const QSignalBlocker quiet(asrPipelinePopup);
    asrPipelinePopup->clear();
    for (auto mode : TavikASRPipelineMode::allCases())
      asrPipelinePopup->addItem(qs(std::string(asrPipelineTitle(mode))));
    asrPipelinePopup->setCurrentIndex(pipeline == TavikASRPipelineMode::streamingRelay ? 0 : 1);
  }
  stylePopup(*asrPipelinePopup, 14, 190, 34);
  grid->addWidget(asrPipelinePopup, 0, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
  {
    // The stored value: a render must not show the experiment switched off while it is stored on.
    const QSignalBlocker quiet(doubaoNonstreamFinalCheckbox);
    doubaoNonstreamFinalCheckbox->setChecked(DashboardSettings::doubaoNonstreamFinalEnabled());
  }
  doubaoNonstreamFinalCheckbox->setFont(systemFont(14, FontWeight::semibold));
  doubaoNonstreamFinalCheckbox->setEnabled(pipeline == TavikASRPipelineMode::streamingRelay);
  grid->addWidget(doubaoNonstreamFinalCheckbox, 2, 0);
  grid->setRowMinimumHeight(2, 34);
  grid->addWidget(makeLabel("大模型整理", 13, FontWeight::semibold, paletteInkColor()), 3, 0);
  grid->addWidget(makeLabel(std::string(llmCleanupModelDescription(model)), 12, FontWeight::regular,
                            paletteMutedInkColor(), true),
                  4, 0);
  {
    const QSignalBlocker quiet(llmCleanupModelPopup);
    llmCleanupModelPopup->clear();
    for (auto candidate : TavikLLMCleanupModel::allCases())
      llmCleanupModelPopup->addItem(qs(candidate.label()));
    llmCleanupModelPopup->setCurrentIndex(model == TavikLLMCleanupModel::deepseekV4Flash ? 0 : 1);
  }
  stylePopup(*llmCleanupModelPopup, 14, 230, 34);
  grid->addWidget(llmCleanupModelPopup, 3, 1, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
  grid->setColumnStretch(0, 1);
  layout->addLayout(grid);
  layout->addStretch(1);
  return card;
}

// ---- Actions

void TavikDashboardWindowController::translationTargetChanged(int index) {
  if (auto status = DashboardSettings::chooseTranslationTarget(index))
    settingsStatusLabel->setText(qs(*status));
}

void TavikDashboardWindowController::asrPipelineChanged(int index) {
  settingsStatusLabel->setText(qs(DashboardSettings::chooseASRPipeline(index)));
  renderSettingsSection();
}

void TavikDashboardWindowController::llmCleanupModelChanged(int index) {
  settingsStatusLabel->setText(qs(DashboardSettings::chooseLLMCleanupModel(index)));
  renderSettingsSection();
}

void TavikDashboardWindowController::doubaoNonstreamFinalChanged(bool checked) {
  settingsStatusLabel->setText(qs(DashboardSettings::setDoubaoNonstreamFinal(checked)));
}

void TavikDashboardWindowController::chooseMicrophonePressed() {
  if (collaborators_.showMicrophoneSelectionPanel) collaborators_.showMicrophoneSelectionPanel();
}

void TavikDashboardWindowController::recordShortcutPressed(const std::string& identifier) {
  if (auto action = TavikShortcutAction::fromRawValue(identifier)) recorder_->beginShortcutRecording(*action);
}

void TavikDashboardWindowController::resetShortcutPressed(const std::string& identifier) {
  if (auto action = TavikShortcutAction::fromRawValue(identifier)) recorder_->resetShortcutToDefault(*action);
}

void TavikDashboardWindowController::toggleShortcutDisabledPressed(const std::string& identifier) {
  if (auto action = TavikShortcutAction::fromRawValue(identifier)) recorder_->toggleShortcutDisabled(*action);
}

}  // namespace tavik
