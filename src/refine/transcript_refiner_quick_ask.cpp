// The refiner's Quick Ask: the stream with its generation checks, the end of the stream and its one
// non-streamed fallback.
#include <algorithm>
#include <utility>

#include "base/text.h"
#include "core/turn_vocabulary.h"
#include "refine/transcript_refiner.h"
#include "refine/worker_circuit_breaker.h"

namespace tavik {
namespace {

// The stream's time-out; its fallback waits at least this long.
constexpr double kQuickAskStreamTimeout = 30;
constexpr double kQuickAskFallbackMinimumTimeout = 20;
// The cool-down a failed stream proposes to the circuit breaker.
constexpr int64_t kStreamFailureCooldownMs = 30000;

}  // namespace

std::string quickAskCutAnswerText(std::string_view partial, std::string_view reason) {
  std::string why = text::trim(reason);
  while (why.ends_with("。") || why.ends_with(".")) {
    why.erase(why.size() - (why.ends_with(".") ? 1 : std::string_view("。").size()));
    why = text::trim(why);
  }
  const std::string note = why.empty() ? std::string("回答不完整。以下是中断前收到的部分。")
                                       : "回答不完整：" + why + "。以下是中断前收到的部分。";
  return note + "\n\n" + text::trim(partial);
}

// What the end of one stream needs: the routing's completion and what the fallback request is built from.
struct TranscriptRefiner::StreamContext {
  std::weak_ptr<TranscriptRefiner> refiner;
  TurnTag turn;
  int64_t generation = 0;
  Completion completion;
  RefineProfile profile;
  std::string question;
  InputContext context;
  std::optional<int64_t> recordingMs;
  // What the stream showed before it ended: the answer so far and the question as understood, and, when it
  // ended without its final answer, what cut it.
  std::string streamedAnswer;
  std::optional<std::string> streamedQuestion;
  std::string cutReason;

