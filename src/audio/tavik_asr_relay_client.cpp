#include "audio/tavik_asr_relay_client.h"

#include "audio/asr_capture_switches.h"
#include "base/text.h"
#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/log.h"
#include "core/turn_vocabulary.h"
#include "refine/llm_cleanup_model.h"

namespace tavik {

using platform::WebSocketMessage;

ASRRelayEndpoint asrRelayEndpoint(const platform::URL& baseURL) {
  ASRRelayEndpoint endpoint;
  endpoint.scheme = baseURL.scheme() == "http" ? "ws" : "wss";
  endpoint.host = baseURL.host();
  if (baseURL.port()) endpoint.host += ":" + std::to_string(*baseURL.port());
  return endpoint;
}

TavikASRRelayClient::Environment TavikASRRelayClient::Environment::defaults() {
  Environment environment;
  environment.endpoint = asrRelayEndpoint(TavikCloudClient::shared().baseURL());
  environment.isPrimaryAccount = tavik::isPrimaryAccount();
  if (environment.isPrimaryAccount)
    environment.cleanupModelRawValue = TavikLLMCleanupModel::current().rawValue();
  return environment;
}

std::shared_ptr<TavikASRRelayClient> TavikASRRelayClient::create(TavikAccountSession session, bool serverVAD,
                                                                 const std::vector<std::string>& hotwords,
                                                                 InputContext context,
                                                                 Environment environment) {
  return std::make_shared<TavikASRRelayClient>(Passkey{}, std::move(session), serverVAD, hotwords,
                                               std::move(context), std::move(environment));
}

TavikASRRelayClient::TavikASRRelayClient(Passkey, TavikAccountSession session, bool serverVAD,
                                         const std::vector<std::string>& hotwords, InputContext context,
                                         Environment environment)
    : session_(std::move(session)),
      asrContext_(std::move(context)),
      environment_(std::move(environment)),
      usesServerVAD_(serverVAD),
      asrHotwords_(cleanedTermList(hotwords, kASRHotwordLimit)),
      asrHotwordKey_(tavik::asrHotwordKey(asrHotwords_)) {
  if (environment_.isPrimaryAccount) {
    doubaoQueryValue_ = "0";
    cleanupQueryValue_ = environment_.cleanupModelRawValue == "gemini_2_5_flash_lite"
                             ? "gemini_2_5_flash_lite"
                             : "deepseek_v4_flash";
  }
}

TavikASRRelayClient::~TavikASRRelayClient() {
  // A client dropped without a cancel still ends its connection (no timer or receive holds it any more).
  if (socket_) socket_->cancel(platform::WebSocketCloseCode::goingAway);
}

void TavikASRRelayClient::setCallbacks(Callbacks callbacks) {
  std::lock_guard lock(callbacksMutex_);
  callbacks_ = std::move(callbacks);
}

void TavikASRRelayClient::setOnReady(ReadyCallback onReady) {
  std::lock_guard lock(callbacksMutex_);
  callbacks_.onReady = std::move(onReady);
}

TavikASRRelayClient::Callbacks TavikASRRelayClient::callbacks() {
  std::lock_guard lock(callbacksMutex_);
  return callbacks_;
}

void TavikASRRelayClient::mark(const std::string& name) {
  if (auto onMark = callbacks().onMark) onMark(name);
}

void TavikASRRelayClient::value(const std::string& key, const AnyValue& value) {
  if (auto onValue = callbacks().onValue) onValue(key, value);
}

void TavikASRRelayClient::onState(std::function<void(TavikASRRelayClient&)> work) {
  std::weak_ptr<TavikASRRelayClient> weak = weak_from_this();
  stateQueue_->async([weak, work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

// --- Opening ---

void TavikASRRelayClient::startRelay() {
  ASRRelayOpeningParameters parameters;
  parameters.scheme = environment_.endpoint.scheme;
  parameters.host = environment_.endpoint.host;
  parameters.serverVAD = usesServerVAD_;
  parameters.hotwords = asrHotwords_;
  parameters.contextItems = buildASRContextItems(asrContext_);
  parameters.doubaoNonstreamFinal = doubaoQueryValue_;
  parameters.llmCleanupModel = cleanupQueryValue_;
  parameters.token = session_.token;
  std::optional<ASRRelayOpeningFit> fit = fitASRRelayOpeningRequest(parameters);
  if (!fit) {
    debugLog("asr relay invalid url");
    return;
  }
  if (fit->hotwordsLeftOut > 0 || fit->contextItemsLeftOut > 0) {
    debugLog("asr relay opening fitted to " + std::to_string(platform::ServiceLimits::maxHeadBytes) +
             " bytes: hotwords sent=" + std::to_string(fit->hotwordsSent) +
             " leftOut=" + std::to_string(fit->hotwordsLeftOut) + " contextItemsLeftOut=" +
             std::to_string(fit->contextItemsLeftOut) + " headBytes=" + std::to_string(fit->headBytes));
  }
  const std::optional<ASRRelayOpeningRequest> opening = std::move(fit->request);
  std::optional<platform::URL> url = platform::URL::parse(opening->url);
  if (!url) {
    debugLog("asr relay invalid url with hotwords");
    return;
  }
  platform::URLRequest request(*url, opening->timeoutSeconds);
  for (const auto& [name, headerValue] : opening->headers) request.headers.set(name, headerValue);
  auto urlSession = environment_.urlSession
                        ? environment_.urlSession
                        : platform::URLSession::make(platform::URLSession::Configuration{}, stateQueue_);
  std::shared_ptr<platform::URLSessionWebSocketTask> task = urlSession->webSocketTask(std::move(request));
  // Synchronously, so a state read right after the start already sees the socket.
  stateQueue_->sync([&] {
    if (isCancelled_) return task->cancel(platform::WebSocketCloseCode::goingAway);
    socket_ = task;
    task->resume();
    armReceive();
  });

  value(turn_value::asrRelaySessionMode, "server");
  value(turn_value::asrRelayTurnDetectionRequested, usesServerVAD_ ? "server-vad-400" : "manual");
  value(turn_value::doubaoNonstreamFinalClientSetting, doubaoQueryValue_.value_or("unavailable"));
  value(turn_value::doubaoNonstreamFinalClientEnabled, doubaoQueryValue_ == "1");
  value(turn_value::llmCleanupModelClientSetting, cleanupQueryValue_.value_or("unavailable"));
  value(turn_value::asrHotwordsCount, static_cast<int64_t>(fit->hotwordsSent));
  std::string preview;
  for (size_t i = 0; i < fit->hotwordsSent && i < 20; ++i) preview += (i ? ", " : "") + asrHotwords_[i];
  value(turn_value::asrHotwordsPreview, preview);
  value(turn_value::asrCloudHotwordIDs, parameters.hotwordID);
  value(turn_value::asrContextItemsCount, static_cast<int64_t>(parameters.contextItems.size()));
  std::string contextPreview;
  for (size_t i = 0; i < parameters.contextItems.size() && i < 4; ++i) {
    const ASRContextItem& item = parameters.contextItems[i];
    auto field = [&](const char* key) {
      auto it = item.find(key);
      return it == item.end() ? std::string() : it->second;
    };
    contextPreview += (i ? " | " : "") + field("type") + "=" + field("text");
  }
  value(turn_value::asrContextPreview, contextPreview);
  value(turn_value::asrRelayOutboundPacketTargetMs, 200);
  value(turn_value::asrRelayOutboundPacketTargetBytes, 6400);
  debugLog("asr relay websocket started");
}

// --- Owner operations ---

void TavikASRRelayClient::queueStartConfig(const InputContext& context) {
  onState(
      [context](TavikASRRelayClient& self) { self.sendStartConfig(buildASRContextItems(context), context); });
}

void TavikASRRelayClient::enqueueAudio(std::string bytes) {
  onState(
      [bytes = std::move(bytes)](TavikASRRelayClient& self) mutable { self.sendAudio(std::move(bytes)); });
}

void TavikASRRelayClient::enqueueAudio(std::vector<std::string> buffers) {
  if (stateQueue_->isCurrent()) {
    for (std::string& bytes : buffers) sendAudio(std::move(bytes));
    return;
  }
  onState([buffers = std::move(buffers)](TavikASRRelayClient& self) mutable {
    for (std::string& bytes : buffers) self.sendAudio(std::move(bytes));
  });
}

void TavikASRRelayClient::markWarmReused(int64_t ageMs, bool readyAtStart) {
  onState([ageMs, readyAtStart](TavikASRRelayClient& self) {
    self.wasWarmReusedForTurn_ = true;
    self.warmReuseAgeMs_ = ageMs;
    self.value(turn_value::asrRelayWarmReusedForFinalize, true);
    self.value(turn_value::asrRelayWarmFinalizeAgeMs, ageMs);
    self.value(turn_value::asrRelayWarmFinalizeReadyAtStart, readyAtStart);
  });
}

void TavikASRRelayClient::setFinishInterpretPayload(std::optional<ASRInterpretPayload> payload) {
  onState([payload = std::move(payload)](TavikASRRelayClient& self) {
    self.finishInterpretPayload_ = payload;
    self.value(turn_value::asrRelayCloudTextRequested, payload.has_value());
  });
}

void TavikASRRelayClient::finish(FinishCompletion completion) {
  onState([completion = std::move(completion)](TavikASRRelayClient& self) { self.finishRelay(completion); });
}

void TavikASRRelayClient::cancelRelay() {
  // Held strongly for this one hop: an owner that drops the client right after cancelling it must still get
  // the "cancel" message and the close out.
  stateQueue_->async([strong = shared_from_this()] {
    TavikASRRelayClient& self = *strong;
    if (self.isCancelled_) return;
    self.isCancelled_ = true;
    self.closeSocket(true);
    self.outboundPacketAggregator_.clear();
    self.pendingAudio_.clear();
    self.pendingAudioBytes_ = 0;
    // A finish still waiting must not answer later for a turn that has moved on: it ends now.
    if (self.isFinishing_ && !self.didCompleteFinish_) {
      self.completeFinish(std::nullopt, "cancelled-during-finish", false);
    }
    self.disarmTimers();
  });
}

void TavikASRRelayClient::closeSocket(bool sendCancelFirst) {
  std::shared_ptr<platform::URLSessionWebSocketTask> socket = std::move(socket_);
  socket_.reset();
  // The cancel message and the close go to the task, which writes them after everything it was handed
  // before, so they are sent even when the client goes away right after this.
  if (!socket) return;
  if (!sendCancelFirst) return socket->cancel(platform::WebSocketCloseCode::goingAway);
  socket->send(WebSocketMessage::text(json::encode(asrCancelMessage())),
               [socket](const std::optional<platform::Error>&) {
                 socket->cancel(platform::WebSocketCloseCode::goingAway);
               });
}

// --- Reads ---

TavikASRRelayClient::RelayState TavikASRRelayClient::relayState() {
  return stateQueue_->syncResult([&] {
    return RelayState{socket_ != nullptr && !isCancelled_ && !isFinishing_ && !didCompleteFinish_,
                      sessionConfigured_};
  });
}

bool TavikASRRelayClient::sessionConfigured() {
  return stateQueue_->syncResult([&] { return sessionConfigured_; });
}

bool TavikASRRelayClient::hasFinalText() {
  return stateQueue_->syncResult([&] { return hasFinalTextOnQueue(); });
}

std::string TavikASRRelayClient::finishReason() {
  return stateQueue_->syncResult([&] { return finishReason_; });
}

std::string TavikASRRelayClient::currentText() {
  return stateQueue_->syncResult([&] { return currentTextOnQueue(); });
}

TavikASRRelayClient::FinishResult TavikASRRelayClient::finishResult() {
  return stateQueue_->syncResult([&] {
    return FinishResult{cloudTextApplied_,   cloudRawText_,     finishInterpretPayload_.has_value(),
                        finishSucceeded_,    finishReason_,     cloudTextStatus_,
                        recognitionFailure_, cloudWordsUnnamed_};
  });
}

TavikASRRelayClient::Counters TavikASRRelayClient::counters() {
  return stateQueue_->syncResult([&] {
    Counters c;
    c.audioWatermarkBytes = audioWatermarkBytes_;
    c.audioWatermarkChunks = audioWatermarkChunks_;
    c.audioWatermarkDroppedBytes = audioWatermarkDroppedBytes_;
    c.audioWatermarkDroppedChunks = audioWatermarkDroppedChunks_;
    c.pendingAudioBytes = pendingAudioBytes_;
    c.pendingAudioBuffers = static_cast<int>(pendingAudio_.size());
    c.outboundPackets = outboundPackets_;
    c.outboundFlushPackets = outboundFlushPackets_;
    c.finishGeneration = finishGeneration_;
    c.didSendFinish = didSendFinish_;
    c.isCancelled = isCancelled_;
    c.isFinishing = isFinishing_;
    return c;
  });
}

// --- Sending (state queue) ---

void TavikASRRelayClient::sendStartConfig(const ASRContextItems& items, const InputContext& context) {
  value(turn_value::asrRelayStartConfigSent, true);
  value(turn_value::asrRelayStartConfigItems, static_cast<int64_t>(items.size()));
  value(turn_value::asrRelayStartConfigContextKey, asrContextKey(context));
  if (isCancelled_ || isFinishing_) return;
  sendControlMessage(asrStartConfigMessage(items, context));
}

void TavikASRRelayClient::sendControlMessage(const json::Json& object) {
  sendControlText(json::encode(object));
}

void TavikASRRelayClient::sendControlText(std::string text) {
  if (!socket_) return;
  socket_->sendReportingFailure(WebSocketMessage::text(std::move(text)), [](const platform::Error& error) {
    debugLog("asr relay send control error " + error.message);
  });
}

void TavikASRRelayClient::sendPacket(std::string bytes) {
  if (!socket_) return;
  socket_->sendReportingFailure(WebSocketMessage::binary(std::move(bytes)), [](const platform::Error& error) {
    debugLog("asr relay send error " + error.message);
  });
}

void TavikASRRelayClient::sendAudio(std::string bytes) {
  if (isFinishing_ || isCancelled_ || bytes.empty()) return;
  const auto size = static_cast<int64_t>(bytes.size());
  audioWatermarkBytes_ += size;
  audioWatermarkChunks_ += 1;
  if (socket_ && sessionConfigured_) {
    outboundPacketAggregator_.append(bytes);
    for (std::string& packet : outboundPacketAggregator_.takeFullPackets()) {
      ++outboundPackets_;
      sendPacket(std::move(packet));
    }
    return;
  }
  pendingAudioBytes_ += size;
  pendingAudio_.push_back(std::move(bytes));
  size_t dropped = 0;
  while (pendingAudioBytes_ > kASRRelayPendingMaxBytes && dropped < pendingAudio_.size()) {
    const auto oldest = static_cast<int64_t>(pendingAudio_[dropped].size());
    pendingAudioBytes_ -= oldest;
    audioWatermarkBytes_ = std::max<int64_t>(0, audioWatermarkBytes_ - oldest);
    audioWatermarkChunks_ = std::max<int64_t>(0, audioWatermarkChunks_ - 1);
    audioWatermarkDroppedBytes_ += oldest;
    audioWatermarkDroppedChunks_ += 1;
    ++dropped;
  }
  if (dropped > 0)
    pendingAudio_.erase(pendingAudio_.begin(), pendingAudio_.begin() + static_cast<ptrdiff_t>(dropped));
  value(turn_value::asrRelayPendingMaxMs, kASRRelayPendingMaxMs);
}

// --- Receiving ---

void TavikASRRelayClient::armReceive() {
  if (!socket_) return;
  std::weak_ptr<TavikASRRelayClient> weak = weak_from_this();
  socket_->receive([weak](platform::Expected<WebSocketMessage> result) {
    auto self = weak.lock();
    if (!self) return;
    // Already there with the client's own session; a session given by the environment delivers elsewhere.
    if (self->stateQueue_->isCurrent()) return self->handleReceiveResult(std::move(result));
    self->stateQueue_->async([weak, result = std::move(result)]() mutable {
      if (auto self = weak.lock()) self->handleReceiveResult(std::move(result));
    });
  });
}

void TavikASRRelayClient::handleReceiveResult(platform::Expected<WebSocketMessage> result) {
  if (!result) return handleReceiveError(result.error());
  const WebSocketMessage& message = *result;
  if (message.type == WebSocketMessage::Type::string || text::isValidUTF8(message.content)) {
    handleRelayMessage(message.content);
  }
  armReceive();
}

void TavikASRRelayClient::handleRelayMessage(std::string_view frame) {
  std::optional<ASRRelayServerMessage> message = parseASRRelayServerMessage(frame);
  if (!message) return;
  if (const auto* ready = std::get_if<ASRRelayReadyMessage>(&*message))
    return handleSessionConfigured(*ready);
  if (const auto* error = std::get_if<ASRRelayErrorMessage>(&*message)) return handleRelayError(*error);
  if (const auto* diagnostics = std::get_if<ASRRelayDiagnosticsMessage>(&*message)) {
    return handleRelayDiagnostics(*diagnostics);
  }
  handleRelayTranscript(std::get<ASRRelayTranscriptMessage>(*message));
}

void TavikASRRelayClient::handleSessionConfigured(const ASRRelayReadyMessage& ready) {
  sessionConfigured_ = true;
  sessionConfiguredAt_ = platform::Clock::monotonic();
  const int flushed = static_cast<int>(pendingAudio_.size());
  pendingFlushBuffersAtReady_ = flushed;
  std::vector<std::string> pending = std::move(pendingAudio_);
  pendingAudio_.clear();
  pendingAudioBytes_ = 0;
  for (const std::string& buffer : pending) {
    if (buffer.empty()) continue;
    outboundPacketAggregator_.append(buffer);
    for (std::string& packet : outboundPacketAggregator_.takeFullPackets()) {
      ++outboundPackets_;
      sendPacket(std::move(packet));
    }
  }
  if (isFinishing_) flushOutboundRemainder("ready-finish");
  mark(turn_mark::asrRelaySessionConfigured);
  value(turn_value::asrRelayPendingFlushBuffers, flushed);
  value(turn_value::asrRelayWatermarkBytesAtReady, audioWatermarkBytes_);
  value(turn_value::asrRelayWatermarkChunksAtReady, audioWatermarkChunks_);
  if (isFinishing_ && !didCompleteFinish_ && !didSendFinish_) {
    mark(turn_mark::asrRelayFinishReadyFlushDone);
    scheduleFinish(finishGeneration_);
  }
  if (auto onReady = callbacks().onReady) onReady(flushed);
  auto report = [&](const char* key, const auto& field) {
    if (field) value(key, *field);
  };
  report("asrRelayTailSilenceMs", ready.finishTailSilenceMs);
  report("asrRelayTailSilenceMinMs", ready.finishTailSilenceMinMs);
  report("asrRelayCommitDelayMs", ready.finishCommitDelayMs);
  report("asrRelayFinishWatermarkProtocol", ready.finishWatermarkProtocol);
  report("asrRelayTurnDetectionMode", ready.asrTurnDetectionMode);
  report("asrRelayVADSilenceDurationMs", ready.vadSilenceDurationMs);
  report("asrRelayVADTailSilenceMs", ready.vadTailSilenceMs);
  report("asrRelayServerFinishTimeoutMs", ready.finishTimeoutMs);
  report("doubaoNonstreamFinalServerAllowed", ready.doubaoNonstreamFinalAllowed);
  if (ready.doubaoNonstreamFinalEnabled) {
    value(turn_value::doubaoNonstreamFinalServerEnabled, *ready.doubaoNonstreamFinalEnabled);
    doubaoNonstreamFinalEnabledFromServer_ = *ready.doubaoNonstreamFinalEnabled;
  }
  report("doubaoNonstreamFinalServerSource", ready.doubaoNonstreamFinalSource);
  report("doubaoNonstreamFinalServerHoldMs", ready.doubaoNonstreamFinalHoldMs);
  debugLog("asr relay session configured flushedBuffers=" + std::to_string(flushed));
}

void TavikASRRelayClient::handleReceiveError(const platform::Error& error) {
  if (isCancelled_) return;
  // 0 when no answer's head came.
  const int status = socket_ ? socket_->responseStatusCode().value_or(0) : 0;
  debugLog("asr relay receive error status=" + std::to_string(status) + " " + error.message);
  // The service refused the opening because of the session: it has ended (for every route, not only this one).
  if (status == 401) TavikAccountSessionStore::shared().rejectToken(session_.token, kLoginRequiredMessage);
  RecognitionFailure failure;
  failure.detail = error.message;
  if (status != 0 && status != 101) {
    failure.kind = RecognitionFailure::Kind::refused;
    failure.status = status;
  } else if (std::optional<RecognitionFailure> pastItsBound =
                 RecognitionFailure::ofAnswerPastItsBound(error)) {
    // A message past the bound ended the connection: the service answered, more than the client takes.
    failure = *pastItsBound;
  } else if (sessionConfigured_) {
    failure.kind = RecognitionFailure::Kind::closedBeforeTranscript;
  } else if (isUnreachableError(error)) {
    failure.kind = RecognitionFailure::Kind::unreachable;
  } else if (error.domain == platform::kURLErrorDomain && error.code == platform::URLError::timedOut) {
    failure.kind = RecognitionFailure::Kind::readyTimedOut;
  } else {
    failure.kind = RecognitionFailure::Kind::closedBeforeReady;
  }
  noteRecognitionFailure(std::move(failure));
  value(turn_value::asrRelayReceiveError, error.message);
  if (isFinishing_) return completeFinish(std::nullopt, "receive-error", false);
  value(turn_value::asrRelayCancelledReason, "receive-error");
  isCancelled_ = true;
  socket_.reset();
  disarmTimers();
}

void TavikASRRelayClient::noteRecognitionFailure(RecognitionFailure failure) {
  if (recognitionFailure_) return;
  // Kept with text streamed before it too: only the turn knows whether that text can be offered (a Quick Ask
  // asks nothing with words the service never confirmed). The journals name a failure only without text.
  if (currentTextOnQueue().empty()) {
    value(turn_value::recognitionFailure, failure.label());
    debugLog("asr relay failed before any text: " + failure.label() + " " + failure.detail);
  } else {
    debugLog("asr relay failed after unconfirmed text: " + failure.label() + " " + failure.detail);
  }
  recognitionFailure_ = std::move(failure);
}

}  // namespace tavik
