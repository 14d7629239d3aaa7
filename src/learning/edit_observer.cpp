#include "learning/edit_observer.h"

#include "base/text.h"
#include "context/context_collector.h"
#include "context/field_text.h"
#include "core/log.h"
#include "core/monotonic_clock.h"
#include "core/uuid.h"
#include "learning/edit_candidate_search.h"
#include "platform/keyboard.h"

namespace tavik {
namespace {

bool isReturnKey(uint16_t keyCode) {
  return keyCode == platform::keycode::returnKey || keyCode == kKeypadEnterKeyCode;
}

// The read context of a focused value: the paste context with the value as the text before the caret.
InputContext readContext(const InputContext& paste, const std::string& value) {
  InputContext context = paste;
  context.selectedText.clear();
  context.textAfterCursor.clear();
  context.visibleText.clear();
  context.conversationContext.clear();
  context.textBeforeCursor = value;
  return context;
}

int64_t characterCount(const std::string& s) {
  return static_cast<int64_t>(text::graphemeCount(s));
}

}  // namespace

std::shared_ptr<EditObserver> EditObserver::create(EditObserverHost& host,
                                                   std::shared_ptr<TavikFeedbackAnalyzer> analyzer,
                                                   std::shared_ptr<TavikEditLearning> learning,
                                                   KeyMonitorInstaller installKeyMonitor, Readers readers) {
  return std::shared_ptr<EditObserver>(new EditObserver(host, std::move(analyzer), std::move(learning),
                                                        std::move(installKeyMonitor), std::move(readers)));
}

EditObserver::EditObserver(EditObserverHost& host, std::shared_ptr<TavikFeedbackAnalyzer> analyzer,
                           std::shared_ptr<TavikEditLearning> learning, KeyMonitorInstaller installKeyMonitor,
                           Readers readers)
    : host_(host),
      analyzer_(std::move(analyzer)),
      learning_(std::move(learning)),
      installKeyMonitor_(std::move(installKeyMonitor)),
      readers_(std::move(readers)),
      queue_(std::make_shared<platform::DispatchQueue>(kEditObservationQueueLabel,
                                                       platform::QoS::userInitiated)) {
  if (!installKeyMonitor_) {
    installKeyMonitor_ =
        [](std::function<void(const platform::AppKitEvent&)> handler) -> std::shared_ptr<void> {
      std::unique_ptr<platform::EventMonitor> monitor = platform::EventMonitor::addGlobal(
          platform::eventMaskBit(platform::eventtype::keyDown), std::move(handler));
      return std::shared_ptr<platform::EventMonitor>(std::move(monitor));
    };
  }
  if (!readers_.focusedValue) {
    readers_.focusedValue = [](const std::string& bundle) { return focusedValueSnapshot(bundle); };
  }
  if (!readers_.collect) {
    readers_.collect = [](const std::string& bundle) { return ContextCollector::collect(bundle, false); };
  }
}

EditObserver::~EditObserver() {
  if (timer_) timer_->invalidate();
  if (appSwitchObserver_) platform::apps::removeActivationObserver(*appSwitchObserver_);
}

std::string EditObserver::analysisKey(const std::string& turnID, const std::string& pasted,
                                      const std::string& edited) {
  return turnID + "|" + draftMergeCompareKey(pasted) + "→" + draftMergeCompareKey(edited);
}

bool EditObserver::isChatLikeInput(const InputContext& context) {
  const std::string scene = context.scene();
  if (scene == "chat" || scene == "ai-chat") return true;
  if (text::lowercase(context.inputAreaType()) == "chat_input") return true;
  const std::string reason = text::lowercase(context.pasteTargetReason().value_or(""));
  if (reason == "wechat-chat" || reason == "codex-ai-chat" || reason == "claude-ai-chat") return true;
  const std::string bundle = text::lowercase(context.bundleIdentifier);
  for (const char* cue : {"wechat", "wework", "codex", "anthropic"}) {
    if (text::contains(bundle, cue)) return true;
  }
  const std::string app = text::lowercase(context.appName);
  for (const char* cue : {"微信", "codex", "claude"}) {
    if (text::contains(app, cue)) return true;
  }
  return false;
}

bool EditObserver::isWeComContext(const InputContext& context) {
  return text::contains(text::lowercase(context.bundleIdentifier), "wework") ||
         text::contains(context.appName, "企业微信");
}

bool EditObserver::isStale(const std::string& observationID) const {
  return !observationID_ || *observationID_ != observationID;
}

EditObserver::Captured EditObserver::capturedNow() const {
  return Captured{
      observationID_.value_or(""), turnID_, rawText_, finalText_, originalContext_, audioPath_, accountID_};
}

void EditObserver::startPostPasteEditObserver(const std::string& turnID, const std::string& rawText,
                                              const std::string& finalText, const InputContext& pasteContext,
                                              const std::optional<std::string>& audioPath) {
  if (text::graphemeCount(draftMergeCompareKey(finalText)) < 2) {
    host_.logState("edit_observer_not_started_short_final", DiagnosticLevel::warning,
                   {{"turnID", turnID}, {"finalChars", characterCount(finalText)}});
    return;
  }
  stopEditObservation();
  observationID_ = makeUUIDString();
  lastCandidate_.reset();
  lastCandidateSource_.clear();
  lastContext_ = pasteContext;
  shadow_ = ChatShadowText::startingWith(finalText);
  sawIMEComposition_ = false;
  turnID_ = turnID;
  rawText_ = rawText;
  finalText_ = finalText;
  originalContext_ = pasteContext;
  audioPath_ = audioPath;
  accountID_ = learning_->signedInAccount();
  pruneSubmittedAnalysisKeys();

  const std::string baselineInput = pasteContext.inputBoxIdentifier();
  startedAt_ = platform::Clock::monotonic();
  returnCommits_ = pasteContext.returnCommits();
  chatShadow_ = needsWeChatShadowTracking(pasteContext);
  const Captured captured = capturedNow();
  if (chatShadow_) {
    host_.logState("edit_observer_shadow_tracking_wechat", DiagnosticLevel::info,
                   {{"observedTurnID", turnID},
                    {"app", pasteContext.appName},
                    {"initialChars", characterCount(finalText)}});
    host_.logState(
        "edit_observer_return_tap_skipped_nonintrusive", DiagnosticLevel::info,
        {{"observedTurnID", turnID}, {"app", pasteContext.appName}, {"reason", "preserve-chat-send-return"}});
  } else {
    host_.logState("edit_observer_return_tap_skipped_nonintrusive", DiagnosticLevel::info,
                   {{"observedTurnID", turnID}, {"app", pasteContext.appName}});
  }
  std::weak_ptr<EditObserver> weak = weak_from_this();
  appSwitchObserver_ = platform::apps::addActivationObserver([weak](const platform::RunningApplication& app) {
    if (auto self = weak.lock()) self->handleEditObserverAppActivation(app);
  });
  if (installKeyMonitor_) {
    keyMonitor_ = installKeyMonitor_([weak](const platform::AppKitEvent& event) {
      if (auto self = weak.lock()) self->handleEditObserverKeyDown(event);
    });
  }
  timer_ = platform::Timer::scheduledTimer(
      kEditObservationPollInterval, true,
      [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->timeoutEditObservation();
      },
      platform::kMainThreadRideSeconds);  // a poll rides on other wake-ups (the next turn's overlay ticks)
  if (!isScanning_) requestEditObservationScan(captured);
  debugLog("post paste edit observer started turn=" + turnID);
  host_.logState("edit_observer_started", DiagnosticLevel::info,
                 {{"observedTurnID", turnID},
                  {"app", pasteContext.appName},
                  {"baselineInput", baselineInput},
                  {"returnCommits", returnCommits_}});
}

void EditObserver::stopEditObservation() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  keyMonitor_.reset();
  if (appSwitchObserver_) platform::apps::removeActivationObserver(*appSwitchObserver_);
  appSwitchObserver_.reset();
  observationID_.reset();
  lastCandidate_.reset();
  lastCandidateSource_.clear();
  isScanning_ = false;
  turnID_.clear();
  rawText_.clear();
  finalText_.clear();
  originalContext_ = InputContext::empty();
  audioPath_.reset();
  shadow_ = ChatShadowText{};
  sawIMEComposition_ = false;
}

