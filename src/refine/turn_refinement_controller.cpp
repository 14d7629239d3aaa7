#include "refine/turn_refinement_controller.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/text.h"
#include "core/turn_vocabulary.h"
#include "platform/dispatch.h"
#include "refine/morse_cipher.h"
#include "refine/text_normalizer.h"
#include "refine/translation_target_store.h"

namespace tavik {
namespace {

// Translation and styles wait at least this long, whatever the profile says.
constexpr double kTransformMinimumTimeout = 3.2;
constexpr const char* kFollowUpReason = "quick-ask-follow-up";
constexpr const char* kNoAnswerMessage = "没有拿到有效回答，请再问一次。";
constexpr const char* kNoQuestionMessage = "没有识别到问题，请重新问一次。";
constexpr const char* kUnnamedQuestion = "这次语音问题";

}  // namespace

struct TurnRefinementController::TransformTask {
  std::string cleaned;
  std::string task;
  std::string profileID;
  std::vector<std::pair<std::string, AnyValue>> values;  // reported before the request starts
  std::optional<std::string> mode;
  std::optional<std::string> targetLanguage;
  std::string successProvider;
  std::string fallbackProvider;
};

namespace {

// The text task of a translation or a style, for `text` ("" task for any other mode).
TurnRefinementController::TransformTask transformTaskFor(const RecordingMode& mode, const std::string& text,
                                                         const RefineProfile& profile) {
  TurnRefinementController::TransformTask task;
  task.cleaned = TextNormalizer::cleanTranscript(text);
  if (mode == RecordingMode::englishTranslation()) {
    const TavikTranslationTargetStore::Target target = TavikTranslationTargetStore::current();
    task.task = "translate_english";
    task.profileID = profile.id + "-translate-" + target.rawValue();
    task.values = {{"refinePath", "translate-" + target.rawValue()},
                   {"translationMode", target.rawValue()},
                   {"translationTargetLanguage", target.rawValue()},
                   {"translationTargetLanguageName", target.languageName()}};
    task.targetLanguage = target.rawValue();
    task.successProvider = "tavik-cloud-translate";
    task.fallbackProvider = "tavik-translate-fallback";
  } else if (mode.isStyled()) {
    const std::string preset(identifier(mode.stylePreset().value_or(VoiceStylePreset::conciseSummary)));
    task.task = "style_transform";
    task.profileID = profile.id + "-" + preset;
    task.values = {{"refinePath", "style-transform"}, {"stylePreset", preset}};
    task.mode = preset;
    task.successProvider = "tavik-cloud-style";
    task.fallbackProvider = "tavik-style-fallback";
  }
  return task;
}

// The one reading of a translation's or a style's answer, whoever ran the task (the client, or the relay's
// service inside its finish): a task that failed, or whose answer holds no text (a 2xx body holding only the
// service's error, a blank text), hands on the cleaned text under the fallback provider: the service did not
// answer it, and the turn says so (`failure`).
TranscriptRefiner::Result transformResult(const TurnRefinementController::TransformTask& task,
                                          const TranscriptRefiner::TextTaskOutcome& outcome) {
  std::optional<std::string> failure;
  std::string normalized;
  const bool refusedForSession = !outcome && isSessionRefusal(outcome.error());
  if (!outcome) {
    failure = outcome.error().message;
  } else if (outcome->failure) {
    failure = outcome->failure;
  } else {
    normalized = TextNormalizer::normalizeTranscriptLocally(outcome->text);
    if (normalized.empty()) failure = kEmptyAnswerFailure;  // only marks the local rules removed
  }
  if (failure) {
    return TranscriptRefiner::Result{task.cleaned, task.fallbackProvider, task.profileID, std::nullopt,
                                     {},           std::nullopt,          failure,        refusedForSession};
  }
  return TranscriptRefiner::Result{
      std::move(normalized), task.successProvider, task.profileID, std::nullopt, {}};
}

}  // namespace

std::shared_ptr<TurnRefinementController> TurnRefinementController::create(
    std::shared_ptr<TranscriptRefiner> refiner, TurnRefinementHost& host) {
  auto controller = std::make_shared<TurnRefinementController>(std::move(refiner), host);
  std::weak_ptr<TurnRefinementController> weak = controller;
  controller->refiner_->onMark = [weak](const TurnTag& turn, const std::string& name) {
    if (auto self = weak.lock()) self->deliverMark(turn, name);
  };
  controller->refiner_->onValue = [weak](const TurnTag& turn, const std::string& key, const AnyValue& value) {
    if (auto self = weak.lock()) self->deliverQuickAskPreviewValue(turn, key, value);
  };
  // A turn's requests go with the account it started in; a turn no longer current has none to send with.
  controller->refiner_->turnAccount = [weak](const TurnTag& turn) -> std::optional<TavikAccountSession> {
    auto self = weak.lock();
    if (!self || !self->isCurrentTurn(turn)) return std::nullopt;
    return self->host_.turnAccount();
  };
  return controller;
}

TurnRefinementController::TurnRefinementController(std::shared_ptr<TranscriptRefiner> refiner,
                                                   TurnRefinementHost& host)
    : refiner_(std::move(refiner)), host_(host) {}

// ---- Routing

void TurnRefinementController::refineFinalTranscript(const std::string& text, const InputContext& context,
                                                     const RecordingMode& mode,
                                                     const std::optional<RelayCloudText>& relay,
                                                     Completion completion) {
  const RefineProfile profile = RefineProfile::standard();
  const TurnTag turn = host_.currentTurnTag();
  const std::shared_ptr<TurnMetrics> metrics = host_.currentMetrics();
  std::optional<int64_t> recordingMs;
  if (metrics) recordingMs = metrics->duration(turn_mark::recordingShown, turn_mark::stopRequested);

  if (relay) {
    // The relay's service ran the mode's text task: its answer is read as the client's own task's is, so the
    // turn tells and records the same on both routes. A failure (an answer without text is one no use to the
    // task; any other is the task's error) gives the mode's failed result; a translation's or a style's text
    // the local rules leave nothing of (marks alone) is no answer either, and the original goes in. A text of
    // words goes in as the service wrote it.
    const TranscriptRefiner::TextTaskOutcome answer =
        !relay->failure
            ? TranscriptRefiner::TextTaskOutcome{TranscriptRefiner::TextTaskAnswer{text, {}, {}, {}}}
        : *relay->failure == kEmptyAnswerFailure
            ? TranscriptRefiner::TextTaskOutcome{TranscriptRefiner::TextTaskAnswer{
                  "", {}, {}, relay->failure}}
            : TranscriptRefiner::TextTaskOutcome{platform::Error{"relay-cloud-text", 0, *relay->failure}};
    const TransformTask task = transformTaskFor(mode, relay->words.empty() ? text : relay->words, profile);
    std::optional<TranscriptRefiner::Result> failed;
    if (!task.task.empty()) {
      TranscriptRefiner::Result read = transformResult(task, answer);
      if (read.failure) failed = std::move(read);
    } else if (relay->failure) {
      failed = TranscriptRefiner::dictationResult(answer, profile.id);
    }
    if (metrics) {
      metrics->setValue(turn_value::refinePath, "asr-relay-cloud-text");
      metrics->setValue(turn_value::llmRequired, true);
      metrics->setValue(turn_value::llmSatisfiedByASRRelay, !failed.has_value());
    }
    completion(failed ? std::move(*failed)
                      : TranscriptRefiner::Result{
                            text, relay->provider, profile.id + "-asr-relay-cloud", std::nullopt, {}});
    return;
  }

  switch (mode.modeCase()) {
    case RecordingMode::Case::dictation:
      if (metrics) {
        metrics->setValue(turn_value::streamingPreviewUsed, false);
        metrics->setValue(turn_value::streamingPreviewSkippedReason, "full-final-cloud-only");
        metrics->setValue(turn_value::streamingRefineUsed, false);
      }
      refiner_->refine(turn, text, context, profile, recordingMs, std::move(completion));
      return;
    case RecordingMode::Case::morseCipher: {
      const std::string cleaned = TextNormalizer::cleanTranscript(text);
      refiner_->value(turn, turn_value::refinePath, "local-morse-cipher");
      refiner_->value(turn, turn_value::llmRoute, "local-morse-cipher");
      refiner_->mark(turn, turn_mark::llmRequestStart);
      std::string encoded = encodeMorse(cleaned);
      refiner_->mark(turn, turn_mark::llmRequestDone);
      completion(TranscriptRefiner::Result{
          std::move(encoded), "local-morse-cipher", profile.id + "-morse_cipher", std::nullopt, {}});
      return;
    }
    case RecordingMode::Case::quickAsk:
      refineQuickAsk(turn, text, context, profile, recordingMs, std::move(completion));
      return;
    case RecordingMode::Case::editExisting:
      refiner_->refine(turn, text, context, profile, recordingMs, std::move(completion));
      return;
    case RecordingMode::Case::englishTranslation:
    case RecordingMode::Case::styled:
      refineTransform(turn, transformTaskFor(mode, text, profile), context, profile, std::move(completion));
      return;
  }
}

void TurnRefinementController::refineQuickAsk(const TurnTag& turn, const std::string& text,
                                              const InputContext& context, const RefineProfile& profile,
                                              std::optional<int64_t> recordingMs, Completion completion) {
  const std::string question = TextNormalizer::cleanTranscript(text);
  if (question.empty()) {
    completion(
        TranscriptRefiner::Result{"", "local-empty-quick-ask", quickAskProfileID(profile), std::nullopt, {}});
    return;
  }
  const int64_t generation = refiner_->advanceQuickAskStreamGeneration();
  refiner_->streamQuickAsk(turn, generation, question, context, profile, recordingMs, std::move(completion));
}

void TurnRefinementController::refineTransform(const TurnTag& turn, const TransformTask& task,
                                               const InputContext& context, const RefineProfile& profile,
                                               Completion completion) {
  if (task.cleaned.empty()) {
    completion(TranscriptRefiner::Result{"", "empty", task.profileID, std::nullopt, {}});
    return;
  }
  for (const auto& [key, value] : task.values) refiner_->value(turn, key, value);
  refiner_->mark(turn, turn_mark::llmRequestStart);
  const double timeout = std::max(profile.remoteTimeout, kTransformMinimumTimeout);
  refiner_->value(turn, turn_value::llmProviderAttempt, "tavik-cloud");
  refiner_->value(turn, turn_value::llmTimeoutMs, static_cast<int64_t>(timeout * 1000));

  TranscriptRefiner::RequestParts parts;
  parts.task = task.task;
  parts.rawText = task.cleaned;
  parts.mode = task.mode;
  parts.targetLanguage = task.targetLanguage;
  const TextTaskRequest request = refiner_->buildTextTaskRequest(turn, parts, context, profile);
  refiner_->sendTextTask(
      turn, request, timeout, nullptr,
      [task, completion = std::move(completion)](TranscriptRefiner::TextTaskOutcome outcome) {
        completion(transformResult(task, outcome));
      });
}

// ---- Reports

void TurnRefinementController::deliverMark(const TurnTag& turn, const std::string& name) {
  if (!platform::isMainThread()) {
    std::weak_ptr<TurnRefinementController> weak = weak_from_this();
    platform::DispatchQueue::main().async([weak, turn, name] {
      if (auto self = weak.lock()) self->deliverMark(turn, name);
    });
    return;
  }
  if (!isCurrentTurn(turn)) return;
  if (std::shared_ptr<TurnMetrics> metrics = host_.currentMetrics()) metrics->mark(name);
}

void TurnRefinementController::deliverQuickAskPreviewValue(const TurnTag& turn, const std::string& key,
                                                           const AnyValue& value) {
  if (platform::isMainThread()) {
    handleQuickAskPreviewValue(turn, key, value);
    return;
  }
  std::weak_ptr<TurnRefinementController> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, turn, key, value] {
    if (auto self = weak.lock()) self->handleQuickAskPreviewValue(turn, key, value);
  });
}

