#include "core/any_value.h"

#include <charconv>
#include <cmath>

namespace tavik {
namespace {

// A coordinate truncated toward zero, or its textual form when it has no 64-bit integer form.
std::string truncatedCoordinate(double value) {
  if (!std::isfinite(value) || value <= -9223372036854775808.0 || value >= 9223372036854775808.0) {
    return doubleDescription(value);
  }
  return std::to_string(static_cast<int64_t>(std::trunc(value)));
}

std::string quotedDescription(const AnyValue& value) {
  if (const std::string* text = value.textValue()) return "\"" + *text + "\"";
  return value.description();
}

// The conversions walk value trees recursively. `depth` is the nesting of the value when it is a list or a
// map (1 at the top); one deeper than json::kMaxNestingDepth becomes null, so no thread's stack ever holds
// more frames than that, whatever built the tree (json::parse already refuses deeper text).
AnyValue anyValueFromJSON(const json::Json& value, int depth) {
  if (value.is_boolean()) return AnyValue(value.get<bool>());
  if (value.is_number_unsigned()) {
    const uint64_t number = value.get<uint64_t>();
    if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return AnyValue(number);
    return AnyValue(static_cast<double>(number));
  }
  if (value.is_number_integer()) return AnyValue(value.get<int64_t>());
  if (value.is_number_float()) return AnyValue(value.get<double>());
  if (value.is_string()) return AnyValue(value.get<std::string>());
  if (depth > json::kMaxNestingDepth) return AnyValue();
  if (value.is_array()) {
    AnyValue::List list;
    list.reserve(value.size());
    for (const auto& item : value) list.push_back(anyValueFromJSON(item, depth + 1));
    return AnyValue(std::move(list));
  }
  if (value.is_object()) {
    AnyValue::Map map;
    for (const auto& [key, item] : value.items())
      map.emplace_hint(map.end(), key, anyValueFromJSON(item, depth + 1));
    return AnyValue(std::move(map));
  }
  return AnyValue();
}

json::Json anyValueToJSON(const AnyValue& value, int depth);

json::Json mapToJSON(const AnyValue::Map& map, int depth) {
  json::Json object = json::Json::object();
  auto& members = object.get_ref<json::Json::object_t&>();
  for (const auto& [key, item] : map)
    members.emplace_hint(members.end(), key, anyValueToJSON(item, depth + 1));
  return object;
}

json::Json anyValueToJSON(const AnyValue& value, int depth) {
  switch (value.kind()) {
    case AnyValue::Kind::null:
      return json::Json(nullptr);
    case AnyValue::Kind::boolean:
      return json::Json(*value.boolValue());
    case AnyValue::Kind::integer:
      return json::Json(*value.integerValue());
    case AnyValue::Kind::number:
      if (!std::isfinite(*value.doubleValue())) return json::Json(doubleDescription(*value.doubleValue()));
      return jsonNumber(*value.doubleValue());
    case AnyValue::Kind::text:
      return json::Json(*value.textValue());
    case AnyValue::Kind::rect:
      return json::Json(diagnosticRectText(*value.rectValue()));
    case AnyValue::Kind::list: {
      if (depth > json::kMaxNestingDepth) return json::Json(nullptr);
      json::Json array = json::Json::array();
      array.get_ref<json::Json::array_t&>().reserve(value.listValue()->size());
      for (const AnyValue& item : *value.listValue()) array.push_back(anyValueToJSON(item, depth + 1));
      return array;
    }
    case AnyValue::Kind::map:
      if (depth > json::kMaxNestingDepth) return json::Json(nullptr);
      return mapToJSON(*value.mapValue(), depth);
    case AnyValue::Kind::described:
      return json::Json(value.describedValue()->text);
  }
  return json::Json(nullptr);
}

// What `json::encode(anyValueToJSON(value, depth))` writes, appended to `out`.
void appendJSONText(std::string& out, const AnyValue& value, int depth);

void appendMapJSONText(std::string& out, const AnyValue::Map& map, int depth) {
  out += '{';
  bool first = true;
  for (const auto& [key, item] : map) {
    if (!first) out += ',';
    first = false;
    json::appendEncodedString(out, key);
    out += ':';
    appendJSONText(out, item, depth + 1);
  }
  out += '}';
}

void appendJSONText(std::string& out, const AnyValue& value, int depth) {
  switch (value.kind()) {
    case AnyValue::Kind::null:
      out += "null";
      return;
    case AnyValue::Kind::boolean:
      out += *value.boolValue() ? "true" : "false";
      return;
    case AnyValue::Kind::integer: {
      char buffer[24];
      const auto written = std::to_chars(buffer, buffer + sizeof buffer, *value.integerValue());
      out.append(buffer, written.ptr);
      return;
    }
    case AnyValue::Kind::number:
      if (!std::isfinite(*value.doubleValue())) {
        json::appendEncodedString(out, doubleDescription(*value.doubleValue()));
      } else {
        json::appendEncoded(out, jsonNumber(*value.doubleValue()));
      }
      return;
    case AnyValue::Kind::text:
      json::appendEncodedString(out, *value.textValue());
      return;
    case AnyValue::Kind::rect:
      json::appendEncodedString(out, diagnosticRectText(*value.rectValue()));
      return;
    case AnyValue::Kind::list: {
      if (depth > json::kMaxNestingDepth) {
        out += "null";
        return;
      }
      out += '[';
      bool first = true;
      for (const AnyValue& item : *value.listValue()) {
        if (!first) out += ',';
        first = false;
        appendJSONText(out, item, depth + 1);
      }
      out += ']';
      return;
    }
    case AnyValue::Kind::map:
      if (depth > json::kMaxNestingDepth) {
        out += "null";
        return;
      }
      appendMapJSONText(out, *value.mapValue(), depth);
      return;
    case AnyValue::Kind::described:
      json::appendEncodedString(out, value.describedValue()->text);
      return;
  }
  out += "null";
}

}  // namespace

std::string anyValueMapToJSONText(const AnyValue::Map& map) {
  std::string out;
  out.reserve(256);
  appendMapJSONText(out, map, 1);
  return out;
}

void appendAnyValueJSONText(std::string& out, const AnyValue& value, int depth) {
  appendJSONText(out, value, depth);
}

std::string doubleDescription(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return std::to_string(value);
  std::string text(buffer, end);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

json::Json jsonNumber(double value) {
  constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53: every integer below is exact
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) <= kExactIntegerLimit &&
      !(value == 0 && std::signbit(value))) {
    return json::Json(static_cast<int64_t>(value));
  }
  return json::Json(value);
}

