// Reading and writing the service's wire records (the text task's request and answer, the Quick Ask event
// data, the account responses, the recognition chunk) from one key table per record.
//
// A record lists its members once, as `fields(self, visitor)` calls `visitor("key", self.member)` for each;
// `WireWriter` and `WireReader` walk that table. Rules, as the service's JSON decoder applies them: an
// optional member that holds nothing is left out when writing; on reading, a missing key or a JSON null gives
// nothing, while a present value of another JSON type (a text where a number is expected, a fractional number
// for an integer, a non-text element in a list of text) fails the whole record. Unknown keys are ignored.
// Decoding failures are errors of the platform's decoder domain (`wireDecodingError`). Pure; any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/service_text.h"
#include "cloud/json_value.h"
#include "platform/error.h"

namespace tavik {

// The platform's JSON decoder reports into the Cocoa error domain: 4864 for data of the wrong shape, 4865
// for a required key that is missing. The messages are the platform's Chinese descriptions, since they reach
// the user through the sign-in forms.
inline constexpr const char* kWireDecodingErrorDomain = "NSCocoaErrorDomain";
inline constexpr int kWireDecodingCorrupt = 4864;
inline constexpr int kWireDecodingValueNotFound = 4865;
platform::Error wireDecodingError(int code = kWireDecodingCorrupt);
// The error of a body that cannot be written (a number that is not finite).
platform::Error wireEncodingError();

namespace wire_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
concept WireRecord = requires(const json::Json& object) {
  { T::fromJSON(object) } -> std::same_as<platform::Expected<T>>;
};

}  // namespace wire_detail

// `fields` of a record takes the record const (writing) or not (reading):
//   template <WireSelf<MyRecord> S, typename V> void fields(S& r, V& v) { v("key", r.key); ... }
template <typename S, typename T>
concept WireSelf = std::same_as<std::remove_const_t<S>, T>;

class WireWriter {
 public:
  json::Json object = json::Json::object();
  bool failed = false;

  template <typename T>
  void operator()(const char* key, const T& value) {
    if constexpr (wire_detail::IsOptional<T>::value) {
      if (value) (*this)(key, *value);
    } else {
      auto encoded = encodeValue(value);
      if (encoded) object[key] = std::move(*encoded);
    }
  }

 private:
  template <typename T>
  std::optional<json::Json> encodeValue(const T& value) {
    if constexpr (std::is_same_v<T, JSONValue>) {
      auto json = value.toJSON();
      if (!json) {
        failed = true;
        return std::nullopt;
      }
      return std::move(*json);
    } else if constexpr (std::is_same_v<T, double>) {
      if (!std::isfinite(value)) {
        failed = true;
        return std::nullopt;
      }
      return json::Json(value);
    } else if constexpr (wire_detail::IsVector<T>::value) {
      json::Json array = json::Json::array();
      for (const auto& item : value) {
        auto encoded = encodeValue(item);
        if (!encoded) return std::nullopt;
        array.push_back(std::move(*encoded));
      }
      return array;
    } else if constexpr (std::is_same_v<T, JSONValue::Object> ||
                         std::is_same_v<T, std::map<std::string, std::string>>) {
      json::Json map = json::Json::object();
      for (const auto& [name, item] : value) {
        auto encoded = encodeValue(item);
        if (!encoded) return std::nullopt;
        map[name] = std::move(*encoded);
      }
      return map;
    } else if constexpr (requires { value.toJSON(); }) {
      auto json = value.toJSON();
      if constexpr (requires { json.hasValue(); }) {
        if (!json) {
          failed = true;
          return std::nullopt;
        }
        return std::move(*json);
      } else {
        return json;
      }
    } else {
      return json::Json(value);
    }
  }
};

class WireReader {
 public:
  explicit WireReader(const json::Json& object) : object_(object) {
    if (!object_.is_object()) error_ = wireDecodingError();
  }

  template <typename T>
  void operator()(const char* key, T& value) {
    if (error_) return;
    auto it = object_.find(key);
    bool missing = it == object_.end() || it->is_null();
    if constexpr (wire_detail::IsOptional<T>::value) {
      if (missing) {
        value.reset();
        return;
      }
      typename T::value_type item{};
      if (decodeValue(*it, item)) value = std::move(item);
    } else {
      if (missing) {
        error_ = wireDecodingError(kWireDecodingValueNotFound);
        return;
      }
      decodeValue(*it, value);
    }
  }

  template <typename T>
  platform::Expected<T> finish(T record) const {
    if (error_) return *error_;
    return record;
  }
  bool failed() const { return error_.has_value(); }

 private:
  template <typename T>
  bool decodeValue(const json::Json& json, T& out) {
    std::optional<T> decoded = convert<T>(json);
    if (!decoded) {
      error_ = wireDecodingError();
      return false;
    }
    out = std::move(*decoded);
    return true;
  }

  template <typename T>
  static std::optional<T> convert(const json::Json& json) {
    if constexpr (std::is_same_v<T, std::string>) {
      return json::asString(json);
    } else if constexpr (std::is_same_v<T, bool>) {
      return json::asBool(json);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      return json::asInt(json);
    } else if constexpr (std::is_same_v<T, double>) {
      return json::asDouble(json);
    } else if constexpr (std::is_same_v<T, JSONValue>) {
      return JSONValue::fromJSON(json);
    } else if constexpr (wire_detail::IsVector<T>::value) {
      if (!json.is_array()) return std::nullopt;
      T list;
      for (const auto& item : json) {
        auto element = convert<typename T::value_type>(item);
        if (!element) return std::nullopt;
        list.push_back(std::move(*element));
      }
      return list;
    } else if constexpr (std::is_same_v<T, JSONValue::Object> ||
                         std::is_same_v<T, std::map<std::string, std::string>>) {
      if (!json.is_object()) return std::nullopt;
      T map;
      for (auto it = json.begin(); it != json.end(); ++it) {
        auto element = convert<typename T::mapped_type>(it.value());
        if (!element) return std::nullopt;
        map.emplace(it.key(), std::move(*element));
      }
      return map;
    } else {
      static_assert(wire_detail::WireRecord<T>, "a wire member must be a plain value or a record");
      auto record = T::fromJSON(json);
      if (!record) return std::nullopt;
      return std::move(*record);
    }
  }

  const json::Json& object_;
  std::optional<platform::Error> error_;
};

// The JSON object of a record, or the encoding error when a number in it is not finite.
template <typename Record>
platform::Expected<json::Json> writeWireRecord(const Record& record) {
  WireWriter writer;
  fields(record, writer);
  if (writer.failed) return wireEncodingError();
  return std::move(writer.object);
}

template <typename Record>
platform::Expected<Record> readWireRecord(const json::Json& object) {
  WireReader reader(object);
  Record record;
  fields(record, reader);
  return reader.finish(std::move(record));
}

// A record from the body of a service answer: the body must be JSON and decode as the record; its texts come
// without control characters (json::parseFromService).
template <typename Record>
platform::Expected<Record> decodeWireBody(std::string_view body) {
  auto json = json::parseFromService(body);
  if (!json) return wireDecodingError();
  return Record::fromJSON(*json);
}

// Defines `toJSON` and `fromJSON` of a record from its `fields` table (in the record's .cpp, after `fields`).
#define TAVIK_WIRE_RECORD_JSON(Type)                                  \
  platform::Expected<json::Json> Type::toJSON() const {               \
    return writeWireRecord(*this);                                    \
  }                                                                   \
  platform::Expected<Type> Type::fromJSON(const json::Json& object) { \
    return readWireRecord<Type>(object);                              \
  }

}  // namespace tavik
