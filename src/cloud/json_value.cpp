#include "cloud/json_value.h"

#include <cmath>

namespace tavik {

// The conversions walk value trees recursively. `depth` is the nesting of the value when it is an array or
// an object (1 at the top); one deeper than json::kMaxNestingDepth becomes null, so no thread's stack ever
// holds more frames than that, whatever built the tree (json::parse already refuses deeper text).
struct JSONValue::Conversions {
  static JSONValue fromAny(const AnyValue& value, int depth) {
    switch (value.kind()) {
      case AnyValue::Kind::null:
        return JSONValue();
      case AnyValue::Kind::text:
        return JSONValue(*value.textValue());
      case AnyValue::Kind::boolean:
        return JSONValue(*value.boolValue());
      case AnyValue::Kind::integer:
        return JSONValue(static_cast<double>(*value.integerValue()));
      case AnyValue::Kind::number:
        return JSONValue(*value.doubleValue());
      case AnyValue::Kind::list: {
        if (depth > json::kMaxNestingDepth) return JSONValue();
        Array array;
        array.reserve(value.listValue()->size());
        for (const AnyValue& item : *value.listValue()) array.push_back(fromAny(item, depth + 1));
        return JSONValue(std::move(array));
      }
      case AnyValue::Kind::map:
        if (depth > json::kMaxNestingDepth) return JSONValue();
        return JSONValue(objectFromMap(*value.mapValue(), depth));
      case AnyValue::Kind::rect:
      case AnyValue::Kind::described:
        break;
    }
    return JSONValue(value.description());
  }

  static Object objectFromMap(const AnyValue::Map& map, int depth) {
    Object object;
    for (const auto& [key, item] : map) object.emplace_hint(object.end(), key, fromAny(item, depth + 1));
    return object;
  }

  static AnyValue anyValue(const JSONValue& value, int depth) {
    switch (value.valueCase()) {
      case Case::string:
        return AnyValue(*value.stringValue());
      case Case::number:
        return AnyValue(*value.numberValue());
      case Case::boolean:
        return AnyValue(*value.boolValue());
      case Case::object: {
        if (depth > json::kMaxNestingDepth) return AnyValue();
        AnyValue::Map map;
        for (const auto& [key, item] : *value.objectValue()) {
          map.emplace_hint(map.end(), key, anyValue(item, depth + 1));
        }
        return AnyValue(std::move(map));
      }
      case Case::array: {
        if (depth > json::kMaxNestingDepth) return AnyValue();
        AnyValue::List list;
        list.reserve(value.arrayValue()->size());
        for (const JSONValue& item : *value.arrayValue()) list.push_back(anyValue(item, depth + 1));
        return AnyValue(std::move(list));
      }
      case Case::null:
        break;
    }
    return AnyValue();
  }

  static JSONValue fromJSON(const json::Json& value, int depth) {
    if (value.is_null()) return JSONValue();
    if (value.is_boolean()) return JSONValue(value.get<bool>());
    if (value.is_number()) return JSONValue(value.get<double>());
    if (value.is_string()) return JSONValue(value.get<std::string>());
    if (depth > json::kMaxNestingDepth) return JSONValue();
    if (value.is_array()) {
      Array array;
      array.reserve(value.size());
      for (const auto& item : value) array.push_back(fromJSON(item, depth + 1));
      return JSONValue(std::move(array));
    }
    if (value.is_object()) {
      Object object;
      for (const auto& [key, item] : value.items())
        object.emplace_hint(object.end(), key, fromJSON(item, depth + 1));
      return JSONValue(std::move(object));
    }
    return JSONValue();
  }

  static platform::Expected<json::Json> toJSON(const JSONValue& value, int depth) {
    switch (value.valueCase()) {
      case Case::string:
        return json::Json(*value.stringValue());
      case Case::number:
        if (!std::isfinite(*value.numberValue())) {
          return platform::Error{kJSONValueErrorDomain, 1, "a number that is not finite has no JSON form"};
        }
        return jsonNumber(*value.numberValue());
      case Case::boolean:
        return json::Json(*value.boolValue());
      case Case::object: {
        if (depth > json::kMaxNestingDepth) return json::Json(nullptr);
        json::Json object = json::Json::object();
        for (const auto& [key, item] : *value.objectValue()) {
          auto encoded = toJSON(item, depth + 1);
          if (!encoded) return encoded.error();
          object[key] = std::move(*encoded);
        }
        return object;
      }
      case Case::array: {
        if (depth > json::kMaxNestingDepth) return json::Json(nullptr);
        json::Json array = json::Json::array();
        for (const JSONValue& item : *value.arrayValue()) {
          auto encoded = toJSON(item, depth + 1);
          if (!encoded) return encoded.error();
          array.push_back(std::move(*encoded));
        }
        return array;
      }
      case Case::null:
        break;
    }
    return json::Json(nullptr);
  }
};

JSONValue JSONValue::fromAny(const AnyValue& value) {
  return Conversions::fromAny(value, 1);
}

JSONValue::Object jsonValueObject(const AnyValue::Map& map) {
  return JSONValue::Conversions::objectFromMap(map, 1);
}

AnyValue JSONValue::anyValue() const {
  return Conversions::anyValue(*this, 1);
}

JSONValue JSONValue::fromJSON(const json::Json& value) {
  return Conversions::fromJSON(value, 1);
}

platform::Expected<json::Json> JSONValue::toJSON() const {
  return Conversions::toJSON(*this, 1);
}

platform::Expected<std::string> JSONValue::encode() const {
  auto value = toJSON();
  if (!value) return value.error();
  return json::encode(*value);
}

platform::Expected<JSONValue> JSONValue::decode(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return platform::Error{kJSONValueErrorDomain, 2, "the text holds no JSON value"};
  return fromJSON(*value);
}

}  // namespace tavik
