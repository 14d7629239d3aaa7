// `TurnResult`: the result half of a dictation turn, from the final transcript to the text in the field.
//
// The speech engine's stop completion arrives here (`handleSpeechStopped`); the turn goes through the refine
// step, the paste context refresh (or, for an edit turn, the search for the edit target and the edit
// request), the insertion of the prepared text or the Quick Ask answer panel, and ends in the paste-done step
// with its history record, paste verification and post-paste edit observation. Whatever happens, a turn with
// text either pastes it or offers it in the result copy panel, and leaves exactly one history record.
//
// Late work of an older turn (a refine answer, an edit answer, a paste completion) is compared with the
// current turn (session identifier and metrics) and dropped when the turn has moved on.
//
// The delegate owns one `TurnResult` for the life of the process, made with its turn state, its state log,
// its views and the services below; the capture half calls `handleSpeechStopped` and forwards the Quick Ask
// cancellation while processing.
//
// Thread: main thread only; callbacks hold the component weakly and do nothing once it is gone. Nothing
// fails towards the caller: every failure is a diagnostics event and a user-visible fallback.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_delegate_state.h"
#include "app/turn_result_views.h"
#include "app/turn_state_log.h"
#include "context/input_context.h"
#include "core/history_entry.h"
#include "core/recording_mode.h"
#include "platform/files.h"
#include "refine/transcript_refiner.h"

namespace tavik {

class TurnRefinementController;
class TextInserter;
class PasteVerificationHost;
class EditObserver;

// What the speech engine tells about the turn once it has called its stop completion.
struct SpeechStopFacts {
  std::string provider;
  bool relayCloudTextApplied = false;
  std::string relayRawTranscript;
};

// What the result half uses of the rest of the application. Every member is optional: a missing hook does
// nothing, a missing refinement hands the transcript on unchanged, a missing inserter offers the text in the
// copy panel.
struct TurnResultServices {
  std::shared_ptr<TurnRefinementController> refinement;
  std::shared_ptr<TextInserter> inserter;
  std::function<SpeechStopFacts()> speechFacts;
  // Writes the turn's recording archive under the identifier; nullopt when nothing was written.
  std::function<std::optional<platform::Path>(const std::string& turnID)> writeAudioArchive;
  std::function<bool()> isPrimaryAccount;
  // Appends the record to the profile's history and uploads it; the outcome is logged by the owner.
  std::function<void(const TavikHistoryEntry&)> recordHistory;
  std::shared_ptr<PasteVerificationHost> pasteVerification;
  std::shared_ptr<EditObserver> editObserver;
  std::function<void(double delay, const std::string& reason)> scheduleASRRelayPrewarm;
  std::function<void()> resetStreamingRefineState;
  std::function<void()> startQuickAskFollowUp;
  // Every late callback of a running Quick Ask stream is dropped from now on.
  std::function<void()> cancelQuickAskStream;
  // A turn ended (delivered, nothing recognised, cancelled while processing, failed).
  std::function<void()> onTurnEnded;
};

class TurnResult : public std::enable_shared_from_this<TurnResult> {
 public:
  static std::shared_ptr<TurnResult> create(AppDelegateState& state, TurnStateLog& log,
                                            TurnResultViews& views, TurnResultServices services);
  TurnResult(AppDelegateState& state, TurnStateLog& log, TurnResultViews& views, TurnResultServices services);
  ~TurnResult();

  // The stop hop's completion on the main thread: the final transcript (or the relay's cleaned text) of the
  // turn whose session identifier was `stoppedSessionID`, in the mode at the stop.
  void handleSpeechStopped(const std::string& stoppedSessionID, std::string finalTranscript,
                           RecordingMode mode);

  // The Quick Ask panel was closed (or Escape pressed) while its answer was still being produced.
  void cancelQuickAskProcessing(const std::string& reason);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavik
