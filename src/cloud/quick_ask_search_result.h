// `QuickAskSearchResult`: one web source of a Quick Ask answer, as the service reports it under the JSON keys
// "title", "url", "source" (the site or publisher) and "age" (how old the item is, as the search says). Every
// field is optional. The cloud client decodes it with the answer (`TavikCloudClient::QuickAskSearchResult` is
// this type); the Quick Ask panel only reads it. A plain value; any thread.
#pragma once

#include <optional>
#include <string>

namespace tavik {

struct QuickAskSearchResult {
  std::optional<std::string> title;
  std::optional<std::string> url;
  std::optional<std::string> source;
  std::optional<std::string> age;

  bool operator==(const QuickAskSearchResult&) const = default;
};

}  // namespace tavik
