// The reader of one Quick Ask answer stream ("/api/v1/text/stream", server-sent events), created by
// `TavikCloudClient::streamText`.
//
// It is the data delegate of the stream's own URL session: the body arrives in pieces (a UTF-8 character or a
// carriage return and line feed pair may be split between two pieces), is cut into events at empty lines and
// each event is acted on: "status", "question" and "delta" become `QuickAskStreamEvent`s for the caller,
// "final" is kept when it holds an answer, "error" (or a "final" carrying an "error" message) delivers the
// result at once. When the task ends the one result is delivered unless that already happened. Only a final
// event with a non-blank answer is an answer: one that has arrived complete is the result, also when an error
// event or a transport failure follows; without one the result is what ended the stream ("TavikCloudClient"
// -2 for a body that ended without a usable final, -3 with the service's message for an error event, the HTTP
// error for a non-2xx status, the transport error as it came, a time-out included), however many answer
// pieces were shown before: those may stop mid-sentence, and are never the answer.
//
// Thread: every operation runs on the stream session's serial delegate queue (tests call the steps directly
// from one thread). Events and the result are dispatched to the callback queue in the order they were
// handled; the completion runs exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/text_task.h"
#include "platform/dispatch.h"
#include "platform/error.h"
#include "platform/net/url_session.h"

namespace tavik {

class QuickAskStreamDelegate : public platform::URLSessionDataDelegate {
 public:
  using Completion = std::function<void(platform::Expected<TextTaskResponse>)>;

  QuickAskStreamDelegate(platform::DispatchQueue& callbackQueue,
                         std::function<void(QuickAskStreamEvent)> onEvent, Completion completion);

  // platform::URLSessionDataDelegate
  void didReceiveResponse(platform::URLSessionDataTask& task, const platform::URLResponse& response) override;
  void didReceiveData(platform::URLSessionDataTask& task, std::string_view data) override;
  void didComplete(platform::URLSessionDataTask& task, const std::optional<platform::Error>& error) override;

  // The steps behind the callbacks.
  void receiveResponse(int statusCode) { statusCode_ = statusCode; }
  void appendChunk(std::string_view bytes);
  void handleSSEEvent(std::string_view eventText);
  // The end of the task, with the transport error that ended it (nullopt: the body ended normally).
  void complete(const std::optional<platform::Error>& error);

  // The stream's own session, kept until the stream ends (the session holds the task, the task this
  // delegate).
  std::shared_ptr<platform::URLSession> session;

 private:
  void emit(QuickAskStreamEvent event);
  // The answer so far as an event, unless too much answer waits on the caller's queue already (`last`: the
  // one before the result, always sent).
  void emitAnswer(bool last);
  // Delivers the one result, once: the final answer when one arrived, else `cut`, what ended the stream
  // without it. The only way a result reaches the caller.
  void finish(platform::Error cut);
  // Takes every complete event (ended by an empty line) out of `buffer_` and handles it.
  void drainEvents();
  // Text of a piece with the bytes of an incomplete character held back; nothing when the piece is not UTF-8.
  std::optional<std::string> decodePiece(std::string_view bytes);

  platform::DispatchQueue& callbackQueue_;
  std::function<void(QuickAskStreamEvent)> onEvent_;
  Completion completion_;
  int statusCode_ = 0;
  std::string buffer_;
  std::string errorData_;
  platform::HTTPHeaders requestHeaders_;  // of the request, for judging a refusal
  std::string accumulatedAnswer_;
  // The bytes of answer events on the caller's queue (taken off as each runs there); whether the answer so
  // far is newer than the last event sent.
  std::shared_ptr<std::atomic<uint64_t>> waitingAnswerBytes_ = std::make_shared<std::atomic<uint64_t>>(0);
  bool answerLeftOut_ = false;
  std::optional<TextTaskResponse> finalResponse_;
  bool completed_ = false;
  // Bytes of a character whose remaining bytes have not arrived, and a carriage return waiting to see whether
  // a line feed follows in the next piece.
  std::string pendingBytes_;
  bool pendingCarriageReturn_ = false;
};

}  // namespace tavik