void TurnRefinementController::handleQuickAskPreviewValue(const TurnTag& turn, const std::string& key,
                                                          const AnyValue& value) {
  // A report of an earlier turn belongs to neither this turn's metrics nor its panel.
  if (!isCurrentTurn(turn)) return;
  if (std::shared_ptr<TurnMetrics> metrics = host_.currentMetrics()) metrics->setValue(key, value);
  if (!host_.isProcessing() || host_.currentRecordingMode() != RecordingMode::quickAsk()) return;
  const std::string* text = value.textValue();
  if (text == nullptr) return;
  QuickAskPanelControl& panel = host_.quickAskPanel();
  if (key == "quickAskPreviewQuestion") {
    const std::string question = text::replaceAll(text::trim(*text), "\n", " ");
    if (!question.empty()) panel.showPreviewQuestion(question);
  } else if (key == "quickAskStreamStatus") {
    panel.updateStreamStatus(*text);
  } else if (key == "quickAskStreamingAnswer") {
    panel.updateStreamingAnswer(*text);
  }
}

void TurnRefinementController::cancelQuickAskStream() {
  refiner_->advanceQuickAskStreamGeneration();
}

// ---- The panel's final states and the follow-up

void TurnRefinementController::showQuickAskResult(const TranscriptRefiner::Result& result) {
  QuickAskPanelControl& panel = host_.quickAskPanel();
  const std::optional<platform::Screen> screen = host_.currentTargetScreen();
  if (text::trim(result.text).empty()) {
    panel.showFinalMessage(kNoAnswerMessage, screen);
    return;
  }
  std::string question = result.displayQuestion.value_or("");
  if (question.empty()) question = kUnnamedQuestion;
  std::weak_ptr<TurnRefinementController> weak = weak_from_this();
  panel.showFinalAnswer(
      question, result.text, result.quickAskSources,
      [weak] {
        if (auto self = weak.lock()) self->startQuickAskFollowUp();
      },
      screen);
}

