#include "core/developer_reports/developer_values.h"

#include <cmath>
#include <limits>

#include "base/text.h"
#include "core/developer_diagnostics_store.h"
#include "core/display_formats.h"

namespace tavik {

bool isBlankDiagnosticValue(const AnyValue& value) {
  if (value.isNull()) return true;
  if (const std::string* text = value.textValue()) return text::trim(*text).empty();
  return false;
}

std::string developerValueText(const AnyValue& value) {
  switch (value.kind()) {
    case AnyValue::Kind::text:
      return *value.textValue();
    case AnyValue::Kind::boolean:
      return *value.boolValue() ? "true" : "false";
    case AnyValue::Kind::integer:
      return std::to_string(*value.integerValue());
    case AnyValue::Kind::number: {
      const double number = *value.doubleValue();
      if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 9.2e18) {
        return std::to_string(static_cast<int64_t>(number));
      }
      return doubleDescription(number);
    }
    case AnyValue::Kind::null:
      return "null";
    case AnyValue::Kind::list:
    case AnyValue::Kind::map:
      if (isValidJSONValue(value)) return json::encode(value.toJSON());
      return value.description();
    default:
      return value.description();
  }
}

std::optional<bool> developerBoolValue(const AnyValue* value) {
  if (value == nullptr) return std::nullopt;
  if (const bool* flag = value->boolValue()) return *flag;
  if (const int64_t* integer = value->integerValue()) return *integer != 0;
  if (const double* number = value->doubleValue()) return *number != 0;
  if (const std::string* text = value->textValue()) {
    const std::string lowered = text::lowercase(*text);
    if (lowered == "true") return true;
    if (lowered == "false") return false;
  }
  return std::nullopt;
}

std::string firstPresentValueText(std::initializer_list<const AnyValue*> candidates) {
  for (const AnyValue* candidate : candidates) {
    if (candidate == nullptr || isBlankDiagnosticValue(*candidate)) continue;
    std::string text = developerValueText(*candidate);
    if (!text::trim(text).empty()) return text;
  }
  return {};
}

std::optional<int64_t> llmStageDurationMs(const AnyValue::Map& values, const AnyValue::Map& durations) {
  for (const char* key : {"llmCloudServerTotalMs", "asrRelayDiagCloudTextCompleteCloudTextTotalMs",
                          "asrRelayDiagCloudTextCompleteCloudTextUpstreamWaitMs", "llmCloudUpstreamWaitMs"}) {
    if (auto ms = integerAt(values, key); ms && *ms > 0) return ms;
  }
  for (const char* key : {"llmNetworkMs", "refineMs", "streamingPreviewMs"}) {
    if (auto ms = integerAt(durations, key); ms && *ms > 0) return ms;
  }
  return std::nullopt;
}

const AnyValue* valueAt(const AnyValue::Map& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

std::string valueText(const AnyValue::Map& map, std::string_view key) {
  const AnyValue* value = valueAt(map, key);
  if (value == nullptr || isBlankDiagnosticValue(*value)) return {};
  return developerValueText(*value);
}

std::optional<int64_t> integerAt(const AnyValue::Map& map, std::string_view key) {
  return diagnosticInt64Value(valueAt(map, key));
}

void appendLabeledLine(std::string_view label, std::string_view value, std::vector<std::string>& lines) {
  if (text::trim(value).empty()) return;
  std::string line(label);
  line += "：";
  line += value;
  lines.push_back(std::move(line));
}

std::string positiveDurationText(int64_t ms) {
  return ms < 1 ? std::string("0ms") : formatDurationMs(ms);
}

int64_t saturatingSubtract(int64_t a, int64_t b) {
  int64_t result;
  if (!__builtin_sub_overflow(a, b, &result)) return result;
  return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t result;
  if (!__builtin_add_overflow(a, b, &result)) return result;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace tavik