void EditObserver::handleEditObserverAppActivation(const platform::RunningApplication& application) {
  if (!observationID_) return;
  if (application.bundleIdentifier.empty() ||
      application.bundleIdentifier == originalContext_.bundleIdentifier) {
    return;
  }
  const Captured captured = capturedNow();
  if (!isScanning_) requestEditObservationScan(captured);
  platform::DispatchQueue::main().asyncAfter(kEditObservationAppSwitchDelay,
                                             [self = shared_from_this(), captured] {
                                               if (!self->isStale(captured.observationID))
                                                 self->finishEditObservation(captured, "app-switch");
                                             });
}

void EditObserver::handleEditObserverKeyDown(const platform::AppKitEvent& event) {
  if (!observationID_) return;
  const Captured captured = capturedNow();
  if (event.modifierFlags & modifier::shift) {
    // Ignored for the observation, but a character typed with Shift reached the field without reaching the
    // shadow copy: the copy can no longer be trusted.
    if (chatShadow_ && !isReturnKey(event.keyCode) && event.keyCode != platform::keycode::escape) {
      ChatShadowText::Outcome outcome = shadow_.missedShiftedKey(event);
      if (outcome.change == ChatShadowText::Change::composition) {
        clearShadowCandidate(outcome.reason);
        host_.logState("edit_observer_shadow_ignored_composition", DiagnosticLevel::info,
                       {{"chars", static_cast<int64_t>(outcome.characters)}, {"reason", outcome.reason}});
      }
    }
    return;
  }
  if (isReturnKey(event.keyCode)) {
    handleReturnKey(captured);
    return;
  }
  if (event.keyCode == platform::keycode::escape) {
    platform::DispatchQueue::main().async([self = shared_from_this(), captured] {
      if (!self->isStale(captured.observationID)) self->stopEditObservation();
    });
    return;
  }
  if (ChatShadowText::isASCIICompositionKey(event.characters)) sawIMEComposition_ = true;
  platform::DispatchQueue::main().asyncAfter(
      kEditObservationKeyFollowUp,
      [self = shared_from_this(), event, captured] { self->handleEditObserverTypedKey(event, captured); });
}

