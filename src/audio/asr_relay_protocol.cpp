#include "audio/asr_relay_protocol.h"

#include "base/json_within.h"
#include "base/service_text.h"
#include "base/text.h"
#include "context/web_url.h"

namespace tavik {

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// A host with an optional port, or a bracketed IPv6 literal: nothing that would end or change the authority.
bool isPlainAuthority(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    if (!(isUnreserved(c) || c == ':' || c == '[' || c == ']')) return false;
  }
  return true;
}

ASRCloudTextTiming parseTiming(const json::Json& object) {
  ASRCloudTextTiming timing;
  timing.serverTotalMs = json::getInt(object, "serverTotalMs");
  timing.serverPrepMs = json::getInt(object, "serverPrepMs");
  timing.upstreamWaitMs = json::getInt(object, "upstreamWaitMs");
  timing.upstreamReadMs = json::getInt(object, "upstreamReadMs");
  timing.postprocessMs = json::getInt(object, "postprocessMs");
  timing.modelRawResponseChars = json::getInt(object, "modelRawResponseChars");
  timing.finalTextChars = json::getInt(object, "finalTextChars");
  timing.routeTier = json::getString(object, "routeTier");
  timing.modelRoute = json::getString(object, "modelRoute");
  timing.model = json::getString(object, "model");
  timing.cleanupModelPreference = json::getString(object, "cleanupModelPreference");
  timing.semanticStructureRetry = json::getBool(object, "semanticStructureRetry");
  timing.modelRawResponseHasActualNewline = json::getBool(object, "modelRawResponseHasActualNewline");
  timing.modelRawResponseHasEscapedNewline = json::getBool(object, "modelRawResponseHasEscapedNewline");
  timing.finalTextHasNewline = json::getBool(object, "finalTextHasNewline");
  return timing;
}

ASRRelayReadyMessage parseReady(const json::Json& object) {
  ASRRelayReadyMessage ready;
  ready.finishTailSilenceMs = json::getInt(object, "finishTailSilenceMs");
  ready.finishTailSilenceMinMs = json::getInt(object, "finishTailSilenceMinMs");
  ready.finishCommitDelayMs = json::getInt(object, "finishCommitDelayMs");
  ready.finishWatermarkProtocol = json::getInt(object, "finishWatermarkProtocol");
  ready.vadSilenceDurationMs = json::getInt(object, "vadSilenceDurationMs");
  ready.vadTailSilenceMs = json::getInt(object, "vadTailSilenceMs");
  ready.finishTimeoutMs = json::getInt(object, "finishTimeoutMs");
  ready.doubaoNonstreamFinalHoldMs = json::getInt(object, "doubaoNonstreamFinalHoldMs");
  ready.asrTurnDetectionMode = json::getString(object, "asrTurnDetectionMode");
  ready.doubaoNonstreamFinalSource = json::getString(object, "doubaoNonstreamFinalSource");
  ready.doubaoNonstreamFinalAllowed = json::getBool(object, "doubaoNonstreamFinalAllowed");
  ready.doubaoNonstreamFinalEnabled = json::getBool(object, "doubaoNonstreamFinalEnabled");
  return ready;
}

ASRRelayTranscriptMessage parseTranscript(const std::string& type, const json::Json& object) {
  ASRRelayTranscriptMessage message;
  message.type = type;
  message.text = text::trim(json::getString(object, "text").value_or(""));
  const std::optional<std::string> rawText = json::getString(object, "rawText");
  message.rawText = text::trim(rawText.value_or(""));
  message.namesRawText = rawText.has_value();
  message.final = json::getBool(object, "final");
  message.isFinal = message.final.value_or(false) || type == "transcript.final" || type == "done";
  if (type != "done") return message;
  message.cloudTextApplied = json::getBool(object, "cloudTextApplied");
  message.cloudTextStatus = json::getString(object, "cloudTextStatus");
  if (auto timing = json::getObject(object, "cloudTextTiming"))
    message.cloudTextTiming = parseTiming(*timing);
  message.cloudTextDebugTrace = json::getObject(object, "cloudTextDebugTrace");
  message.finishAudioBytes = json::getInt(object, "finishAudioBytes");
  message.finishAudioChunks = json::getInt(object, "finishAudioChunks");
  message.receivedAudioBytes = json::getInt(object, "receivedAudioBytes");
  message.receivedAudioChunks = json::getInt(object, "receivedAudioChunks");
  message.forwardedAudioBytes = json::getInt(object, "forwardedAudioBytes");
  message.forwardedAudioChunks = json::getInt(object, "forwardedAudioChunks");
  message.watermarkSatisfied = json::getBool(object, "watermarkSatisfied");
  message.reason = json::getString(object, "reason");
  return message;
}

