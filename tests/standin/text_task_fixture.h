// Test support for the stand-in tests: a text task request with every required member.
#pragma once

#include <string>

#include "base/json.h"

namespace tavik::testing {

inline json::Json textTaskRequest(const std::string& task, const std::string& rawTranscript) {
  return {{"task", task},
          {"rawTranscript", rawTranscript},
          {"profile", "standard"},
          {"postProcessMode", ""},
          {"context", json::Json::array()},
          {"dictionaryTerms", json::Json::array()},
          {"appContext", json::Json::object()},
          {"audioContext", json::Json::object()},
          {"modeMetadata", json::Json::object()},
          {"clientMetadata", json::Json::object()},
          {"inputBoxIdentifier", ""},
          {"contextSchemaVersion", "tavik-cloud-v1"}};
}

}  // namespace tavik::testing
