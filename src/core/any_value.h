// A dynamically typed value: what the system's field maps hold (diagnostics event fields, turn-metrics
// values, the free-form payloads of service requests).
//
// The kinds are those the journals and payload builders distinguish: nothing (an empty optional or a JSON
// null), Boolean, integer, double, text, rectangle, list, map from text to values, and "described": a value
// of any other kind, carried by its textual description (a date, an identifier object), which is how it is
// written. Every integral C++ type converts to an integer (an unsigned value beyond the signed 64-bit range
// becomes described by its decimal text); float widens to double. A plain value: copying copies the whole
// tree. Any thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"

namespace tavik {

class AnyValue {
 public:
  // A rectangle in the platform's coordinates (origin and size, as stored).
  struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
  };
  // A value with no kind of its own here, known only by its textual description.
  struct Described {
    std::string text;
    bool operator==(const Described&) const = default;
  };
  using List = std::vector<AnyValue>;
  using Map = std::map<std::string, AnyValue>;

  enum class Kind { null, boolean, integer, number, text, rect, list, map, described };

  AnyValue() = default;
  AnyValue(std::nullptr_t) {}                // NOLINT: implicit by design
  AnyValue(bool value) : storage_(value) {}  // NOLINT
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) AnyValue(T value) {  // NOLINT
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
      if (value > static_cast<T>(std::numeric_limits<int64_t>::max())) {
        storage_ = Described{std::to_string(value)};
        return;
      }
    }
    storage_ = static_cast<int64_t>(value);
  }
  AnyValue(double value) : storage_(value) {}                         // NOLINT
  AnyValue(float value) : storage_(static_cast<double>(value)) {}     // NOLINT
  AnyValue(const char* value) : storage_(std::string(value)) {}       // NOLINT
  AnyValue(std::string value) : storage_(std::move(value)) {}         // NOLINT
  AnyValue(std::string_view value) : storage_(std::string(value)) {}  // NOLINT
  AnyValue(Rect value) : storage_(value) {}                           // NOLINT
  AnyValue(List value) : storage_(std::move(value)) {}                // NOLINT
  AnyValue(Map value) : storage_(std::move(value)) {}                 // NOLINT
  AnyValue(Described value) : storage_(std::move(value)) {}           // NOLINT
  template <typename T>
  AnyValue(const std::optional<T>& value) {  // NOLINT: an empty optional is nothing
    if (value) *this = AnyValue(*value);
  }

  // A parsed JSON value: objects become maps, arrays lists, integral numbers integers, other numbers doubles.
  // An array or object nested deeper than json::kMaxNestingDepth becomes nothing (here and in `toJSON`), so
  // the conversions never recurse deeper than that.
  static AnyValue fromJSON(const json::Json& value);

  Kind kind() const { return static_cast<Kind>(storage_.index()); }
  bool isNull() const { return kind() == Kind::null; }
  // The payload when the value is of that kind, else nullptr.
  const bool* boolValue() const { return std::get_if<bool>(&storage_); }
  const int64_t* integerValue() const { return std::get_if<int64_t>(&storage_); }
  const double* doubleValue() const { return std::get_if<double>(&storage_); }
  const std::string* textValue() const { return std::get_if<std::string>(&storage_); }
  const Rect* rectValue() const { return std::get_if<Rect>(&storage_); }
  const List* listValue() const { return std::get_if<List>(&storage_); }
  const Map* mapValue() const { return std::get_if<Map>(&storage_); }
  const Described* describedValue() const { return std::get_if<Described>(&storage_); }

  // The default textual form: a text as it is, numbers in decimal, "true"/"false", "nil" for nothing, a
  // rectangle as "(x, y, width, height)", lists and maps bracketed.
  std::string description() const;
  // The JSON form without any cutting or redaction: a rectangle as its diagnostic text
  // (`diagnosticRectText`), a described value as its text, a double that is not finite as its textual form
  // (JSON has no form for it).
  json::Json toJSON() const;

  bool operator==(const AnyValue&) const = default;

 private:
  std::variant<std::monostate, bool, int64_t, double, std::string, Rect, List, Map, Described> storage_;
};

using DiagnosticValues = AnyValue::Map;

// `AnyValue(map).toJSON()` without copying the map first.
json::Json anyValueMapToJSON(const AnyValue::Map& map);
// `json::encode(anyValueMapToJSON(map))`, written straight from the map (a journal line per event).
std::string anyValueMapToJSONText(const AnyValue::Map& map);
// Appends the text of `value` as it stands at nesting `depth` of a record (the record's own fields are 2), so
// a record written field by field cuts an over-deep value where the whole record's text would.
void appendAnyValueJSONText(std::string& out, const AnyValue& value, int depth);

// "x,y,widthxheight": each truncated toward zero to an integer, the width and height as non-negative extents
// (10.7, 20.2, 300.9 by 40.5 gives "10,20,300x40"). A coordinate without an integer form (not finite, or
// beyond 64 bits) is written as its textual form instead, so the rest of the rectangle still reads.
std::string diagnosticRectText(const AnyValue::Rect& rect);

// The shortest decimal text that reads back as the same double ("0.1", "3.0", "inf", "nan").
std::string doubleDescription(double value);

// A finite double as the platform's JSON writer writes it: an integral value within 2^53 as an integer (3,
// not 3.0), anything else as a number.
json::Json jsonNumber(double value);

}  // namespace tavik