ASRRelayDiagnosticsMessage parseDiagnostics(const json::Json& object) {
  ASRRelayDiagnosticsMessage message;
  message.stage = json::getString(object, "stage").value_or("unknown");
  for (const auto& [key, value] : object.items()) {
    if (key == "type" || key == "stage") continue;
    if (value.is_number() || value.is_string() || value.is_boolean()) message.fields.emplace_back(key, value);
  }
  return message;
}

}  // namespace

std::string percentEncodeQueryComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 0x0F]);
    }
  }
  return encoded;
}

QueryItems asrRelayQueryItems(const ASRRelayOpeningParameters& parameters) {
  QueryItems items;
  if (parameters.serverVAD) items.emplace_back("turn_detection", "server_vad");
  if (!parameters.hotwords.empty()) {
    std::string joined;
    for (size_t i = 0; i < parameters.hotwords.size(); ++i) {
      if (i > 0) joined += '\n';
      joined += parameters.hotwords[i];
    }
    items.emplace_back("hotwords", std::move(joined));
  }
  items.emplace_back("hotword_id", parameters.hotwordID);
  for (const ASRContextItem& item : parameters.contextItems) {
    const auto textIt = item.find("text");
    if (textIt == item.end() || textIt->second.empty()) continue;
    const auto typeIt = item.find("type");
    const std::string type = typeIt == item.end() ? "context" : typeIt->second;
    items.emplace_back("asr_context", type + ": " + textIt->second);
  }
  if (parameters.doubaoNonstreamFinal)
    items.emplace_back("doubao_nonstream_final", *parameters.doubaoNonstreamFinal);
  if (parameters.llmCleanupModel) items.emplace_back("llm_cleanup_model", *parameters.llmCleanupModel);
  return items;
}

std::optional<ASRRelayOpeningRequest> makeASRRelayOpeningRequest(
    const ASRRelayOpeningParameters& parameters) {
  if (!isPlainAuthority(parameters.host) || (parameters.scheme != "wss" && parameters.scheme != "ws")) {
    return std::nullopt;
  }
  ASRRelayOpeningRequest request;
  request.queryItems = asrRelayQueryItems(parameters);
  request.url = parameters.scheme + "://" + parameters.host + kASRRelayPath;
  for (size_t i = 0; i < request.queryItems.size(); ++i) {
    const auto& [name, value] = request.queryItems[i];
    request.url += i == 0 ? '?' : '&';
    request.url += percentEncodeQueryComponent(name) + "=" + percentEncodeQueryComponent(value);
  }
  request.headers.emplace_back("Authorization", "Bearer " + parameters.token);
  return request;
}

std::optional<size_t> asrRelayOpeningHeadBytes(const ASRRelayOpeningRequest& request) {
  std::optional<platform::URL> url = platform::URL::parse(request.url);
  if (!url) return std::nullopt;
  platform::URLRequest task(std::move(*url), request.timeoutSeconds);
  for (const auto& [name, value] : request.headers) task.headers.set(name, value);
  return platform::requestHeadBytes(task, true);
}

std::optional<ASRRelayOpeningFit> fitASRRelayOpeningRequest(const ASRRelayOpeningParameters& parameters,
                                                            size_t maxHeadBytes) {
  ASRRelayOpeningFit fit;
  // Most dictionaries fit whole: the request as made, measured once.
  std::optional<ASRRelayOpeningRequest> whole = makeASRRelayOpeningRequest(parameters);
  if (!whole) return std::nullopt;
  // The request target alone (the URL after its authority) over the limit needs no measuring.
  const size_t authority = parameters.scheme.size() + 3 + parameters.host.size();
  std::optional<size_t> wholeBytes = whole->url.size() > maxHeadBytes + authority
                                         ? std::optional<size_t>(SIZE_MAX)
                                         : asrRelayOpeningHeadBytes(*whole);
  if (!wholeBytes) return std::nullopt;
  if (*wholeBytes <= maxHeadBytes) {
    fit.request = std::move(*whole);
    fit.headBytes = *wholeBytes;
    fit.hotwordsSent = parameters.hotwords.size();
    return fit;
  }
  ASRRelayOpeningParameters fitted = parameters;
  fitted.hotwords.clear();
  // The head without hot words; context items go from the last while even that is too long.
  for (;;) {
    std::optional<ASRRelayOpeningRequest> bare = makeASRRelayOpeningRequest(fitted);
    if (!bare) return std::nullopt;
    std::optional<size_t> bytes = asrRelayOpeningHeadBytes(*bare);
    if (!bytes) return std::nullopt;
    fit.request = std::move(*bare);
    fit.headBytes = *bytes;
    if (fit.headBytes <= maxHeadBytes || fitted.contextItems.empty()) break;
    fitted.contextItems.pop_back();
    ++fit.contextItemsLeftOut;
  }
  // The "hotwords" item adds its name, "=" and one separator to the query, and each word its encoding, with
  // an encoded line feed ("%0A") before every word but the first. Nothing else of the head changes.
  size_t bytes = fit.headBytes + std::char_traits<char>::length("hotwords=&");
  size_t taken = 0;
  for (const std::string& word : parameters.hotwords) {
    bytes += percentEncodeQueryComponent(word).size() + (taken > 0 ? 3 : 0);
    if (bytes > maxHeadBytes) break;
    ++taken;
  }
  if (taken > 0) {
    fitted.hotwords.assign(parameters.hotwords.begin(), parameters.hotwords.begin() + taken);
    std::optional<ASRRelayOpeningRequest> request = makeASRRelayOpeningRequest(fitted);
    std::optional<size_t> headBytes = request ? asrRelayOpeningHeadBytes(*request) : std::nullopt;
    if (!headBytes) return std::nullopt;
    fit.request = std::move(*request);
    fit.headBytes = *headBytes;
  }
  fit.hotwordsSent = taken;
  fit.hotwordsLeftOut = parameters.hotwords.size() - taken;
  return fit;
}