void TurnRefinementController::showQuickAskUnrecognized() {
  host_.quickAskPanel().showFinalMessage(kNoQuestionMessage, host_.currentTargetScreen());
}

void TurnRefinementController::startQuickAskFollowUp() {
  if (!host_.ensureLoggedIn(kFollowUpReason) || !host_.ensurePermissions(kFollowUpReason)) return;
  if (host_.isStartingRecording() || host_.isRecording() || host_.isProcessing()) {
    host_.logState("quick_ask_follow_up_ignored_state", DiagnosticLevel::warning,
                   {{"starting", host_.isStartingRecording()},
                    {"recording", host_.isRecording()},
                    {"processing", host_.isProcessing()}});
    return;
  }
  QuickAskPanelControl& panel = host_.quickAskPanel();
  const std::string context = panel.followUpContext();
  const auto contextChars = static_cast<int64_t>(text::graphemeCount(context));
  host_.setPendingQuickAskFollowUpContext(context);
  host_.setCurrentRecordingMode(RecordingMode::quickAsk());
  auto metrics = std::make_shared<TurnMetrics>();
  metrics->mark(turn_mark::quickAskFollowUpRequested);
  metrics->setValue(turn_value::recordingMode, "quick_ask");
  metrics->setValue(turn_value::quickAskFollowUpContextChars, contextChars);
  host_.setCurrentMetrics(std::move(metrics));
  host_.activateQuickAskShortcutState();
  panel.showListeningForFollowUp(host_.currentTargetScreen());
  host_.logState("quick_ask_follow_up_start", DiagnosticLevel::info, {{"contextChars", contextChars}});
  host_.startRecording(RecordingMode::quickAsk());
}

}  // namespace tavik
