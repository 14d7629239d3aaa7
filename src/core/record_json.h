// The JSON form shared by the system's records (history entries, dictionary terms, feedback entries, bad-case
// requests, the account session).
//
// Writing: one compact object, keys in ascending order, "\/" escaping, an optional that holds nothing left
// out; a number that is not finite has no JSON form, so such a record cannot be encoded. Reading: the text
// must be one JSON object; every required key must be present with a value of its type (a JSON string for
// text, an integral number within 64 bits for an integer, any number for a double, true or false for a
// Boolean); an optional text may be absent or null; unknown keys are ignored; there are no defaults. Failures
// are errors of domain "TavikRecord" whose message names the offending key. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "platform/error.h"

namespace tavik {

inline constexpr const char* kRecordErrorDomain = "TavikRecord";
enum RecordErrorCode : int {
  kRecordNotEncodable = 1,  // a number that is not finite
  kRecordNotAnObject = 2,   // the text is not JSON, or not one object
  kRecordBadKey = 3,        // a required key is missing or a key holds a value of the wrong type
};

// The compact line text of a record's JSON object; fails when it holds a number that is not finite.
platform::Expected<std::string> encodeRecordJSON(const json::Json& object);
// The object of a record's text.
platform::Expected<json::Json> parseRecordObject(std::string_view text);

// Strict reads of one record's members. The first failed read is remembered; the values read after it are
// empty and are never used, since `finish` then returns the error.
class RecordReader {
 public:
  explicit RecordReader(const json::Json& object) : object_(object) {}

  std::string text(const char* key);
  int64_t integer(const char* key);
  double number(const char* key);
  bool boolean(const char* key);
  // Absent or null: none. Present with another type: a failure.
  std::optional<std::string> optionalText(const char* key);

  template <typename T>
  platform::Expected<T> finish(T record) const {
    if (error_) return *error_;
    return record;
  }

 private:
  void fail(const char* key);

  const json::Json& object_;
  std::optional<platform::Error> error_;
};

// Encodes any record with `toJSON()`; decodes any record with a static `fromJSON(const json::Json&)`.
template <typename Record>
platform::Expected<std::string> encodeRecord(const Record& record) {
  return encodeRecordJSON(record.toJSON());
}
template <typename Record>
platform::Expected<Record> decodeRecord(std::string_view text) {
  auto object = parseRecordObject(text);
  if (!object) return object.error();
  return Record::fromJSON(*object);
}

}  // namespace tavik