json::Json asrStartConfigMessage(const ASRContextItems& items, const InputContext& context) {
  json::Json list = json::Json::array();
  for (const ASRContextItem& item : items) {
    json::Json object = json::Json::object();
    for (const auto& [key, value] : item) object[key] = value;
    list.push_back(std::move(object));
  }
  return json::Json{{"type", "start.config"},
                    {"asrContextItems", std::move(list)},
                    {"asrApp", context.appName},
                    {"asrBundle", context.bundleIdentifier},
                    {"asrWindow", context.windowTitle},
                    {"asrScene", context.scene()},
                    {"asrBrowserHost", urlHost(context.browserURL)}};
}

std::string ASRInterpretPayload::encode(size_t maxBytes, size_t* termsLeftOut) const {
  if (termsLeftOut) *termsLeftOut = 0;
  if (!dictionaryTermsJSON) return json::encode(fields);
  return json::encodeWithArrayMemberWithin(fields, "dictionaryTerms", *dictionaryTermsJSON, maxBytes,
                                           termsLeftOut);
}

void to_json(json::Json& out, const ASRInterpretPayload& payload) {
  out = payload.fields;
  if (payload.dictionaryTermsJSON)
    out["dictionaryTerms"] = json::parse(*payload.dictionaryTermsJSON).value_or(json::Json::array());
}

std::string encodeASRFinishMessage(int64_t audioBytes, int64_t audioChunks,
                                   const std::optional<ASRInterpretPayload>& interpretPayload,
                                   size_t* termsLeftOut) {
  if (termsLeftOut) *termsLeftOut = 0;
  json::Json message{{"type", "finish"},
                     {"audioBytes", audioBytes},
                     {"audioChunks", audioChunks},
                     {"sampleRate", kASRRelaySampleRate}};
  if (!interpretPayload) return json::encode(message);
  // The payload gets what the message's other members leave of the relay's message limit.
  const size_t rest = json::encodeWithMember(message, "interpretPayload", "").size();
  const size_t limit = platform::ServiceLimits::maxRelayMessageBytes;
  return json::encodeWithMember(message, "interpretPayload",
                                interpretPayload->encode(limit > rest ? limit - rest : 0, termsLeftOut));
}

json::Json asrCancelMessage() {
  return json::Json{{"type", "cancel"}};
}

std::optional<ASRRelayServerMessage> parseASRRelayServerMessage(std::string_view frame) {
  // The JSON reader takes a NUL byte for the end of its input, so "{…}\0<anything>" would read as the object
  // alone; no well-formed frame holds one (inside a string it must be escaped).
  if (!text::isValidUTF8(frame) || frame.find('\0') != std::string_view::npos) return std::nullopt;
  const std::optional<json::Json> object = json::parseObjectFromService(frame);
  if (!object) return std::nullopt;
  const std::optional<std::string> type = json::getString(*object, "type");
  if (!type) return std::nullopt;
  if (*type == "ready") return parseReady(*object);
  if (*type == "done" || type->starts_with("transcript")) return parseTranscript(*type, *object);
  if (*type == "error") {
    return ASRRelayErrorMessage{json::getString(*object, "stage").value_or("unknown"),
                                json::getString(*object, "reason").value_or("")};
  }
  if (*type == "asr.diagnostics") return parseDiagnostics(*object);
  return std::nullopt;
}

}  // namespace tavik
