// One term of the personal dictionary: an item of the "terms" array of dictionary.json, the body of one term
// upload and an item of the term download.
//
// A plain value; its JSON form is the record form of record_json.h (`reason` left out when empty). Any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.h"
#include "platform/error.h"

namespace tavik {

struct TavikDictionaryTerm {
  std::string term;
  std::string source;  // who added it: "manual", "llm-edit-confirmed", …
  std::optional<std::string> reason;
  int64_t count = 0;
  int64_t createdAtMs = 0;
  int64_t updatedAtMs = 0;

  json::Json toJSON() const;
  static platform::Expected<TavikDictionaryTerm> fromJSON(const json::Json& object);

  bool operator==(const TavikDictionaryTerm&) const = default;
};

}  // namespace tavik
