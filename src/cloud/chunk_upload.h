// The body and the answer of one recognition chunk upload ("/api/v1/voice/chunk"), sent by
// `TavikCloudClient::recognizeChunk` (cloud_client.h) for the chunked, non-streaming recognition pipeline.
//
// `ChunkedASRRequest`: every key always written and required on reading. `ChunkedASRResponse`: "text" is
// required, the rest optional; "upstreamStatusCode" is a text, not a number. Wire rules of wire_record.h.
// Plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "cloud/json_value.h"
#include "platform/error.h"

namespace tavik {

struct ChunkedASRRequest {
  std::string audioBase64;  // the chunk as a WAV file, standard base64 without line breaks
  int64_t sampleRate = 16000;
  int64_t chunkIndex = 0;
  int64_t mainStartMs = 0;
  int64_t mainEndMs = 0;
  int64_t sentStartMs = 0;  // includes the overlap before the main part
  int64_t sentEndMs = 0;
  int64_t overlapMs = 0;
  std::vector<std::string> dictionaryTerms;
  std::vector<std::string> hotwordIDs;
  JSONValue::Object context;
  JSONValue::Object clientMetadata;

  // Fails when a number inside `context` or `clientMetadata` is not finite.
  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<ChunkedASRRequest> fromJSON(const json::Json& object);
};

struct ChunkedASRResponse {
  std::string text;
  std::optional<std::string> source;
  std::optional<std::string> provider;
  std::optional<int64_t> chunkIndex;
  std::optional<int64_t> mainStartMs;
  std::optional<int64_t> mainEndMs;
  std::optional<int64_t> sentStartMs;
  std::optional<int64_t> sentEndMs;
  std::optional<std::string> reason;
  std::optional<std::string> stage;
  std::optional<int64_t> dictionaryTermCount;
  std::optional<std::string> hotwordMode;
  std::optional<std::string> upstreamStatusCode;
  std::optional<std::string> upstreamMessage;
  std::optional<std::string> upstreamLogID;
  std::optional<int64_t> submitMs;
  std::optional<int64_t> queryMs;
  std::optional<int64_t> recognizeMs;
  std::optional<int64_t> totalMs;

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<ChunkedASRResponse> fromJSON(const json::Json& object);
  bool operator==(const ChunkedASRResponse&) const = default;
};

}  // namespace tavik