void EditObserver::handleReturnKey(const Captured& captured) {
  host_.logState("edit_observer_return_key_seen", DiagnosticLevel::info,
                 {{"observedTurnID", captured.turnID},
                  {"returnCommits", returnCommits_},
                  {"candidateSource", lastCandidateSource_},
                  {"hasCandidate", lastCandidate_.has_value()},
                  {"sawIMEComposition", sawIMEComposition_}});
  recordShadowCandidate(captured, "return-key");
  if (!returnCommits_) {
    platform::DispatchQueue::main().asyncAfter(
        kEditObservationKeyFollowUp, [self = shared_from_this(), captured] {
          if (!self->isStale(captured.observationID) && !self->isScanning_)
            self->requestEditObservationScan(captured);
        });
    return;
  }
  auto state = std::make_shared<EditObservationFinishState>();
  const int64_t returnMs = monotonicMs();  // only the elapsed time since the Return is reckoned from it
  if (timer_) timer_->invalidate();
  timer_.reset();
  std::weak_ptr<EditObserver> weak = weak_from_this();
  queue_->async([weak, captured, state, returnMs] {
    auto self = weak.lock();
    if (!self) return;
    std::optional<EditCandidateResult> result = self->scanFocusedValue(captured, true);
    platform::DispatchQueue::main().async([self, captured, state, returnMs, result = std::move(result)] {
      self->resolveFinalCandidate(captured, state, returnMs, result);
    });
  });
  platform::DispatchQueue::main().asyncAfter(kFinalCandidateTimeoutMs / 1000.0,
                                             [weak, captured, state, returnMs] {
                                               if (auto self = weak.lock())
                                                 self->finalCandidateTimeout(captured, state, returnMs);
                                             });
}

