#include "cloud/quick_ask_stream.h"

#include <utility>
#include <vector>

#include "base/json.h"
#include "base/service_text.h"
#include "base/text.h"
#include "cloud/cloud_client.h"

namespace tavik {

using platform::Error;
using platform::Expected;

namespace {

// The answer events that may wait on the caller's queue at once, in bytes: four times what the whole stream
// may bring.
constexpr uint64_t kWaitingAnswerBytes = 4 * kQuickAskStreamAnswerBytes;

// How many bytes at the end of `data` start a character whose remaining bytes are still to come.
size_t incompleteTailLength(std::string_view data) {
  size_t n = data.size();
  size_t continuation = 0;
  while (continuation < 3 && continuation < n &&
         (static_cast<unsigned char>(data[n - 1 - continuation]) & 0xC0) == 0x80) {
    ++continuation;
  }
  if (continuation == n) return 0;
  auto lead = static_cast<unsigned char>(data[n - 1 - continuation]);
  size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  if (lead >= 0xE0 && lead <= 0xEF) length = 3;
  if (lead >= 0xF0 && lead <= 0xF4) length = 4;
  return length > continuation + 1 ? continuation + 1 : 0;
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

template <typename Record>
std::optional<Record> decodeEventData(const std::string& data) {
  auto json = json::parseFromService(data);
  if (!json) return std::nullopt;
  auto record = Record::fromJSON(*json);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

QuickAskStreamDelegate::QuickAskStreamDelegate(platform::DispatchQueue& callbackQueue,
                                               std::function<void(QuickAskStreamEvent)> onEvent,
                                               Completion completion)
    : callbackQueue_(callbackQueue), onEvent_(std::move(onEvent)), completion_(std::move(completion)) {}

void QuickAskStreamDelegate::didReceiveResponse(platform::URLSessionDataTask&,
                                                const platform::URLResponse& response) {
  receiveResponse(response.statusCode);
}

void QuickAskStreamDelegate::didReceiveData(platform::URLSessionDataTask&, std::string_view data) {
  appendChunk(data);
}

void QuickAskStreamDelegate::didComplete(platform::URLSessionDataTask& task,
                                         const std::optional<Error>& error) {
  requestHeaders_ = task.originalRequest().headers;
  complete(error);
}

std::optional<std::string> QuickAskStreamDelegate::decodePiece(std::string_view bytes) {
  std::string data = std::move(pendingBytes_);
  pendingBytes_.clear();
  data.append(bytes);
  size_t tail = incompleteTailLength(data);
  std::string head = data.substr(0, data.size() - tail);
  if (!text::isValidUTF8(head)) return std::nullopt;  // not UTF-8 at all: the piece is dropped whole
  pendingBytes_ = data.substr(data.size() - tail);
  return head;
}

void QuickAskStreamDelegate::appendChunk(std::string_view bytes) {
  if (statusCode_ < 200 || statusCode_ > 299) {
    errorData_.append(bytes);
    return;
  }
  auto piece = decodePiece(bytes);
  if (!piece) return;
  std::string text = std::move(*piece);
  if (pendingCarriageReturn_) {
    text.insert(0, "\r");
    pendingCarriageReturn_ = false;
  }
  text = text::replaceAll(text, "\r\n", "\n");
  if (!text.empty() && text.back() == '\r') {
    text.pop_back();
    pendingCarriageReturn_ = true;
  }
  buffer_ += text;
  drainEvents();
}

void QuickAskStreamDelegate::drainEvents() {
  size_t separator;
  while ((separator = buffer_.find("\n\n")) != std::string::npos) {
    std::string event = buffer_.substr(0, separator);
    buffer_.erase(0, separator + 2);
    handleSSEEvent(event);
  }
}

void QuickAskStreamDelegate::handleSSEEvent(std::string_view eventText) {
  std::string name = "message";
  std::string data;
  bool hasData = false;
  for (std::string_view line : splitLines(eventText)) {
    if (line.starts_with("event:")) {
      name = text::trim(line.substr(6));
    } else if (line.starts_with("data:")) {
      if (hasData) data += '\n';
      data += text::trimBlanks(line.substr(5));
      hasData = true;
    }
  }
  if (data.empty()) return;

  if (name == "status") {
    auto event = decodeEventData<QuickAskStreamTextEvent>(data);
    if (event && event->text && !text::trim(*event->text).empty())
      emit(QuickAskStreamEvent::status(*event->text));
  } else if (name == "question") {
    auto event = decodeEventData<QuickAskStreamQuestionEvent>(data);
    if (!event || !event->question || text::trim(*event->question).empty()) return;
    emit(QuickAskStreamEvent::question(text::trim(*event->question)));
  } else if (name == "delta") {
    auto event = decodeEventData<QuickAskStreamTextEvent>(data);
    if (!event || !event->text || event->text->empty()) return;
    accumulatedAnswer_ += *event->text;
    emitAnswer(false);
  } else if (name == "final") {
    // A final event is the answer only when it holds one and no error: one that carries the service's error
    // ends the stream as an error event does, one whose answer is blank is no answer (the pieces shown
    // before it stay unconfirmed), and an earlier complete final stays the answer.
    if (auto message = TavikCloudClient::extractServerErrorMessage(data))
      return finish(TavikCloudClient::clientError(-3, *message));
    auto response = decodeEventData<TextTaskResponse>(data);
    if (response && !response->unusableReason("quick_ask")) finalResponse_ = std::move(*response);
  } else if (name == "error") {
    auto message = TavikCloudClient::extractServerErrorMessage(data);
    if (!message) return;
    finish(TavikCloudClient::clientError(-3, *message));
  }
}

void QuickAskStreamDelegate::complete(const std::optional<Error>& error) {
  if (error) {
    finish(*error);
  } else if (statusCode_ >= 200 && statusCode_ <= 299) {
    // A carriage return still waiting for its line feed is kept as it is; the bytes of a character that never
    // completed are dropped.
    if (pendingCarriageReturn_) buffer_ += '\r';
    pendingCarriageReturn_ = false;
    pendingBytes_.clear();
    if (!buffer_.ends_with("\n\n")) buffer_ += "\n\n";
    drainEvents();
    finish(TavikCloudClient::clientError(-2, "AI 问答流式响应没有返回最终结果。"));
  } else {
    finish(TavikCloudClient::httpError(statusCode_, errorData_, requestHeaders_));
  }
  if (session) session->invalidateAndCancel();
  session.reset();
}

void QuickAskStreamDelegate::emit(QuickAskStreamEvent event) {
  callbackQueue_.async([onEvent = onEvent_, event = std::move(event)] {
    if (onEvent) onEvent(event);
  });
}

void QuickAskStreamDelegate::emitAnswer(bool last) {
  // Each answer event holds the whole answer so far, and they wait on the caller's queue while it is busy:
  // pieces of a few bytes would make the stream's bound hold its square. Past `kWaitingAnswerBytes` waiting,
  // a piece's event is left out; the next one that fits, or the last before the result, carries it along.
  const uint64_t size = accumulatedAnswer_.size();
  answerLeftOut_ = !last && *waitingAnswerBytes_ + size > kWaitingAnswerBytes;
  if (answerLeftOut_) return;
  *waitingAnswerBytes_ += size;
  callbackQueue_.async([onEvent = onEvent_, waiting = waitingAnswerBytes_,
                        event = QuickAskStreamEvent::answer(accumulatedAnswer_)] {
    *waiting -= event.text.size();
    if (onEvent) onEvent(event);
  });
}

void QuickAskStreamDelegate::finish(Error cut) {
  if (completed_) return;
  completed_ = true;
  if (answerLeftOut_) emitAnswer(true);
  // Only a final event makes an answer. The pieces shown so far may stop anywhere, mid-sentence even: a
  // stream that ended without its final (an error event, a cut connection, a time-out, a body that just
  // stopped) is reported by what cut it, and the caller asks again or says the answer was cut.
  Expected<TextTaskResponse> result = finalResponse_ ? Expected<TextTaskResponse>(*finalResponse_)
                                                     : Expected<TextTaskResponse>(std::move(cut));
  callbackQueue_.async(
      [completion = completion_, result = std::move(result)]() mutable { completion(std::move(result)); });
}

// --- TavikCloudClient::streamText ---

void TavikCloudClient::streamText(const TextTaskRequest& request,
                                  const std::optional<TavikAccountSession>& session,
                                  std::function<void(QuickAskStreamEvent)> onEvent,
                                  Completion<TextTaskResponse> completion, double timeout) {
  if (!session) return completion(loginRequiredError());
  auto url = endpointURL(cloud_path::textStream);
  if (!url) return;
  platform::URLRequest urlRequest = makeRequest(*url, "POST", timeout, session->token, "text/event-stream");
  urlRequest.maxAnswerBytes = kQuickAskStreamAnswerBytes;
  if (auto body = request.encode()) urlRequest.httpBody = std::move(*body);

  auto delegate =
      std::make_shared<QuickAskStreamDelegate>(callbackQueue(), std::move(onEvent), std::move(completion));
  // The whole stream may last at most 8 s longer than the idle limit.
  platform::URLSession::Configuration configuration;
  configuration.timeoutIntervalForResource = timeout + 8;
  auto streamSession = platform::URLSession::make(configuration);
  // The delegate's queue is the session's: set the session before any callback can reach the delegate.
  delegate->session = streamSession;
  streamSession->dataTask(std::move(urlRequest), delegate)->resume();
}

}  // namespace tavik
