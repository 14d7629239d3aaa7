// Scripted recognition: chunk uploads ("/api/v1/voice/chunk") and the live-voice relay WebSocket
// ("/api/v1/voice/live"). The audio itself is not recognised: each recording stands for the next queued
// transcript, "spoken" at the transcript's rate, so partial texts grow as audio arrives.
#include "base/base64.h"
#include "base/text.h"
#include "platform/net/url_request.h"
#include "standin/service_internal.h"

namespace tavik::standin {

using platform::ServiceReply;
using platform::ServiceRequest;
using platform::SocketAction;
using platform::WebSocketMessage;

namespace {

// 16 kHz mono 16-bit PCM.
constexpr double kPCMBytesPerSecond = 32000;
// Between the messages that answer a finish.
constexpr double kFinishStepDelay = 0.02;
// A relay message twice what a client takes of one by default: refused at its bound.
constexpr size_t kOversizeRelayMessageBytes = 2 * platform::AnswerLimits::jsonBytes;

// The first member of a chunk request that is missing or of the wrong type.
std::optional<std::string> invalidChunkMember(const json::Json& body) {
  for (const char* key :
       {"sampleRate", "chunkIndex", "mainStartMs", "mainEndMs", "sentStartMs", "sentEndMs", "overlapMs"}) {
    if (!json::getInt(body, key)) return key;
  }
  if (!json::getString(body, "audioBase64")) return "audioBase64";
  for (const char* key : {"dictionaryTerms", "hotwordIDs"}) {
    if (!body.contains(key) || !isStringList(body[key])) return key;
  }
  for (const char* key : {"context", "clientMetadata"}) {
    if (!json::getObject(body, key)) return key;
  }
  return std::nullopt;
}

std::string message(const json::Json& object) {
  return json::encode(object);
}

}  // namespace

std::string spokenBetween(const Transcript& transcript, int64_t startMs, int64_t endMs) {
  size_t total = text::graphemeCount(transcript.text);
  auto at = [&](int64_t ms) {
    double spoken = std::max<int64_t>(0, ms) / 1000.0 * transcript.charactersPerSecond;
    return std::min(total, static_cast<size_t>(spoken));
  };
  size_t from = at(startMs);
  size_t to = at(endMs);
  return to > from ? text::substringGraphemes(transcript.text, from, to - from) : "";
}

ServiceReply handleChunk(Service::State& state, const ServiceRequest& request,
                         std::unique_lock<std::mutex>& lock) {
  const Account* found = state.authenticated(request);
  if (!found) return unauthorizedReply();
  std::string account = found->id;
  lock.unlock();
  std::optional<json::Json> body = bodyObject(request);
  if (!body) return errorReply(400, "请求格式错误。");
  if (std::optional<std::string> member = invalidChunkMember(*body))
    return errorReply(400, "分段识别请求格式错误：" + *member);
  std::optional<std::string> audio = base64Decode(*json::getString(*body, "audioBase64"));
  if (!audio || audio->size() < 44 || audio->compare(0, 4, "RIFF") != 0 ||
      audio->compare(8, 4, "WAVE") != 0) {
    return errorReply(400, "音频不是 WAV 文件。");
  }
  int64_t chunkIndex = *json::getInt(*body, "chunkIndex");
  lock.lock();
  if (chunkIndex == 0) state.chunkRecordings[account] = state.takeTranscript();
  Transcript recording = state.chunkRecordings[account];
  lock.unlock();
  int64_t sentStart = *json::getInt(*body, "sentStartMs");
  int64_t sentEnd = *json::getInt(*body, "sentEndMs");
  return jsonReply(200, {{"text", spokenBetween(recording, sentStart, sentEnd)},
                         {"source", "standin"},
                         {"provider", "standin-asr"},
                         {"chunkIndex", chunkIndex},
                         {"mainStartMs", *json::getInt(*body, "mainStartMs")},
                         {"mainEndMs", *json::getInt(*body, "mainEndMs")},
                         {"sentStartMs", sentStart},
                         {"sentEndMs", sentEnd},
                         {"dictionaryTermCount", (*body)["dictionaryTerms"].size()},
                         {"hotwordMode", "ids"},
                         {"submitMs", 1},
                         {"queryMs", 2},
                         {"recognizeMs", 3},
                         {"totalMs", 6}});
}

namespace {

// One relay connection. The transport calls it one call at a time; the service's state is shared, so every
// call takes the service's lock.
class RelaySocket : public platform::ServiceSocket {
 public:
  RelaySocket(std::shared_ptr<Service> service, Service::State& state, int64_t sessionID, double readyDelay,
              bool dropAfterReady, bool serverVAD)
      : service_(std::move(service)),
        state_(state),
        sessionID_(sessionID),
        readyDelay_(readyDelay),
        dropAfterReady_(dropAfterReady),
        serverVAD_(serverVAD) {}