void EditObserver::timeoutEditObservation() {
  if (!observationID_) return;
  if (platform::Clock::monotonic() - startedAt_ > kEditObservationLimit) {
    host_.logState("edit_observer_timeout_cancelled_without_commit", DiagnosticLevel::warning,
                   {{"observedTurnID", turnID_},
                    {"candidateSource", lastCandidateSource_},
                    {"hasCandidate", lastCandidate_.has_value()}});
    stopEditObservation();
    return;
  }
  if (!isScanning_) requestEditObservationScan(capturedNow());
}

void EditObserver::offerPasteVerificationCandidate(const std::string& turnID,
                                                   const EditCandidateResult& candidate) {
  if (!observationID_ || turnID_ != turnID) return;
  lastCandidate_ = candidate.text;
  lastContext_ = candidate.context;
  lastCandidateSource_ = "paste-verification";
}

// --- Scans and the shadow copy ---

void EditObserver::requestEditObservationScan(const Captured& captured) {
  if (isScanning_) return;
  isScanning_ = true;
  queue_->async([self = shared_from_this(), captured] {
    std::optional<EditCandidateResult> result = self->scanFocusedValue(captured, false);
    platform::DispatchQueue::main().asyncCoalesced(
        platform::kMainThreadRideSeconds, [self, id = captured.observationID, result = std::move(result)] {
          self->observeEditCandidate(id, result);
        });
  });
}

std::optional<EditCandidateResult> EditObserver::scanFocusedValue(const Captured& captured,
                                                                  bool commit) const {
  const std::string& bundle = captured.pasteContext.bundleIdentifier;
  std::optional<std::string> value = readers_.focusedValue(bundle);
  if (value && (!commit || !text::trim(*value).empty())) {
    InputContext context = readContext(captured.pasteContext, *value);
    if (std::optional<std::string> found = focusedSearch_.find(context, captured.finalText)) {
      return EditCandidateResult{context, *found, commit ? "commit-focused-ax-value" : "focused-ax-value"};
    }
  }
  if (isChatLikeInput(captured.pasteContext)) {
    if (std::optional<InputContext> fresh = readers_.collect(bundle)) {
      if (std::optional<std::string> found = collectedSearch_.find(*fresh, captured.finalText)) {
        return EditCandidateResult{*fresh, *found, commit ? "commit-full-context" : "full-context"};
      }
    }
  }
  return std::nullopt;
}

void EditObserver::observeEditCandidate(const std::string& observationID,
                                        std::optional<EditCandidateResult> result) {
  isScanning_ = false;
  if (isStale(observationID) || !result) return;
  lastCandidate_ = result->text;
  lastContext_ = result->context;
  lastCandidateSource_ = result->source;
  debugLog("post paste edit candidate observed chars=" + std::to_string(characterCount(result->text)) +
           " app=" + result->context.appName);
  host_.logState("edit_observer_candidate_observed", DiagnosticLevel::info,
                 {{"observationID", observationID},
                  {"app", result->context.appName},
                  {"editedChars", characterCount(result->text)},
                  {"source", result->source}});
}

