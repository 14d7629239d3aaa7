// The answers of the service's account endpoints: the e-mail sign-in (`CloudAuthUser`, `CloudAuthResponse`)
// and the account data fetches and bad-case report (`DictionaryResponse`, `HistoryResponse`,
// `BackCaseResponse`). `TavikCloudClient` names them as its nested types.
//
// Wire rules of wire_record.h: required keys must be present with their type, "provider" and "id" may be
// absent or null, unknown keys are ignored, and one list element that is not a valid record (the record rules
// of the history entry and dictionary term) makes the whole answer undecodable. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "core/dictionary_term.h"
#include "core/history_entry.h"
#include "platform/error.h"

namespace tavik {

struct CloudAuthUser {
  std::string id;
  std::string email;
  std::optional<std::string> provider;

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<CloudAuthUser> fromJSON(const json::Json& object);
};

struct CloudAuthResponse {
  CloudAuthUser user;
  std::string token;

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<CloudAuthResponse> fromJSON(const json::Json& object);
};

struct DictionaryResponse {
  std::vector<TavikDictionaryTerm> terms;

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<DictionaryResponse> fromJSON(const json::Json& object);
};

struct HistoryResponse {
  std::vector<TavikHistoryEntry> entries;

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<HistoryResponse> fromJSON(const json::Json& object);
};

struct BackCaseResponse {
  bool ok = false;
  std::optional<std::string> id;
  std::optional<std::string> error;  // why the service did not take the report ("ok" false)

  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<BackCaseResponse> fromJSON(const json::Json& object);
};

}  // namespace tavik
