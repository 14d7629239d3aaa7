// What the Quick Ask side of a turn asks of the Quick Ask answer panel, without knowing the toolkit: the
// streaming preview (question line, progress status, partial answer), the listening state of a follow-up, the
// context of the previous round, and the two final states. The panel (hud/QuickAskAnswerPanel) implements it;
// the turn refinement controller drives it.
//
// Final states: an answer offers copy and follow-up ("追问" calls `onFollowUp`); a message (no question
// recognised, no answer) is shown as a failure with the follow-up button disabled, since there is nothing to
// follow up on.
//
// Thread: main thread only. Nothing here fails.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cloud/quick_ask_search_result.h"
#include "platform/screen.h"

namespace tavik {

class QuickAskPanelControl {
 public:
  virtual ~QuickAskPanelControl() = default;

  virtual bool isPanelVisible() const = 0;
  // The question as the service understood it (one line, non-empty): shown at once and kept by later renders.
  virtual void showPreviewQuestion(const std::string& question) = 0;
  virtual void updateStreamStatus(const std::string& status) = 0;
  virtual void updateStreamingAnswer(const std::string& partial) = 0;
  // The previous question and answer as context for a follow-up; empty when there is neither.
  virtual std::string followUpContext() const = 0;
  virtual void showListeningForFollowUp(const std::optional<platform::Screen>& screen) = 0;
  virtual void showFinalAnswer(const std::string& question, const std::string& answer,
                               const std::vector<QuickAskSearchResult>& sources,
                               std::function<void()> onFollowUp,
                               const std::optional<platform::Screen>& screen) = 0;
  virtual void showFinalMessage(const std::string& message,
                                const std::optional<platform::Screen>& screen) = 0;
};

}  // namespace tavik
