// `TurnResultViews`: every panel operation the result half of a dictation turn needs, without knowing the
// toolkit. The application delegate implements it by forwarding to its lazily created overlay, result copy
// panel and Quick Ask answer panel; component tests use a recording fake.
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

class TurnResultViews {
 public:
  virtual ~TurnResultViews() = default;

  // --- Overlay ---
  virtual void hideOverlay() = 0;

  // --- Result copy panel ---
  // `canCopy` false shows the message without a copy button (nothing to copy).
  virtual void showResultCopyPanel(const std::string& text, const std::string& title,
                                   const std::string& message, bool canCopy) = 0;

  // --- Quick Ask answer panel ---
  virtual bool isQuickAskPanelVisible() const = 0;
  // The cycling progress steps until the answer arrives.
  virtual void showQuickAskPending(const std::optional<platform::Screen>& screen) = 0;
  // The final answer: stops the pending timer, clears the copy selection and the streamed state, renders the
  // answer with its sources (not pending) and presents the panel; "追问" calls `onFollowUp`.
  virtual void showQuickAskAnswer(const std::string& question, const std::string& answer,
                                  const std::vector<QuickAskSearchResult>& sources,
                                  std::function<void()> onFollowUp,
                                  const std::optional<platform::Screen>& screen) = 0;
  // A message in the answer area with an empty question; the follow-up button does nothing.
  virtual void showQuickAskMessage(const std::string& message,
                                   const std::optional<platform::Screen>& screen) = 0;
  // Stops the pending timer, clears the streamed state, orders the panel out and sets its alpha back to 1.
  virtual void hideQuickAskPanel() = 0;

  // --- Notices ---
  // The learning panel's notice card on `screen` (a failed translation or style, history not saved).
  virtual void showNotice(const std::string& title, const std::string& message,
                          const std::optional<platform::Screen>& screen) = 0;
  // The system alert sound, once.
  virtual void beep() = 0;
};

}  // namespace tavik