std::string diagnosticRectText(const AnyValue::Rect& rect) {
  return truncatedCoordinate(rect.x) + "," + truncatedCoordinate(rect.y) + "," +
         truncatedCoordinate(std::fabs(rect.width)) + "x" + truncatedCoordinate(std::fabs(rect.height));
}

AnyValue AnyValue::fromJSON(const json::Json& value) {
  return anyValueFromJSON(value, 1);
}

std::string AnyValue::description() const {
  switch (kind()) {
    case Kind::null:
      return "nil";
    case Kind::boolean:
      return *boolValue() ? "true" : "false";
    case Kind::integer:
      return std::to_string(*integerValue());
    case Kind::number:
      return doubleDescription(*doubleValue());
    case Kind::text:
      return *textValue();
    case Kind::rect: {
      const Rect& rect = *rectValue();
      return "(" + doubleDescription(rect.x) + ", " + doubleDescription(rect.y) + ", " +
             doubleDescription(rect.width) + ", " + doubleDescription(rect.height) + ")";
    }
    case Kind::list: {
      std::string text = "[";
      for (const AnyValue& item : *listValue()) {
        if (text.size() > 1) text += ", ";
        text += quotedDescription(item);
      }
      return text + "]";
    }
    case Kind::map: {
      if (mapValue()->empty()) return "[:]";
      std::string text = "[";
      for (const auto& [key, item] : *mapValue()) {
        if (text.size() > 1) text += ", ";
        text += "\"" + key + "\": " + quotedDescription(item);
      }
      return text + "]";
    }
    case Kind::described:
      return describedValue()->text;
  }
  return std::string();
}

json::Json AnyValue::toJSON() const {
  return anyValueToJSON(*this, 1);
}

json::Json anyValueMapToJSON(const AnyValue::Map& map) {
  return mapToJSON(map, 1);
}

}  // namespace tavik
