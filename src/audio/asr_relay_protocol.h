// The client side of the live-voice relay's wire format: the opening request, the three client messages and
// the parsing of every server message. The connection itself (sending, receiving, ready, finish) is the relay
// client's.
//
// Opening: "wss://<service host>/api/v1/voice/live" with the query items, in this order, `turn_detection`
// ("server_vad", only with the server-VAD switch), `hotwords` (the cleaned hot words joined with "\n", only
// when there are any), `hotword_id` (always), one `asr_context` per context item with text ("<type>: <text>",
// the type "context" when the item has none), `doubao_nonstream_final` and `llm_cleanup_model` (only for the
// primary account); the header "Authorization: Bearer <token>"; a 15 s request timeout. Names and values are
// percent-encoded as query components: everything but ASCII letters, digits and "-._~" becomes %XX of its
// UTF-8 bytes, so a "+" or "&" inside a hot word can never be read back as a blank or a separator.
//
// Server messages are JSON objects with a "type" string, in text frames or as UTF-8 bytes in binary frames.
// A frame that is not UTF-8, holds a NUL byte, is not a JSON object, or has a missing or unlisted type is no
// message (nullopt). A field of the wrong JSON type reads as absent, never rejecting the message; an integer
// field needs an integral value. Texts are trimmed of white space and line ends.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "audio/asr_context_item.h"
#include "base/json.h"
#include "context/input_context.h"
#include "platform/net/service_limits.h"

namespace tavik {

// The "cloudTextStatus" the client gives a "done" whose service text came back blank for the words heard: the
// service's text task gave no text of them.
inline constexpr const char* kRelayCloudTextEmpty = "empty";

inline constexpr const char* kASRRelayPath = "/api/v1/voice/live";
// The service's hot-word table every connection names (configuration of ours, fixed).
inline constexpr const char* kASRHotwordTableID = "516F5FFF-3642-4B02-BD67-677762E99A39";
inline constexpr double kASRRelayRequestTimeoutSeconds = 15;
inline constexpr int kASRRelaySampleRate = 16000;

using QueryItems = std::vector<std::pair<std::string, std::string>>;

struct ASRRelayOpeningParameters {
  std::string scheme = "wss";  // "ws" only for a stand-in on loopback
  std::string host;            // the service host, with ":port" when it has one
  bool serverVAD = false;
  std::vector<std::string> hotwords;  // already cleaned (at most 300)
  std::string hotwordID = kASRHotwordTableID;
  ASRContextItems contextItems;
  std::optional<std::string> doubaoNonstreamFinal;  // "0" for the primary account
  std::optional<std::string> llmCleanupModel;       // the cleanup model's raw value for the primary account
  std::string token;
};

struct ASRRelayOpeningRequest {
  std::string url;
  QueryItems queryItems;  // as sent, before encoding
  std::vector<std::pair<std::string, std::string>> headers;
  double timeoutSeconds = kASRRelayRequestTimeoutSeconds;
};

std::string percentEncodeQueryComponent(std::string_view text);
QueryItems asrRelayQueryItems(const ASRRelayOpeningParameters& parameters);
// nullopt when the host is empty or not a plain authority (the caller logs "asr relay invalid url").
std::optional<ASRRelayOpeningRequest> makeASRRelayOpeningRequest(const ASRRelayOpeningParameters& parameters);
// The bytes of the head the opening request goes out with (platform::requestHeadBytes of the WebSocket
// task); nullopt when its URL does not parse.
std::optional<size_t> asrRelayOpeningHeadBytes(const ASRRelayOpeningRequest& request);

// The opening request fitted within the service's head limit. The hot words go in the query, so a dictionary
// of a few hundred terms would make a head the service refuses (431) and every turn would go unrecognised:
// the hot words are taken in their order (the most recently updated first) while the whole head, URL and
// fields, stays within `maxHeadBytes`; the rest are left out. Should the head not fit without any hot word
// (context items near their caps in a script that encodes long), context items are left out from the last.
struct ASRRelayOpeningFit {
  ASRRelayOpeningRequest request;
  size_t headBytes = 0;
  size_t hotwordsSent = 0;
  size_t hotwordsLeftOut = 0;
  size_t contextItemsLeftOut = 0;
};
// nullopt as `makeASRRelayOpeningRequest`.
std::optional<ASRRelayOpeningFit> fitASRRelayOpeningRequest(
    const ASRRelayOpeningParameters& parameters, size_t maxHeadBytes = platform::ServiceLimits::maxHeadBytes);

// --- Client messages (serialise with json::encode, one text frame each) ---

// The items and what the turn's input context says of the focused field: application, bundle, window, scene,
// and the browser tab's host ("" when the URL is empty, does not parse or has no host).
json::Json asrStartConfigMessage(const ASRContextItems& items, const InputContext& context);
// The text task a finish asks the service for ("interpretPayload"): its members, and the dictionary's terms
// as the ready JSON text of their array, sent as "dictionaryTerms". The text is made once per content of the
// dictionary and shared, so a turn neither copies nor writes the list again, however long it is.
struct ASRInterpretPayload {
  json::Json fields = json::Json::object();
  std::shared_ptr<const std::string> dictionaryTermsJSON;  // none: no "dictionaryTerms" member
  // The payload as json::encode writes the whole of it, held to `maxBytes`: beyond it the terms keep the
  // leading ones (the most recently updated) that fit, and `termsLeftOut` gets how many were left out.
  std::string encode(size_t maxBytes = SIZE_MAX, size_t* termsLeftOut = nullptr) const;
};
// The payload as one JSON value (the terms read back from their text): for whoever inspects it.
void to_json(json::Json& out, const ASRInterpretPayload& payload);
// The finish message's text (what json::encode writes for it); "interpretPayload" only when the turn asked
// for cleaned text. Held to the relay's message limit (`ServiceLimits::maxRelayMessageBytes`): a dictionary
// too large for it sends the terms that fit, and `termsLeftOut` gets how many it left out.
std::string encodeASRFinishMessage(int64_t audioBytes, int64_t audioChunks,
                                   const std::optional<ASRInterpretPayload>& interpretPayload,
                                   size_t* termsLeftOut = nullptr);
json::Json asrCancelMessage();

// --- Server messages ---

struct ASRRelayReadyMessage {
  std::optional<int64_t> finishTailSilenceMs;
  std::optional<int64_t> finishTailSilenceMinMs;
  std::optional<int64_t> finishCommitDelayMs;
  std::optional<int64_t> finishWatermarkProtocol;
  std::optional<int64_t> vadSilenceDurationMs;
  std::optional<int64_t> vadTailSilenceMs;
  std::optional<int64_t> finishTimeoutMs;
  std::optional<int64_t> doubaoNonstreamFinalHoldMs;
  std::optional<std::string> asrTurnDetectionMode;
  std::optional<std::string> doubaoNonstreamFinalSource;
  std::optional<bool> doubaoNonstreamFinalAllowed;
  std::optional<bool> doubaoNonstreamFinalEnabled;
};

struct ASRCloudTextTiming {
  std::optional<int64_t> serverTotalMs;
  std::optional<int64_t> serverPrepMs;
  std::optional<int64_t> upstreamWaitMs;
  std::optional<int64_t> upstreamReadMs;
  std::optional<int64_t> postprocessMs;
  std::optional<int64_t> modelRawResponseChars;
  std::optional<int64_t> finalTextChars;
  std::optional<std::string> routeTier;
  std::optional<std::string> modelRoute;
  std::optional<std::string> model;
  std::optional<std::string> cleanupModelPreference;
  std::optional<bool> semanticStructureRetry;
  std::optional<bool> modelRawResponseHasActualNewline;
  std::optional<bool> modelRawResponseHasEscapedNewline;
  std::optional<bool> finalTextHasNewline;
};

// A message whose type begins with "transcript", or "done".
struct ASRRelayTranscriptMessage {
  std::string type;
  std::string text;           // trimmed; "" when missing
  std::string rawText;        // trimmed; "" when missing
  bool namesRawText = false;  // "rawText" is there (a string), even an empty one
  std::optional<bool> final;
  bool isFinal = false;  // "final" is true, or the type is "transcript.final" or "done"

