// JSON conventions of the system's records and requests.
//
// Encoding: compact, keys in ascending order (nlohmann::json keeps objects in a std::map), every "/" escaped as
// "\/" as the platform's serialiser does, optionals left out by the caller. Decoding is strict: a wrong type reads
// as absent, and an integer read requires an integral number (3.0 is 3; 3.5 is absent).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::json {

using Json = nlohmann::json;

// Compact, sorted keys, "\/" escaping. Invalid UTF-8 in strings is replaced by U+FFFD, never thrown.
std::string encode(const Json& value);
// Pretty printed with sorted keys, two-space indent and " : " between key and value (the platform's form).
std::string encodePretty(const Json& value);
// The pieces of `encode` for writers that produce the text without building a Json first (a journal line per
// event): each appends exactly what `encode` writes for that value.
void appendEncodedString(std::string& out, std::string_view text);
void appendEncoded(std::string& out, const Json& value);
// What `encode` writes for `object` with the member `key` set to a value given as the text `encode` wrote for
// it: a large value encoded once (a dictionary's term list) goes into many documents without being built
// and written again for each. A member `key` that `object` holds is replaced.
std::string encodeWithMember(const Json& object, const std::string& key, std::string_view encodedValue);
// The deepest nesting of arrays and objects accepted from any text: every record the system reads is far
// shallower, and deeper input (hostile or corrupt) is refused before anything recurses over it.
inline constexpr int kMaxNestingDepth = 64;
bool nestingWithin(std::string_view text, int maxDepth);

// The one entry point for JSON text, trusted or not (answers, frames, files read back): nullopt when the text is
// not JSON or nests deeper than kMaxNestingDepth. Never throws.
std::optional<Json> parse(std::string_view text);
std::optional<Json> parseObject(std::string_view text);  // nullopt unless the top level is an object

// Strict typed reads of an object's member (nullopt when missing, null or of another type).
std::optional<std::string> getString(const Json& object, std::string_view key);
std::optional<bool> getBool(const Json& object, std::string_view key);
std::optional<double> getDouble(const Json& object, std::string_view key);
std::optional<int64_t> getInt(const Json& object, std::string_view key);
std::optional<Json> getObject(const Json& object, std::string_view key);
std::optional<Json> getArray(const Json& object, std::string_view key);
std::optional<std::vector<std::string>> getStringArray(const Json& object, std::string_view key);

// Typed conversions of a value itself (same strictness).
std::optional<std::string> asString(const Json& value);
std::optional<bool> asBool(const Json& value);
std::optional<double> asDouble(const Json& value);
std::optional<int64_t> asInt(const Json& value);

// Sets `key` only when the optional holds a value (the convention for optional record fields).
template <typename T>
void setIfPresent(Json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

}  // namespace tavik::json