  std::vector<SocketAction> opened() override {
    json::Json ready = {{"type", "ready"},
                        {"asrTurnDetectionMode", serverVAD_ ? "server_vad" : "manual"},
                        {"finishTailSilenceMs", 300},
                        {"finishTailSilenceMinMs", 120},
                        {"finishCommitDelayMs", 80},
                        {"finishWatermarkProtocol", 1},
                        {"vadSilenceDurationMs", 400},
                        {"vadTailSilenceMs", 300},
                        {"finishTimeoutMs", 4000},
                        {"doubaoNonstreamFinalAllowed", false},
                        {"doubaoNonstreamFinalEnabled", false},
                        {"doubaoNonstreamFinalSource", "standin"},
                        {"doubaoNonstreamFinalHoldMs", 0}};
    for (const auto& [key, field] : state_.relayReadyFields.items()) ready[key] = field;
    std::vector<SocketAction> actions = {SocketAction::sendText(message(ready), readyDelay_)};
    if (dropAfterReady_) actions.push_back(SocketAction::drop(kFinishStepDelay));
    return actions;
  }

  std::vector<SocketAction> received(const WebSocketMessage& incoming) override {
    std::lock_guard lock(state_.mutex);
    if (incoming.type == WebSocketMessage::Type::data) return audio(incoming.content.size());
    std::optional<json::Json> object = json::parseObject(incoming.content);
    std::string type = object ? json::getString(*object, "type").value_or("") : "";
    if (type == "start.config") {
      recording_ = true;
      update([&](json::Json& session) { session["startConfig"] = *object; });
    } else if (type == "finish") {
      update([&](json::Json& session) { session["finish"] = *object; });
      return finish(*object);
    } else if (type == "cancel") {
      cancelled_ = true;
      update([](json::Json& session) { session["cancelled"] = true; });
    }
    return {};
  }

  // A recording is on this relay (its configuration or its audio came) and its answer to the finish, or its
  // error, has not been given: a stand-in told to end waits for the finish and gives the final.
  bool owesAnswer() const override {
    return recording_ && !cancelled_ && !failed_ && !finishing_ && !dropped_;
  }

  void closed() override {
    std::lock_guard lock(state_.mutex);
    update([](json::Json& session) { session["closed"] = true; });
    state_.finishRelaySession(sessionID_);
  }

 private:
  void update(const std::function<void(json::Json&)>& change) {
    auto session = state_.relaySessions.find(sessionID_);
    if (session != state_.relaySessions.end()) change(session->second);
  }

  std::vector<SocketAction> audio(size_t bytes) {
    recording_ = true;
    receivedBytes_ += static_cast<int64_t>(bytes);
    ++receivedFrames_;
    update([&](json::Json& session) {
      session["audioBytes"] = receivedBytes_;
      session["audioFrames"] = receivedFrames_;
    });
    if (!transcript_) {
      transcript_ = state_.takeTranscript();
      update([&](json::Json& session) { session["transcript"] = transcript_->text; });
    }
    if (failed_ || finishing_ || dropped_) return {};
    if (transcript_->dropAt == "audio") return drop();
    if (transcript_->oversizeAt == "audio") return oversize();
    if (transcript_->relayError && transcript_->relayError->at == "audio") return fail();
    if (transcript_->doneAlone) return {};
    double seconds = static_cast<double>(receivedBytes_) / kPCMBytesPerSecond;
    size_t total = text::graphemeCount(transcript_->text);
    // Mid-recording: at the first audio after the partial holding all the words went out.
    if (transcript_->relayError && transcript_->relayError->at == "words" && revealed_ > 0 &&
        revealed_ >= total)
      return fail();
    size_t revealed = std::min(total, static_cast<size_t>(seconds * transcript_->charactersPerSecond));
    if (revealed <= revealed_) return {};
    revealed_ = revealed;
    std::string partial = text::prefixGraphemes(transcript_->text, revealed);
    return {SocketAction::sendText(
        message({{"type", "transcript"}, {"text", partial}, {"rawText", partial}, {"final", false}}))};
  }

  std::vector<SocketAction> fail() {
    failed_ = true;
    const Transcript::RelayError& error = *transcript_->relayError;
    return {SocketAction::sendText(
        message({{"type", "error"}, {"stage", error.stage}, {"reason", error.reason}}))};
  }

  // One transcript message far past a client's bound (blanks after the words so far), then nothing more.
  std::vector<SocketAction> oversize() {
    dropped_ = true;
    const std::string words = text::prefixGraphemes(transcript_ ? transcript_->text : "", revealed_);
    return {SocketAction::sendText(message({{"type", "transcript"},
                                            {"text", words},
                                            {"rawText", words},
                                            {"final", false},
                                            {"padding", std::string(kOversizeRelayMessageBytes, ' ')}}))};
  }