void EditObserver::handleEditObserverTypedKey(const platform::AppKitEvent& event, const Captured& captured) {
  if (!observationID_) return;
  if (chatShadow_ && !isStale(captured.observationID)) {
    ChatShadowText::Outcome outcome = shadow_.apply(event, captured.finalText);
    if (outcome.change == ChatShadowText::Change::composition) {
      clearShadowCandidate(outcome.reason);
      host_.logState("edit_observer_shadow_ignored_composition", DiagnosticLevel::info,
                     {{"chars", static_cast<int64_t>(outcome.characters)}, {"reason", outcome.reason}});
    } else if (outcome.change == ChatShadowText::Change::inserted) {
      recordShadowCandidate(captured, "shadow-key");
    }
  }
  if (!isStale(captured.observationID)) requestEditObservationScan(captured);
}

void EditObserver::clearShadowCandidate(const std::string& reason) {
  shadow_.trustworthy = false;
  if (lastCandidateSource_ != "shadow-key" && lastCandidateSource_ != "return-key") return;
  lastCandidate_.reset();
  lastCandidateSource_.clear();
  host_.logState("edit_observer_shadow_candidate_cleared", DiagnosticLevel::info, {{"reason", reason}});
}

void EditObserver::recordShadowCandidate(const Captured& captured, const std::string& source) {
  if (!chatShadow_) return;
  if (!shadow_.trustworthy) {
    host_.logState("edit_observer_shadow_candidate_skipped", DiagnosticLevel::info,
                   {{"reason", "untrusted-ime-composition"}});
    return;
  }
  if (!shadow_.text) return;
  const std::string trimmed = text::trim(*shadow_.text);
  if (trimmed.empty() || trimmed == captured.finalText) return;
  InputContext context = captured.pasteContext;
  context.textBeforeCursor = trimmed;
  std::optional<std::string> found = findEditCandidate(context, captured.finalText);
  if (!found) return;
  lastCandidate_ = *found;
  lastContext_ = context;
  lastCandidateSource_ = source;
  host_.logState("edit_observer_shadow_candidate", DiagnosticLevel::info,
                 {{"reason", source}, {"editedChars", characterCount(*found)}});
}

void EditObserver::resolveFinalCandidate(const Captured& captured,
                                         const std::shared_ptr<EditObservationFinishState>& state,
                                         int64_t returnMs, std::optional<EditCandidateResult> result) {
  if (isStale(captured.observationID) || state->finished) return;
  state->finished = true;
  const int64_t elapsedMs = monotonicMs() - returnMs;
  if (!result) {
    host_.logState("edit_observer_final_candidate_missing", DiagnosticLevel::warning,
                   {{"observedTurnID", captured.turnID},
                    {"trigger", "return-key"},
                    {"elapsedMs", elapsedMs},
                    {"hadPreviousCandidate", lastCandidate_.has_value()},
                    {"previousCandidateSource", lastCandidateSource_}});
  } else {
    lastCandidate_ = result->text;
    lastContext_ = result->context;
    lastCandidateSource_ = result->source;
    host_.logState("edit_observer_final_candidate_resolved", DiagnosticLevel::info,
                   {{"observedTurnID", captured.turnID},
                    {"trigger", "return-key"},
                    {"source", result->source},
                    {"editedChars", characterCount(result->text)},
                    {"elapsedMs", elapsedMs}});
  }
  finishEditObservation(captured, "return-key");
}

void EditObserver::finalCandidateTimeout(const Captured& captured,
                                         const std::shared_ptr<EditObservationFinishState>& state,
                                         int64_t returnMs) {
  if (isStale(captured.observationID) || state->finished) return;
  state->finished = true;
  host_.logState("edit_observer_final_candidate_timeout", DiagnosticLevel::warning,
                 {{"observedTurnID", captured.turnID},
                  {"trigger", "return-key"},
                  {"elapsedMs", monotonicMs() - returnMs},
                  {"hadPreviousCandidate", lastCandidate_.has_value()},
                  {"previousCandidateSource", lastCandidateSource_}});
  finishEditObservation(captured, "return-key");
}

}  // namespace tavik