  // Read only from "done".
  std::optional<bool> cloudTextApplied;
  std::optional<std::string> cloudTextStatus;
  std::optional<ASRCloudTextTiming> cloudTextTiming;
  std::optional<json::Json> cloudTextDebugTrace;  // an object
  std::optional<int64_t> finishAudioBytes;
  std::optional<int64_t> finishAudioChunks;
  std::optional<int64_t> receivedAudioBytes;
  std::optional<int64_t> receivedAudioChunks;
  std::optional<int64_t> forwardedAudioBytes;
  std::optional<int64_t> forwardedAudioChunks;
  std::optional<bool> watermarkSatisfied;
  std::optional<std::string> reason;

  bool isDone() const { return type == "done"; }
};

struct ASRRelayErrorMessage {
  std::string stage = "unknown";
  std::string reason;
};

struct ASRRelayDiagnosticsMessage {
  std::string stage = "unknown";
  // Every other field (not "type", not "stage") whose value is a number, a string or a boolean, in key order.
  std::vector<std::pair<std::string, json::Json>> fields;
};

using ASRRelayServerMessage = std::variant<ASRRelayReadyMessage, ASRRelayTranscriptMessage,
                                           ASRRelayErrorMessage, ASRRelayDiagnosticsMessage>;

// One received frame's text (or a binary frame's bytes); nullopt when it is no message (see above).
std::optional<ASRRelayServerMessage> parseASRRelayServerMessage(std::string_view frame);

}  // namespace tavik
