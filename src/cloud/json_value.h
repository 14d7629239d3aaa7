// One JSON value of any shape: the free-form parts of service requests and answers (the context, application,
// audio, mode and client metadata maps and the diff hint of a text task, the metadata of a recognition chunk,
// the debug trace of an answer).
//
// Every conversion (from parsed JSON, from and to dynamically typed values, to JSON) treats an array or
// object nested deeper than json::kMaxNestingDepth as null, so none recurses deeper than that on any
// thread's stack; `decode` goes through json::parse, which refuses such text outright.
// A value type: copying copies the whole tree. Numbers are doubles (there is no integer case), so integers
// beyond 2^53 lose precision. Encoding fails only for a number that is not finite; decoding never fails once
// a value has been read. Pure; any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "core/any_value.h"
#include "platform/error.h"

namespace tavik {

class JSONValue {
 public:
  using Object = std::map<std::string, JSONValue>;
  using Array = std::vector<JSONValue>;

  // The cases in their declaration order.
  enum class Case { string, number, boolean, object, array, null };

  JSONValue() = default;                                          // null
  JSONValue(std::nullptr_t) {}                                    // NOLINT: implicit by design
  JSONValue(std::string value) : storage_(std::move(value)) {}    // NOLINT
  JSONValue(const char* value) : storage_(std::string(value)) {}  // NOLINT
  JSONValue(double value) : storage_(value) {}                    // NOLINT
  template <std::integral T>
  requires(!std::same_as<T, bool>) JSONValue(T value) : storage_(static_cast<double>(value)) {}  // NOLINT
  JSONValue(bool value) : storage_(value) {}                                                     // NOLINT
  JSONValue(Object value) : storage_(std::move(value)) {}                                        // NOLINT
  JSONValue(Array value) : storage_(std::move(value)) {}                                         // NOLINT

  // Converts a dynamically typed value such as the payload builders produce; never fails. In this order:
  // nothing gives null; text a string; a Boolean a bool (recognised before any number); an integer or a
  // double a number; a list an array and a map an object, element by element; anything else (a rectangle, a
  // described value) a string holding its textual description.
  // (An empty `std::optional<AnyValue>` converts to the null AnyValue, so it gives null too.)
  static JSONValue fromAny(const AnyValue& value);
  // The reverse conversion: numbers come back as doubles, null as nothing.
  AnyValue anyValue() const;

  // A parsed JSON value, classified in the order null, bool, number, string, array, object; anything else is
  // null.
  static JSONValue fromJSON(const json::Json& value);
  // Fails (domain "TavikJSONValue") when a number anywhere in the tree is not finite.
  platform::Expected<json::Json> toJSON() const;

  // The compact text (keys sorted, "\/" escaping); fails for a number that is not finite.
  platform::Expected<std::string> encode() const;
  // Reads one JSON value; fails only when the text holds no JSON value at all.
  static platform::Expected<JSONValue> decode(std::string_view text);

  Case valueCase() const { return static_cast<Case>(storage_.index()); }
  bool isNull() const { return valueCase() == Case::null; }
  const std::string* stringValue() const { return std::get_if<std::string>(&storage_); }
  const double* numberValue() const { return std::get_if<double>(&storage_); }
  const bool* boolValue() const { return std::get_if<bool>(&storage_); }
  const Object* objectValue() const { return std::get_if<Object>(&storage_); }
  const Array* arrayValue() const { return std::get_if<Array>(&storage_); }

  bool operator==(const JSONValue&) const = default;

  // The recursive conversions (json_value.cpp); each turns an array or object nested deeper than
  // json::kMaxNestingDepth into null, so none recurses deeper than that.
  struct Conversions;

 private:
  std::variant<std::string, double, bool, Object, Array, std::monostate> storage_{std::monostate{}};
};

inline constexpr const char* kJSONValueErrorDomain = "TavikJSONValue";

// A dynamically typed map converted member by member (the payload builders' maps).
JSONValue::Object jsonValueObject(const AnyValue::Map& map);

}  // namespace tavik