  std::vector<SocketAction> drop() {
    dropped_ = true;
    return {SocketAction::drop()};
  }

  std::vector<SocketAction> finish(const json::Json& request) {
    if (finishing_ || failed_ || dropped_) return {};
    finishing_ = true;
    Transcript spoken = transcript_.value_or(Transcript{});
    if (spoken.dropAt == "finish") return drop();
    if (spoken.oversizeAt == "finish") return oversize();
    if (spoken.relayError && spoken.relayError->at == "finish") {
      transcript_ = spoken;
      return fail();
    }
    int64_t finishBytes = json::getInt(request, "audioBytes").value_or(0);
    int64_t finishChunks = json::getInt(request, "audioChunks").value_or(0);
    std::optional<json::Json> payload = json::getObject(request, "interpretPayload");
    const std::string settled = spoken.finalText.value_or(spoken.text);
    std::string finalText = settled;
    json::Json done = {{"type", "done"},
                       {"rawText", settled},
                       {"final", true},
                       {"finishAudioBytes", finishBytes},
                       {"finishAudioChunks", finishChunks},
                       {"receivedAudioBytes", receivedBytes_},
                       {"receivedAudioChunks", receivedFrames_},
                       {"forwardedAudioBytes", receivedBytes_},
                       {"forwardedAudioChunks", receivedFrames_},
                       {"watermarkSatisfied", receivedBytes_ >= finishBytes},
                       {"reason", "finish-complete"}};
    // The server's text task failing (the script says so): the recognised text unprocessed, and said so.
    const bool textFailed = payload && spoken.cloudTextFailure;
    if (textFailed) {
      done["cloudTextApplied"] = false;
      done["cloudTextStatus"] = *spoken.cloudTextFailure;
    } else if (payload) {
      json::Json task = *payload;
      task["rawTranscript"] = settled;
      finalText = spoken.cloudText.value_or(json::getString(answerTextTask(task), "text").value_or(settled));
      done["cloudTextApplied"] = true;
      done["cloudTextDebugTrace"] = {{"model", "standin"}, {"finalText", finalText}};
      done["cloudTextStatus"] = "applied";
      done["cloudTextTiming"] = {{"serverTotalMs", 42},
                                 {"routeTier", "standin"},
                                 {"model", "standin"},
                                 {"finalTextChars", text::graphemeCount(finalText)},
                                 {"finalTextHasNewline", text::contains(finalText, "\n")}};
    } else {
      done["cloudTextApplied"] = false;
      done["cloudTextStatus"] = "not_requested";
    }
    done["text"] = finalText;
    if (spoken.doneWithoutRawText) done.erase("rawText");
    std::vector<SocketAction> answer = {
        SocketAction::sendText(message({{"type", "asr.diagnostics"},
                                        {"stage", "finish_received"},
                                        {"receivedAudioBytes", receivedBytes_},
                                        {"pendingAudioMs", 0}}),
                               spoken.finalDelaySeconds)};
    if (!spoken.doneAlone && !spoken.doneWithoutFinal) {
      answer.push_back(SocketAction::sendText(
          message({{"type", "transcript.final"}, {"text", settled}, {"rawText", settled}, {"final", true}}),
          kFinishStepDelay));
    }
    answer.push_back(SocketAction::sendText(message(done), kFinishStepDelay));
    return answer;
  }

  std::shared_ptr<Service> service_;  // keeps the state alive
  Service::State& state_;
  const int64_t sessionID_;
  const double readyDelay_;
  const bool dropAfterReady_;
  const bool serverVAD_;
  std::optional<Transcript> transcript_;
  int64_t receivedBytes_ = 0;
  int64_t receivedFrames_ = 0;
  size_t revealed_ = 0;
  bool failed_ = false;
  bool finishing_ = false;
  bool dropped_ = false;
  bool recording_ = false;
  bool cancelled_ = false;
};

}  // namespace

std::shared_ptr<platform::ServiceSocket> makeRelaySocket(std::shared_ptr<Service> service,
                                                         Service::State& state, const Account& account,
                                                         const ServiceRequest& request, double readyDelay,
                                                         bool dropAfterReady) {
  int64_t id = state.nextRelaySession++;
  json::Json query = json::Json::array();
  bool serverVAD = false;
  for (const auto& item : request.url.queryItems()) {
    query.push_back({{"name", item.name}, {"value", item.value.value_or("")}});
    serverVAD = serverVAD || (item.name == "turn_detection" && item.value == "server_vad");
  }
  state.relaySessions[id] = json::Json({{"id", id},
                                        {"account", account.id},
                                        {"query", query},
                                        {"audioBytes", 0},
                                        {"audioFrames", 0},
                                        {"cancelled", false},
                                        {"closed", false}});
  return std::make_shared<RelaySocket>(std::move(service), state, id, readyDelay, dropAfterReady, serverVAD);
}

}  // namespace tavik::standin
