#include "cloud/json_value.h"

#include <cmath>

namespace tavik {

JSONValue JSONValue::fromAny(const AnyValue& value) {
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
      Array array;
      array.reserve(value.listValue()->size());
      for (const AnyValue& item : *value.listValue()) array.push_back(fromAny(item));
      return JSONValue(std::move(array));
    }
    case AnyValue::Kind::map:
      return JSONValue(jsonValueObject(*value.mapValue()));
    case AnyValue::Kind::rect:
    case AnyValue::Kind::described:
      break;
  }
  return JSONValue(value.description());
}

JSONValue::Object jsonValueObject(const AnyValue::Map& map) {
  JSONValue::Object object;
  for (const auto& [key, item] : map) object.emplace(key, JSONValue::fromAny(item));
  return object;
}

AnyValue JSONValue::anyValue() const {
  switch (valueCase()) {
    case Case::string:
      return AnyValue(*stringValue());
    case Case::number:
      return AnyValue(*numberValue());
    case Case::boolean:
      return AnyValue(*boolValue());
    case Case::object: {
      AnyValue::Map map;
      for (const auto& [key, item] : *objectValue()) map.emplace(key, item.anyValue());
      return AnyValue(std::move(map));
    }
    case Case::array: {
      AnyValue::List list;
      list.reserve(arrayValue()->size());
      for (const JSONValue& item : *arrayValue()) list.push_back(item.anyValue());
      return AnyValue(std::move(list));
    }
    case Case::null:
      break;
  }
  return AnyValue();
}

JSONValue JSONValue::fromJSON(const json::Json& value) {
  if (value.is_null()) return JSONValue();
  if (value.is_boolean()) return JSONValue(value.get<bool>());
  if (value.is_number()) return JSONValue(value.get<double>());
  if (value.is_string()) return JSONValue(value.get<std::string>());
  if (value.is_array()) {
    Array array;
    array.reserve(value.size());
    for (const auto& item : value) array.push_back(fromJSON(item));
    return JSONValue(std::move(array));
  }
  if (value.is_object()) {
    Object object;
    for (const auto& [key, item] : value.items()) object.emplace(key, fromJSON(item));
    return JSONValue(std::move(object));
  }
  return JSONValue();
}

platform::Expected<json::Json> JSONValue::toJSON() const {
  switch (valueCase()) {
    case Case::string:
      return json::Json(*stringValue());
    case Case::number:
      if (!std::isfinite(*numberValue())) {
        return platform::Error{kJSONValueErrorDomain, 1, "a number that is not finite has no JSON form"};
      }
      return jsonNumber(*numberValue());
    case Case::boolean:
      return json::Json(*boolValue());
    case Case::object: {
      json::Json object = json::Json::object();
      for (const auto& [key, item] : *objectValue()) {
        auto encoded = item.toJSON();
        if (!encoded) return encoded.error();
        object[key] = std::move(*encoded);
      }
      return object;
    }
    case Case::array: {
      json::Json array = json::Json::array();
      for (const JSONValue& item : *arrayValue()) {
        auto encoded = item.toJSON();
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
