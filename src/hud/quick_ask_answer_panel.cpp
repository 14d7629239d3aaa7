#include "hud/quick_ask_answer_panel.h"

#include <QObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "platform/pasteboard.h"

namespace tavik {
namespace {

// The platform's Command modifier bit.
constexpr uint64_t kCommandModifierFlag = 0x100000;
constexpr double kDisabledButtonAlpha = 0.45;
constexpr double kMinimumTextWidth = 120;
// Room below the last line, so the end of the answer never sits on the scroll view's edge.
constexpr double kTextBottomSlack = 12;

constexpr const char* kQuestionPrefix = "问题：";
constexpr const char* kNoAnswerText = "没有拿到有效回答，请再问一次。";

platform::Rect centredOn(const platform::Rect& visible) {
  using P = QuickAskAnswerPanel;
  return platform::Rect{visible.midX() - P::kWidth / 2, visible.midY() - P::kHeight / 2, P::kWidth,
                        P::kHeight};
}

void styleButton(HudTextButton& button, double backgroundAlpha) {
  button.cornerRadius = 12;
  button.backgroundColor = whiteAlpha(backgroundAlpha);
}

}  // namespace

const std::vector<std::string>& QuickAskAnswerPanel::pendingSteps() {
  static const std::vector<std::string> steps = {"正在理解问题", "正在判断是否需要联网", "正在搜索或整理答案",
                                                 "正在整理回答"};
  return steps;
}

const std::vector<std::string>& QuickAskAnswerPanel::listeningSteps() {
  static const std::vector<std::string> steps = {"正在听你追问"};
  return steps;
}

QuickAskAnswerPanel::QuickAskAnswerPanel()
    : HudPanel(Configuration{hudWindowLevel(), kHudCollectionBehaviorB, true, true},
               centredOn(hudVisibleFrame())),
      copyButton(new HudTextButton(this)),
      followUpButton(new HudTextButton(this)),
      closeButton(new HUDControlButton(HUDControlButton::Style::cancel, "xmark", this)) {
  makeDarkCard(contentView(), container, 22, 0.97, 0.16);

  accent.cornerRadius = 2;
  accent.backgroundColor = systemBlueAlpha(0.9);
  titleLabel.text = "AI 问答";
  titleLabel.font = systemFont(17, FontWeight::semibold);
  titleLabel.textColor = whiteAlpha(1);
  questionLabel.font = systemFont(12, FontWeight::medium);
  questionLabel.textColor = whiteAlpha(0.72);
  questionLabel.wraps = true;
  questionLabel.maximumNumberOfLines = 2;
  questionLabel.truncatesTail = true;
  answerTitleLabel.text = "回答";
  answerTitleLabel.font = systemFont(12, FontWeight::semibold);
  answerTitleLabel.textColor = systemBlueAlpha(0.95);
  answerTextView.frame = QRectF(0, 0, 512, 220);
  scrollView.masksToBounds = true;
  scrollView.addSubview(answerTextView);
  container.addSubview(accent);
  container.addSubview(titleLabel);
  container.addSubview(questionLabel);
  container.addSubview(answerTitleLabel);
  container.addSubview(scrollView);

  styleButton(*copyButton, 0.16);
  copyButton->borderColor = whiteAlpha(0.18);
  copyButton->borderWidth = 0.8;
  styleButton(*followUpButton, 0.94);
  setButtonTitles("复制");
  QObject::connect(copyButton, &QAbstractButton::clicked, this, [this] { copyPressed(); });
  QObject::connect(followUpButton, &QAbstractButton::clicked, this, [this] { followUpPressed(); });
  QObject::connect(closeButton, &QAbstractButton::clicked, this, [this] { closePressed(); });
  copyButton->setVisible(true);
  followUpButton->setVisible(true);
  closeButton->setVisible(true);

  answerTextView.onSelectionChange = [this] { textViewDidChangeSelection(); };
  answerTextView.onLinkClick = [this](const std::string& url) { return textViewClickedOnLink(url); };
  layoutContent();
}

QuickAskAnswerPanel::~QuickAskAnswerPanel() {
  stopPendingTimer();
}

// ---- Layout

void QuickAskAnswerPanel::layoutContent() {
  const QRectF content = contentView().bounds();
  container.frame = content;
  const double width = content.width();
  const double height = content.height();
  accent.frame = QRectF(24, 24, 4, 24);
  closeButton->setGeometry(roundedGeometry(width - 16 - 34, 16, 34, 34));
  const double titleLeft = accent.frame.right() + 10;
  const double titleRight = width - 16 - 34 - 16;
  const double titleHeight = titleLabel.intrinsicSize().height();
  titleLabel.frame = QRectF(
      titleLeft, accent.frame.center().y() - titleHeight / 2,
      std::max(std::min(titleLabel.intrinsicSize().width(), titleRight - titleLeft), 0.0), titleHeight);
  const double textLeft = accent.frame.left();
  const double textWidth = std::max(width - 24 - textLeft, 0.0);
  questionLabel.frame = QRectF(textLeft, titleLabel.frame.bottom() + 12, textWidth,
                               questionLabel.intrinsicSize(textWidth).height());
  answerTitleLabel.frame = QRectF(textLeft, questionLabel.frame.bottom() + 14, textWidth,
                                  answerTitleLabel.intrinsicSize().height());
  const double buttonTop = height - 20 - 34;
  followUpButton->setGeometry(roundedGeometry(width - 24 - 76, buttonTop, 76, 34));
  copyButton->setGeometry(roundedGeometry(width - 24 - 76 - 10 - 76, buttonTop, 76, 34));
  const double scrollTop = answerTitleLabel.frame.bottom() + 8;
  scrollView.frame = QRectF(textLeft, scrollTop, textWidth, std::max(buttonTop - 18 - scrollTop, 0.0));
  layoutAnswerTextView();
}

void QuickAskAnswerPanel::layoutAnswerTextView() {
  const double width = std::max(scrollView.frame.width(), kMinimumTextWidth);
  const double used = answerTextView.usedHeight(width);
  const double height = std::max(used + 2 * QuickAskAnswerTextView::kVerticalInset + kTextBottomSlack,
                                 scrollView.frame.height());
  answerTextView.frame = QRectF(0, 0, width, height);
}

// ---- Rendering

void QuickAskAnswerPanel::render(const std::string& question, const std::string& answerText,
                                 const std::vector<QuickAskSearchResult>& sources, bool isPending,
                                 bool isFailure) {
  const std::string trimmed = text::trim(answerText);
  const std::string stripped = stripQuickAskSourcesSection(trimmed);
  const std::vector<QuickAskSearchResult> unique = uniqueQuickAskSources(sources);
  selectedCopyText.clear();
  answer = quickAskCopyText(stripped, unique);
  copyText = answer;
  isPendingAnswer = isPending;
  isFailedAnswer = isFailure && !isPending;
  if (std::string asked = text::trim(text::replaceAll(question, "\n", " ")); !asked.empty()) {
    displayedQuestion = std::move(asked);
  }

  if (isPending) {
    questionLabel.text = kQuestionPrefix + (displayedQuestion.empty()
                                                ? quickAskStatusText(pendingSteps().front(), pendingDotCount)
                                                : displayedQuestion);
    answerTitleLabel.text = "回答（生成中）";
  } else {
    questionLabel.text =
        kQuestionPrefix + (displayedQuestion.empty() ? std::string("已理解这次语音问题") : displayedQuestion);
    answerTitleLabel.text = stripped.empty() ? "回答（未生成）" : "回答";
  }

  if (!stripped.empty()) {
    answerTextView.setAttributedText(quickAskAttributedAnswer(stripped, unique, isPending));
  } else if (isPending) {
    answerTextView.setAttributedText(quickAskAttributedAnswer(trimmed, unique, true));
  } else {
    answerTextView.setAttributedText(quickAskAttributedAnswer(kNoAnswerText, unique, true));
  }

  const bool enabled = !isPending && !stripped.empty();
  setButtonsEnabled(enabled, enabled && !isFailedAnswer);
  layoutNow();
  setButtonTitles("复制");
  update();
}

void QuickAskAnswerPanel::setButtonsEnabled(bool copyEnabled, bool followUpEnabled) {
  copyButton->setEnabled(copyEnabled);
  copyButton->alpha = copyEnabled ? 1.0 : kDisabledButtonAlpha;
  followUpButton->setEnabled(followUpEnabled);
  followUpButton->alpha = followUpEnabled ? 1.0 : kDisabledButtonAlpha;
  copyButton->update();
  followUpButton->update();
}

void QuickAskAnswerPanel::setButtonTitles(const std::string& copyTitle) {
  copyButton->setAttributedTitle(copyTitle, systemFont(13, FontWeight::semibold), whiteAlpha(1));
  followUpButton->setAttributedTitle("追问", systemFont(13, FontWeight::semibold), blackAlpha(1));
}

void QuickAskAnswerPanel::present(const std::optional<platform::Screen>& screen) {
  std::optional<platform::Screen> target = screen ? screen : platform::mainScreen();
  if (target) setFrame(centredOn(target->visibleFrame), true);
  setLevel(hudWindowLevel());
  if (!isVisible()) setAlphaValue(0);
  makeKeyAndOrderFront();
  if (alphaValue() == 0) runFade(panelFadeInAnimation);
}

// ---- Progress

void QuickAskAnswerPanel::startPendingTimer(const std::vector<std::string>& steps) {
  stopPendingTimer();
  if (steps.empty()) return;  // every caller passes at least one step
  pendingStep = 0;
  pendingDotCount = 1;
  render("", quickAskStatusText(steps.front(), 1), {}, true);
  QPointer<QuickAskAnswerPanel> self(this);
  pendingTimer = platform::Timer::scheduledTimer(kPendingTickSeconds, true, [self, steps](platform::Timer&) {
    if (self) self->pendingTick(steps);
  });
}

void QuickAskAnswerPanel::pendingTick(const std::vector<std::string>& steps) {
  if (!isPendingAnswer) return;
  const int tick = ++pendingStep;
  pendingDotCount = tick % 3 + 1;
  const size_t index = std::min(static_cast<size_t>(tick / 3), steps.size() - 1);
  render("", quickAskStatusText(steps[index], pendingDotCount), {}, true);
}

void QuickAskAnswerPanel::stopPendingTimer() {
  if (pendingTimer) pendingTimer->invalidate();
  pendingTimer.reset();
  pendingStep = 0;
  pendingDotCount = 1;
}

void QuickAskAnswerPanel::showPending(const std::optional<platform::Screen>& screen) {
  onFollowUp = nullptr;
  displayedQuestion.clear();
  selectedCopyText.clear();
  hasStreamingAnswer = false;
  pendingDotCount = 1;
  render("", quickAskStatusText(pendingSteps().front(), 1), {}, true);
  present(screen);
  startPendingTimer(pendingSteps());
}

void QuickAskAnswerPanel::showListeningForFollowUp(const std::optional<platform::Screen>& screen) {
  stopPendingTimer();
  selectedCopyText.clear();
  hasStreamingAnswer = false;
  pendingDotCount = 1;
  render(displayedQuestion, quickAskStatusText(listeningSteps().front(), 1), {}, true);
  present(screen);
  startPendingTimer(listeningSteps());
}

void QuickAskAnswerPanel::updateStreamStatus(const std::string& status) {
  const std::string trimmed = text::trim(status);
  // Once a partial answer is shown, progress texts would only push it away.
  if (trimmed.empty() || !isPendingAnswer || hasStreamingAnswer) return;
  if (text::contains(trimmed, "\n")) {
    startPendingTimer(quickAskStatusSteps(trimmed));
  } else {
    startPendingTimer({trimmed});
  }
}

void QuickAskAnswerPanel::updateStreamingAnswer(const std::string& partial) {
  const std::string trimmed = text::trim(partial);
  if (trimmed.empty()) return;
  stopPendingTimer();
  selectedCopyText.clear();
  hasStreamingAnswer = true;
  render("", trimmed, {}, true);
}

// ---- QuickAskPanelControl

bool QuickAskAnswerPanel::isPanelVisible() const {
  return isVisible();
}

void QuickAskAnswerPanel::showPreviewQuestion(const std::string& question) {
  displayedQuestion = question;
  questionLabel.text = kQuestionPrefix + question;
  layoutNow();
  update();
}

void QuickAskAnswerPanel::showFinalAnswer(const std::string& question, const std::string& answerText,
                                          const std::vector<QuickAskSearchResult>& sources,
                                          std::function<void()> followUp,
                                          const std::optional<platform::Screen>& screen) {
  stopPendingTimer();
  selectedCopyText.clear();
  hasStreamingAnswer = false;
  onFollowUp = std::move(followUp);
  render(question, answerText, sources, false);
  present(screen);
}

void QuickAskAnswerPanel::showFinalMessage(const std::string& message,
                                           const std::optional<platform::Screen>& screen) {
  stopPendingTimer();
  selectedCopyText.clear();
  hasStreamingAnswer = false;
  onFollowUp = nullptr;
  render("", message, {}, false, true);
  present(screen);
}

// ---- Follow-up context

std::string QuickAskAnswerPanel::followUpContext() const {
  const std::string question = text::trim(displayedQuestion);
  const std::string answerText = text::trim(answer);
  if (question.empty() && answerText.empty()) return "";
  std::string context = "【AI 问答上一轮】";
  if (!question.empty()) context += "\n用户问题：" + question;
  if (!answerText.empty()) context += "\n回答：" + answerText;
  return context;
}

// ---- Actions

std::optional<std::string> QuickAskAnswerPanel::currentSelection() {
  if (std::optional<std::string> selected = answerTextView.selectedSubstring()) {
    std::string trimmed = text::trim(*selected);
    if (!trimmed.empty()) {
      selectedCopyText = trimmed;
      return trimmed;
    }
  }
  std::string remembered = text::trim(selectedCopyText);
  if (!remembered.empty()) return remembered;
  return std::nullopt;
}

void QuickAskAnswerPanel::copy(const std::string& value) {
  setButtonTitles(platform::Pasteboard::general().copyPlainText(value) ? "已复制" : "复制失败");
}

void QuickAskAnswerPanel::copyPressed() {
  copy(currentSelection().value_or(copyText));
}

void QuickAskAnswerPanel::followUpPressed() {
  if (onFollowUp) onFollowUp();
}

void QuickAskAnswerPanel::closePressed() {
  if (onClose) onClose();
  stopPendingTimer();
  selectedCopyText.clear();
  hasStreamingAnswer = false;
  runFade(hudFadeOutAnimation);
}

bool QuickAskAnswerPanel::performKeyEquivalent(const platform::AppKitEvent& event) {
  if ((event.modifierFlags & kCommandModifierFlag) == 0 || text::lowercase(event.characters) != "c")
    return false;
  // Without a selection Command-C is left to the standard handling: it never copies the whole answer.
  std::optional<std::string> selection = currentSelection();
  if (!selection) return false;
  copy(*selection);
  return true;
}

void QuickAskAnswerPanel::textViewDidChangeSelection() {
  // A caret keeps the remembered selection, so the copy button still copies it after a click in the text.
  if (std::optional<std::string> selected = answerTextView.selectedSubstring()) {
    std::string trimmed = text::trim(*selected);
    if (!trimmed.empty()) selectedCopyText = std::move(trimmed);
  }
}

bool QuickAskAnswerPanel::textViewClickedOnLink(const std::string& url) {
  return openQuickAskLink(QuickAskLinkValue{QuickAskLinkValue::Kind::url, url});
}

}  // namespace tavik
