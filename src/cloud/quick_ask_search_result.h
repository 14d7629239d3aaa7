// `QuickAskSearchResult`: one web source of a Quick Ask answer, as the service reports it under the JSON keys
// "title", "url", "source" (the site or publisher) and "age" (how old the item is, as the search says). Every
// field is optional. The cloud client decodes it with the answer (`TavikCloudClient::QuickAskSearchResult` is
// this type); the Quick Ask panel only reads it. A plain value; any thread.
#pragma once

#include <optional>
#include <string>

#include "base/json.h"
#include "platform/error.h"

namespace tavik {

struct QuickAskSearchResult {
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::optional<std::string> source;
  std::optional<std::string> age;

  // The wire form (text_task.cpp): absent members left out; a member of another JSON type fails the read.
  platform::Expected<json::Json> toJSON() const;
  static platform::Expected<QuickAskSearchResult> fromJSON(const json::Json& object);
  bool operator==(const QuickAskSearchResult&) const = default;
};

}  // namespace tavik
