// The end of an observation: the finish, the duplicate guard and the analysis hand-off, the WeCom post-send
// resolution, and the edit learning's term card.
#include "learning/edit_observer.h"

#include <cmath>

#include "base/text.h"
#include "context/field_text.h"
#include "core/log.h"
#include "learning/edit_candidate_search.h"
#include "learning/wecom_post_send.h"

namespace tavik {
namespace {

int64_t characterCount(const std::string& s) {
  return static_cast<int64_t>(text::graphemeCount(s));
}

std::string decimalText(double value) {
  std::string s = std::to_string(value);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

void EditObserver::pruneSubmittedAnalysisKeys() {
  const double cutoff = platform::Clock::now() - kSubmittedAnalysisKeyLifetime;
  std::erase_if(submittedAnalysisKeys_, [cutoff](const auto& entry) { return entry.second < cutoff; });
}

void EditObserver::finishEditObservation(const Captured& captured, const std::string& trigger) {
  if (isStale(captured.observationID)) return;
  Finished finished;
  finished.captured = captured;
  finished.trigger = trigger;
  const std::optional<std::string> candidate = lastCandidate_;
  finished.lastContext = lastContext_;
  finished.candidateSource = lastCandidateSource_;
  finished.sawIMEComposition = sawIMEComposition_;
  stopEditObservation();

  if (trigger == "return-key" && isWeComContext(captured.pasteContext)) {
    if (!candidate) {
      startWeComPostSendResolution(finished);
      return;
    }
    host_.logState("edit_observer_wecom_pre_send_b_used", DiagnosticLevel::info,
                   {{"observedTurnID", captured.turnID},
                    {"trigger", trigger},
                    {"candidateSource", finished.candidateSource},
                    {"editedChars", characterCount(*candidate)},
                    {"sawIMEComposition", finished.sawIMEComposition}});
    if (finished.candidateSource.empty()) finished.candidateSource = "wecom-pre-send-b";
  }
  if (!candidate) {
    debugLog("post paste edit observer finished no-change trigger=" + trigger);
    host_.logState("edit_observer_finished_no_change", DiagnosticLevel::warning,
                   {{"observedTurnID", captured.turnID}, {"trigger", trigger}, {"passiveAudit", false}});
    return;
  }
  finished.edited = *candidate;
  runAnalysisStep(finished, finished.lastContext.hasAnyText() ? finished.lastContext : captured.pasteContext);
}

void EditObserver::runAnalysisStep(const Finished& finished, const InputContext& analysisContext) {
  const Captured& captured = finished.captured;
  ObservedEdit edit{captured.rawText, captured.finalText, finished.edited,
                    analysisContext,  captured.turnID,    captured.audioPath,
                    finished.trigger, std::nullopt,       captured.accountID};
  // The edit is not sent for analysis on behalf of an account that did not make it.
  if (!learning_->isSignedInAccountOf(edit)) return;
  const std::string key = analysisKey(captured.turnID, captured.finalText, finished.edited);
  pruneSubmittedAnalysisKeys();
  if (submittedAnalysisKeys_.count(key)) {
    host_.logState("edit_observer_analysis_duplicate_skipped", DiagnosticLevel::warning,
                   {{"observedTurnID", captured.turnID},
                    {"trigger", finished.trigger},
                    {"candidateSource", finished.candidateSource}});
    return;
  }
  submittedAnalysisKeys_[key] = platform::Clock::now();
  debugLog("post paste edit observer analyzing turn=" + captured.turnID + " trigger=" + finished.trigger);
  host_.logState("edit_observer_analyzing", DiagnosticLevel::info,
                 {{"observedTurnID", captured.turnID},
                  {"trigger", finished.trigger},
                  {"editedChars", characterCount(finished.edited)},
                  {"candidateSource", finished.candidateSource}});
  std::weak_ptr<EditObserver> weak = weak_from_this();
  analyzer_->analyze(kFeedbackAnalyzerSource, captured.rawText, captured.finalText, finished.edited,
                     analysisContext, [weak, edit](std::optional<TavikFeedbackAnalysis> analysis) {
                       if (auto self = weak.lock()) self->handleEditAnalysis(std::move(analysis), edit);
                     });
}

// --- WeCom post-send resolution ---

void EditObserver::startWeComPostSendResolution(const Finished& finished) {
  auto state = std::make_shared<EditObservationFinishState>();
  std::weak_ptr<EditObserver> weak = weak_from_this();
  for (size_t attempt = 0; attempt < kWeComPostSendDelays.size(); ++attempt) {
    platform::DispatchQueue::main().asyncAfter(kWeComPostSendDelays[attempt],
                                               [weak, finished, state, attempt] {
                                                 if (auto self = weak.lock())
                                                   self->attemptWeComPostSendRead(finished, state, attempt);
                                               });
  }
}

void EditObserver::attemptWeComPostSendRead(const Finished& finished,
                                            const std::shared_ptr<EditObservationFinishState>& state,
                                            size_t attempt) {
  if (state->finished) return;
  std::weak_ptr<EditObserver> weak = weak_from_this();
  queue_->async([weak, finished, state, attempt] {
    auto self = weak.lock();
    if (!self) return;
    InputContext fresh = self->readers_.collect(finished.captured.pasteContext.bundleIdentifier)
                             .value_or(InputContext::empty());
    std::optional<std::string> sent =
        sentWeComMessage(fresh.conversationContext, finished.captured.finalText);
    std::optional<std::string> candidate;
    InputContext copy = fresh;
    if (sent) {
      copy.textBeforeCursor = *sent;
      copy.textAfterCursor.clear();
      copy.selectedText.clear();
      copy.visibleText.clear();
      candidate = findEditCandidate(copy, finished.captured.finalText);
    }
    const bool hadConversation = !fresh.conversationContext.empty();
    platform::DispatchQueue::main().async([self, finished, state, attempt, candidate, copy, hadConversation] {
      self->resolveWeComPostSendB(finished, state, attempt, candidate, copy, hadConversation);
    });
  });
}

void EditObserver::resolveWeComPostSendB(const Finished& finished,
                                         const std::shared_ptr<EditObservationFinishState>& state,
                                         size_t attempt, std::optional<std::string> candidate,
                                         const InputContext& readContext, bool hadConversation) {
  if (state->finished) return;
  const std::string& turnID = finished.captured.turnID;
  const int64_t delayMs = std::llround(kWeComPostSendDelays[attempt] * 1000);
  const bool last = attempt + 1 == kWeComPostSendDelays.size();
  if (!candidate && !last) {
    host_.logState("edit_observer_post_send_b_retry", DiagnosticLevel::info,
                   {{"observedTurnID", turnID},
                    {"trigger", finished.trigger},
                    {"attempt", static_cast<int64_t>(attempt + 1)},
                    {"delayMs", delayMs},
                    {"hasConversationContext", hadConversation}});
    return;
  }
  state->finished = true;
  if (!candidate) {
    if (finished.sawIMEComposition) {
      debugLog("post paste edit observer skipped untrusted IME B turn=" + turnID +
               " trigger=" + finished.trigger);
      host_.logState("edit_observer_skipped_untrusted_ime_b", DiagnosticLevel::warning,
                     {{"observedTurnID", turnID},
                      {"trigger", finished.trigger},
                      {"candidateSource", finished.candidateSource},
                      {"hasInitialCandidate", false}});
    } else {
      debugLog("post paste edit observer finished no-change trigger=" + finished.trigger);
      host_.logState("edit_observer_finished_no_change", DiagnosticLevel::warning,
                     {{"observedTurnID", turnID}, {"trigger", finished.trigger}, {"passiveAudit", false}});
    }
    return;
  }
  host_.logState("edit_observer_post_send_b_resolved", DiagnosticLevel::info,
                 {{"observedTurnID", turnID},
                  {"trigger", finished.trigger},
                  {"editedChars", characterCount(*candidate)},
                  {"source", "wecom-post-send-b"},
                  {"attempt", static_cast<int64_t>(attempt + 1)},
                  {"delayMs", delayMs}});
  Finished resolved = finished;
  resolved.edited = *candidate;
  resolved.candidateSource = "wecom-post-send-b";
  runAnalysisStep(resolved, readContext);
}

// --- Edit learning and the term card ---

void EditObserver::handleEditAnalysis(std::optional<TavikFeedbackAnalysis> analysis,
                                      const ObservedEdit& received) {
  ObservedEdit edit = received;
  edit.analysis = analysis;
  const std::string turnID = edit.turnID.value_or("");
  const std::string provider = analysis ? analysis->provider : "none";
  // The card decision comes first so that the record's status says whether terms were really proposed.
  // Terms come only from corrections: text the user merely added is new content, whatever the analysis says.
  std::vector<std::string> terms;
  if (analysis && !TavikEditLearning::isInsertionOnlyEdit(edit.pastedText, edit.editedText))
    terms = learning_->suggestableTerms(analysis->dictionaryTerms, edit.editedText);
  const bool showCard = analysis && analysis->confidence >= kTermSuggestionMinConfidence && !terms.empty();

  if (!learning_->recordEditLearning(edit, showCard)) {
    debugLog("post paste edit observer finished ignored trigger=" + edit.trigger);
    host_.logState("edit_observer_learning_ignored", DiagnosticLevel::warning,
                   {{"observedTurnID", turnID}, {"trigger", edit.trigger}, {"llmProvider", provider}});
    return;
  }
  host_.refreshDashboard();
  if (!analysis) {
    debugLog("post paste edit observer analyzed turn=" + turnID + " trigger=" + edit.trigger +
             " no-term llm=none");
    host_.logState("edit_observer_analyzed_no_term", DiagnosticLevel::warning,
                   {{"observedTurnID", turnID}, {"trigger", edit.trigger}, {"llmProvider", "none"}});
    return;
  }
  if (showCard) {
    offerSuggestedTerms(terms, edit);
    debugLog("post paste edit observer suggested terms turn=" + turnID + " terms=" + text::join(terms, ", ") +
             " llm=" + provider);
    host_.logState("edit_observer_llm_terms_prompted", DiagnosticLevel::info,
                   {{"observedTurnID", turnID},
                    {"trigger", edit.trigger},
                    {"termCount", static_cast<int64_t>(terms.size())},
                    {"llmProvider", provider}});
    return;
  }
  debugLog("post paste edit observer analyzed turn=" + turnID + " trigger=" + edit.trigger +
           " no-suggestion llm=" + provider + " confidence=" + decimalText(analysis->confidence) +
           " terms=" + text::join(terms, ","));
  host_.logState("edit_observer_analyzed_no_suggestion", DiagnosticLevel::info,
                 {{"observedTurnID", turnID},
                  {"trigger", edit.trigger},
                  {"llmProvider", provider},
                  {"confidence", analysis->confidence},
                  {"termCount", static_cast<int64_t>(terms.size())},
                  {"rawTermCount", static_cast<int64_t>(analysis->dictionaryTerms.size())}});
}

void EditObserver::offerSuggestedTerms(const std::vector<std::string>& terms, const ObservedEdit& edit) {
  TavikConfirmCard card;
  card.title = terms.size() == 1 ? "加入这个词？" : "加入这些词？";
  card.message = "Tavik 根据你的修改建议加入：" + text::join(terms, ", ");
  card.primaryTitle = "加入词典";
  card.secondaryTitle = "忽略";
  std::weak_ptr<EditObserver> weak = weak_from_this();
  card.confirmAction = [weak, terms, edit] {
    if (auto self = weak.lock()) self->confirmSuggestedTerms(terms, edit);
  };
  host_.showConfirmCard(std::move(card));
}

void EditObserver::confirmSuggestedTerms(const std::vector<std::string>& terms, const ObservedEdit& edit) {
  if (!learning_->canAddTerms()) {
    // Signed out since the card was offered: the click cannot add anything now, and must not use the offer
    // up. The card is offered again, behind a notice that says why.
    offerSuggestedTerms(terms, edit);
    host_.showNotice("请先登录 Tavik", "登录后才能加入词典：" + text::join(terms, ", ") + "。");
    debugLog("post paste edit observer terms kept signed out turn=" + edit.turnID.value_or(""));
    return;
  }
  std::weak_ptr<EditObserver> weak = weak_from_this();
  learning_->confirmLLMTerms(terms, edit, [weak, learning = learning_, terms, edit](const auto& result) {
    (void)learning;  // kept until the answer: the work on the queue uses it
    if (auto self = weak.lock()) self->termsConfirmed(terms, edit, result);
  });
}

void EditObserver::termsConfirmed(const std::vector<std::string>& terms, const ObservedEdit& edit,
                                  const std::optional<TavikLearningResult>& result) {
  if (!result) return;
  if (result->learnedTerm.empty()) {
    // Nothing reached the dictionary: the card is offered again behind a notice that says why.
    offerSuggestedTerms(terms, edit);
    host_.showNotice("没能加入词典", result->message);
    debugLog("post paste edit observer terms not saved turn=" + edit.turnID.value_or(""));
    return;
  }
  host_.refreshDashboard();
  host_.showNotice(text::contains(result->learnedTerm, ",") ? "已加入多个词" : "已加入词典", result->message);
  const std::string provider = edit.analysis ? edit.analysis->provider : "none";
  debugLog("post paste edit observer confirmed llm terms turn=" + edit.turnID.value_or("") +
           " terms=" + result->learnedTerm + " llm=" + provider);
  host_.logState("edit_observer_llm_terms_confirmed", DiagnosticLevel::info,
                 {{"observedTurnID", edit.turnID.value_or("")},
                  {"trigger", edit.trigger},
                  {"termCount", static_cast<int64_t>(terms.size())},
                  {"llmProvider", provider}});
}

}  // namespace tavik