  // The refiner while this stream is still the current one; nothing once it is gone or stale.
  std::shared_ptr<TranscriptRefiner> currentRefiner() const {
    std::shared_ptr<TranscriptRefiner> self = refiner.lock();
    if (!self || !self->isCurrentQuickAskGeneration(generation)) return nullptr;
    return self;
  }
};

void TranscriptRefiner::streamQuickAsk(const TurnTag& turn, int64_t generation, const std::string& question,
                                       const InputContext& context, const RefineProfile& profile,
                                       std::optional<int64_t> recordingMs, Completion completion) {
  mark(turn, turn_mark::llmRequestStart);
  value(turn, turn_value::llmProviderAttempt, "tavik-cloud-stream");
  value(turn, turn_value::llmTimeoutMs, static_cast<int64_t>(kQuickAskStreamTimeout * 1000));

  RequestParts parts;
  parts.task = "quick_ask";
  parts.rawText = question;
  parts.recordingMs = recordingMs;
  const TextTaskRequest request = buildTextTaskRequest(turn, parts, context, profile, false);

  auto stream = std::make_shared<StreamContext>();
  stream->refiner = weak_from_this();
  stream->turn = turn;
  stream->generation = generation;
  stream->completion = std::move(completion);
  stream->profile = profile;
  stream->question = question;
  stream->context = context;
  stream->recordingMs = recordingMs;

  const std::optional<TavikAccountSession> session = sessionFor(turn);
  auto preview = quickAskStreamEventClosure(turn, generation);
  auto onEvent = [stream, preview = std::move(preview)](const QuickAskStreamEvent& event) {
    if (event.kind == QuickAskStreamEvent::Kind::answer) stream->streamedAnswer = event.text;
    if (event.kind == QuickAskStreamEvent::Kind::question) stream->streamedQuestion = event.text;
    preview(event);
  };
  services_.client->streamText(
      request, session, std::move(onEvent),
      [stream](platform::Expected<TextTaskResponse> result) { handleQuickAskStreamResult(result, stream); },
      kQuickAskStreamTimeout);
}

std::function<void(QuickAskStreamEvent)> TranscriptRefiner::quickAskStreamEventClosure(const TurnTag& turn,
                                                                                       int64_t generation) {
  std::weak_ptr<TranscriptRefiner> weak = weak_from_this();
  return [weak, turn, generation](const QuickAskStreamEvent& event) {
    std::shared_ptr<TranscriptRefiner> self = weak.lock();
    // A replaced or cancelled stream says nothing more; the check reads the counter under its lock and the
    // report runs outside it.
    if (!self || !self->isCurrentQuickAskGeneration(generation) || !self->onValue) return;
    switch (event.kind) {
      case QuickAskStreamEvent::Kind::status:
        self->value(turn, turn_value::quickAskStreamStatus, event.text);
        break;
      case QuickAskStreamEvent::Kind::answer:
        self->value(turn, turn_value::quickAskStreamingAnswer, event.text);
        break;
      case QuickAskStreamEvent::Kind::question:
        self->value(turn, turn_value::quickAskPreviewQuestion, event.text);
        self->value(turn, turn_value::quickAskDisplayQuestion, event.text);
        break;
    }
  };
}

TranscriptRefiner::QuestionCallback TranscriptRefiner::quickAskDisplayQuestionClosure(const TurnTag& turn,
                                                                                      int64_t generation) {
  std::weak_ptr<TranscriptRefiner> weak = weak_from_this();
  return [weak, turn, generation](const std::string& question) {
    std::shared_ptr<TranscriptRefiner> self = weak.lock();
    if (!self || !self->isCurrentQuickAskGeneration(generation) || question.empty()) return;
    self->value(turn, turn_value::quickAskDisplayQuestion, question);
  };
}

void TranscriptRefiner::handleQuickAskStreamResult(const platform::Expected<TextTaskResponse>& result,
                                                   const std::shared_ptr<StreamContext>& stream) {
  std::shared_ptr<TranscriptRefiner> self = stream->currentRefiner();
  if (!self) return;
  const TurnTag& turn = stream->turn;
  self->mark(turn, turn_mark::llmRequestDone);
  if (!result) {
    recordTextTaskFailure(turn, "quick_ask_stream", result.error());
    recordWorkerFailure(kStreamFailureCooldownMs);
    self->value(turn, turn_value::llmResult, "error");
    self->value(turn, turn_value::llmError, result.error().message);
    finishQuickAskStream(result.error(), stream);
    return;
  }
  const TextTaskResponse& response = *result;
  resetWorkerFailureCount();
  self->value(turn, turn_value::llmResult, "success");
  self->reportAnswer(turn, response, true);
  std::string asked;
  if (response.quickAsk && response.quickAsk->question) asked = text::trim(*response.quickAsk->question);
  if (!asked.empty()) self->value(turn, turn_value::quickAskDisplayQuestion, asked);
  self->reportDebugTrace(turn, response);

  TextTaskAnswer answer;
  answer.text = answerText(response, "quick_ask");
  answer.failure = response.unusableReason("quick_ask");
  if (!asked.empty()) answer.question = asked;
  answer.sources = quickAskSources(response.quickAsk ? response.quickAsk->webSearch : std::nullopt);
  finishQuickAskStream(std::move(answer), stream);
}

void TranscriptRefiner::finishQuickAskStream(TextTaskOutcome outcome,
                                             const std::shared_ptr<StreamContext>& stream) {
  std::shared_ptr<TranscriptRefiner> self = stream->currentRefiner();
  if (!self) return;
  const TurnTag& turn = stream->turn;
  if (outcome) {
    std::string answer = outcome->failure ? std::string() : text::trim(outcome->text);
    std::string provider =
        outcome->failure ? "tavik-cloud-empty-quick-ask-stream" : "tavik-cloud-quick-ask-stream";
    stream->completion(Result{std::move(answer), std::move(provider), quickAskProfileID(stream->profile),
                              outcome->question, outcome->sources, std::nullopt, outcome->failure});
    return;
  }

  // The stream failed or was cut before its final answer: ask once more without streaming, with the same
  // question, context and profile.
  stream->cutReason = outcome.error().message;
  self->value(turn, turn_value::quickAskStreamFallback, stream->cutReason);
  self->mark(turn, turn_mark::llmRequestStart);
  const double timeout = std::max(stream->profile.remoteTimeout, kQuickAskFallbackMinimumTimeout);
  self->value(turn, turn_value::llmProviderAttempt, "tavik-cloud");
  self->value(turn, turn_value::llmTimeoutMs, static_cast<int64_t>(timeout * 1000));
  RequestParts parts;
  parts.task = "quick_ask";
  parts.rawText = stream->question;
  parts.recordingMs = stream->recordingMs;
  const TextTaskRequest request = self->buildTextTaskRequest(turn, parts, stream->context, stream->profile);
  self->sendTextTask(turn, request, timeout, self->quickAskDisplayQuestionClosure(turn, stream->generation),
                     [self, stream](TextTaskOutcome repeated) {
                       completeQuickAskStream(std::move(repeated), self, stream);
                     });
}

void TranscriptRefiner::completeQuickAskStream(TextTaskOutcome outcome,
                                               const std::shared_ptr<TranscriptRefiner>& refiner,
                                               const std::shared_ptr<StreamContext>& stream) {
  if (!refiner->isCurrentQuickAskGeneration(stream->generation)) return;
  const std::string profileID = quickAskProfileID(stream->profile);
  std::string answer = outcome && !outcome->failure ? text::trim(outcome->text) : std::string();
  std::string shown = text::trim(stream->streamedAnswer);
  if (answer.empty() && !shown.empty()) {
    // Nothing whole came back: the repeated request failed, or answered with nothing (a 2xx body holding only
    // the service's error). What the stream showed stays the answer, marked as cut and why; the user has read
    // it already and it is all there is.
    refiner->value(stream->turn, turn_value::quickAskStreamFinalReceived, false);
    refiner->value(stream->turn, turn_value::quickAskStreamAnswerChars,
                   static_cast<int64_t>(text::graphemeCount(shown)));
    stream->completion(Result{quickAskCutAnswerText(shown, stream->cutReason),
                              "tavik-cloud-cut-quick-ask-stream",
                              profileID,
                              stream->streamedQuestion,
                              {},
                              stream->cutReason});
    return;
  }
  if (!outcome) {
    stream->completion(Result{"",
                              "tavik-cloud-required-failed-quick-ask-stream",
                              profileID,
                              std::nullopt,
                              {},
                              std::nullopt,
                              outcome.error().message,
                              isSessionRefusal(outcome.error())});
    return;
  }
  std::string provider = outcome->failure ? "tavik-cloud-empty-quick-ask" : "tavik-cloud-quick-ask";
  stream->completion(Result{std::move(answer), std::move(provider), profileID, outcome->question,
                            outcome->sources, std::nullopt, outcome->failure});
}

}  // namespace tavik
