#include "core/record_json.h"

#include <cmath>

namespace tavik {
namespace {

bool allNumbersFinite(const json::Json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_object() || value.is_array()) {
    for (const auto& item : value) {
      if (!allNumbersFinite(item)) return false;
    }
  }
  return true;
}

}  // namespace

platform::Expected<std::string> encodeRecordJSON(const json::Json& object) {
  if (!allNumbersFinite(object)) {
    return platform::Error{kRecordErrorDomain, kRecordNotEncodable,
                           "record holds a number that is not finite"};
  }
  return json::encode(object);
}

platform::Expected<json::Json> parseRecordObject(std::string_view text) {
  auto object = json::parseObject(text);
  if (!object) return platform::Error{kRecordErrorDomain, kRecordNotAnObject, "record is not a JSON object"};
  return std::move(*object);
}

void RecordReader::fail(const char* key) {
  if (!error_) {
    error_ = platform::Error{kRecordErrorDomain, kRecordBadKey,
                             std::string("record key \"") + key + "\" is missing or of the wrong type"};
  }
}

std::string RecordReader::text(const char* key) {
  auto value = json::getString(object_, key);
  if (!value) fail(key);
  return value.value_or(std::string());
}

int64_t RecordReader::integer(const char* key) {
  auto value = json::getInt(object_, key);
  if (!value) fail(key);
  return value.value_or(0);
}

double RecordReader::number(const char* key) {
  auto value = json::getDouble(object_, key);
  if (!value) fail(key);
  return value.value_or(0);
}

bool RecordReader::boolean(const char* key) {
  auto value = json::getBool(object_, key);
  if (!value) fail(key);
  return value.value_or(false);
}

std::optional<std::string> RecordReader::optionalText(const char* key) {
  if (!object_.is_object()) {
    fail(key);
    return std::nullopt;
  }
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    fail(key);
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace tavik
