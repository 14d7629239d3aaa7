// QuickAskAnswerPanel: the floating card of a Quick Ask turn. It shows the spoken question and the model's
// answer: listening while a follow-up question is spoken, cycling progress steps with animated dots while the
// answer is prepared, the partial answer while it streams, and at the end the final answer with its sources
// and links, with three actions: copy the answer (or the selected part), ask a follow-up ("追问") and close.
//
// The application delegate creates one panel and keeps it for the run; the turn refinement controller drives
// it through `QuickAskPanelControl`. A final state that only carries a message (no question recognised, no
// answer) is a failure: copy stays available, but "追问" stays disabled, since there is no answer to follow
// up on.
//
// The progress timer is a platform timer on the main run loop (virtual time drives it in tests) and holds the
// panel weakly. The card takes key focus when presented so that Command-C and selection work; it never
// activates the application.
//
// Thread: main thread only. Nothing here fails: a click on a link that is not a web URL is not handled.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/quick_ask_answer_text.h"
#include "hud/hud_control_button.h"
#include "hud/hud_panel.h"
#include "hud/hud_view.h"
#include "hud/quick_ask_answer_text_view.h"
#include "platform/dispatch.h"
#include "platform/keyboard_event.h"
#include "refine/quick_ask_panel_control.h"

namespace tavik {

class QuickAskAnswerPanel : public HudPanel, public QuickAskPanelControl {
 public:
  static constexpr double kWidth = 560;
  static constexpr double kHeight = 380;
  static constexpr double kPendingTickSeconds = 0.45;

  // The fixed step lists.
  static const std::vector<std::string>& pendingSteps();    // 正在理解问题 … 正在整理回答
  static const std::vector<std::string>& listeningSteps();  // 正在听你追问

  QuickAskAnswerPanel();
  ~QuickAskAnswerPanel() override;

  // --- The operations of the card ---
  void showPending(const std::optional<platform::Screen>& screen);
  void showListeningForFollowUp(const std::optional<platform::Screen>& screen) override;
  // A failed render shows its text as a final message with "追问" disabled.
  void render(const std::string& question, const std::string& answerText,
              const std::vector<QuickAskSearchResult>& sources, bool isPending, bool isFailure = false);
  void present(const std::optional<platform::Screen>& screen);
  void startPendingTimer(const std::vector<std::string>& steps);
  void stopPendingTimer();
  void updateStreamStatus(const std::string& status) override;
  void updateStreamingAnswer(const std::string& partial) override;
  std::string followUpContext() const override;

  void copyPressed();
  void followUpPressed();
  void closePressed();
  // Command-C (other modifiers allowed) copies the current selection; true when the panel handled the key.
  bool performKeyEquivalent(const platform::AppKitEvent& event);
  // The answer view's delegate.
  void textViewDidChangeSelection();
  bool textViewClickedOnLink(const std::string& url);

  // --- QuickAskPanelControl ---
  bool isPanelVisible() const override;
  void showPreviewQuestion(const std::string& question) override;
  void showFinalAnswer(const std::string& question, const std::string& answer,
                       const std::vector<QuickAskSearchResult>& sources, std::function<void()> onFollowUp,
                       const std::optional<platform::Screen>& screen) override;
  void showFinalMessage(const std::string& message, const std::optional<platform::Screen>& screen) override;

  // --- Views (owned by the panel) ---
  HudView container;
  HudView accent;
  HudLabel titleLabel;
  HudLabel questionLabel;
  HudLabel answerTitleLabel;
  QuickAskAnswerTextView answerTextView;
  HudView scrollView;
  HudTextButton* copyButton;      // Qt child of the panel
  HudTextButton* followUpButton;  // Qt child of the panel
  HUDControlButton* closeButton;  // Qt child of the panel

  // --- State ---
  std::string answer;
  std::string copyText;
  std::string displayedQuestion;
  std::string selectedCopyText;
  bool isPendingAnswer = false;
  bool hasStreamingAnswer = false;
  // The final state shows a failure message (no question, no answer).
  bool isFailedAnswer = false;
  std::unique_ptr<platform::Timer> pendingTimer;
  int pendingStep = 0;
  int pendingDotCount = 1;
  std::function<void()> onFollowUp;
  std::function<void()> onClose;

 protected:
  void layoutContent() override;

 private:
  void pendingTick(const std::vector<std::string>& steps);
  // The selection to copy: the live selection, else the remembered one; none without either.
  std::optional<std::string> currentSelection();
  void copy(const std::string& text);
  void setButtonTitles(const std::string& copyTitle);
  void setButtonsEnabled(bool copyEnabled, bool followUpEnabled);
  void layoutAnswerTextView();
};

}  // namespace tavik
