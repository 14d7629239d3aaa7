#include "core/developer_diagnostics_store.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <string_view>

#include "base/json.h"
#include "base/process_wide.h"
#include "base/text.h"
#include "core/diagnostics.h"
#include "core/journal.h"
#include "core/turn_metrics.h"

namespace tavik {
namespace {

constexpr const char* kDeveloperDiagnosticsQueueLabel = "com.dorvanthel.app.developer-diagnostics";

const std::string* textField(const AnyValue::Map& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : it->second.textValue();
}

const AnyValue* field(const AnyValue::Map& map, const char* key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

// Whether the value has a JSON form as it stands (the platform's validity test): no rectangles or described
// values, no numbers that are not finite.
bool isValidJSONValue(const AnyValue& value) {
  switch (value.kind()) {
    case AnyValue::Kind::number:
      return std::isfinite(*value.doubleValue());
    case AnyValue::Kind::rect:
    case AnyValue::Kind::described:
      return false;
    case AnyValue::Kind::list:
      for (const AnyValue& item : *value.listValue()) {
        if (!isValidJSONValue(item)) return false;
      }
      return true;
    case AnyValue::Kind::map:
      for (const auto& [key, item] : *value.mapValue()) {
        if (!isValidJSONValue(item)) return false;
      }
      return true;
    default:
      return true;
  }
}

// A decimal integer: an optional sign, then only the digits 0-9, within 64 bits.
std::optional<int64_t> parseDecimalInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number so that the most negative value still fits.
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -value;
}

namespace {

ProcessWide<TavikDeveloperDiagnosticsStore>& sharedSlot() {
  static ProcessWide<TavikDeveloperDiagnosticsStore> slot;
  return slot;
}

}  // namespace

TavikDeveloperDiagnosticsStore& TavikDeveloperDiagnosticsStore::shared() {
  return *sharedSlot().get([] { return std::make_shared<TavikDeveloperDiagnosticsStore>(); });
}

void TavikDeveloperDiagnosticsStore::installShared(std::shared_ptr<TavikDeveloperDiagnosticsStore> store) {
  sharedSlot().install(std::move(store));
}

TavikDeveloperDiagnosticsStore::TavikDeveloperDiagnosticsStore() : queue_(kDeveloperDiagnosticsQueueLabel) {}

TavikDeveloperDiagnosticsStore::TavikDeveloperDiagnosticsStore(platform::Path logsDirectory)
    : queue_(kDeveloperDiagnosticsQueueLabel), logsDirectory_(std::move(logsDirectory)) {}

platform::Path TavikDeveloperDiagnosticsStore::logsDirectory() const {
  return logsDirectory_.value_or(tavik::logsDirectory());
}

TavikTurnDiagnostics TavikDeveloperDiagnosticsStore::load(const std::string& turnID) const {
  TavikTurnDiagnostics diagnostics;
  if (auto record = turnRecord(turnID)) diagnostics.metrics = std::move(*record);
  diagnostics.events = turnEvents(turnID);
  return diagnostics;
}

std::optional<AnyValue::Map> TavikDeveloperDiagnosticsStore::turnRecord(const std::string& id) const {
  // Only lines that name the turn are parsed: a full journal holds megabytes of other turns.
  auto records =
      readJSONLines(logsDirectory() / kTurnMetricsJournalName, kTurnRecordWindowLines, journalSearchText(id));
  // Newest first: when one id was written twice, the later record stands, with the newest correction of its
  // status written after it (status_correction.h) merged in.
  const std::string* correctedStatus = nullptr;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const std::string* corrects = textField(*it, "correctsID");
    if (corrects && *corrects == id) {
      if (!correctedStatus) correctedStatus = textField(*it, "status");
      continue;
    }
    const std::string* recordID = textField(*it, "id");
    if (!recordID || *recordID != id) continue;
    AnyValue::Map record = std::move(*it);
    if (correctedStatus) {
      const AnyValue* values = field(record, "values");
      AnyValue::Map corrected = values && values->mapValue() ? *values->mapValue() : AnyValue::Map{};
      if (const AnyValue* status = field(corrected, "status"); status && status->textValue())
        corrected["statusAsWritten"] = *status;
      corrected["status"] = *correctedStatus;
      record["values"] = std::move(corrected);
    }
    return record;
  }
  return std::nullopt;
}

std::vector<AnyValue::Map> TavikDeveloperDiagnosticsStore::turnEvents(const std::string& turnID) const {
  auto lines =
      readJSONLines(logsDirectory() / kDiagnosticsJournalName, kEventWindowLines, journalSearchText(turnID));
  std::vector<AnyValue::Map> events;
  for (auto& line : lines) {
    if (diagnosticEventBelongsToTurn(line, turnID)) events.push_back(std::move(line));
  }
  if (events.size() > kMaxTurnEvents) events.erase(events.begin(), events.end() - kMaxTurnEvents);
  return events;
}

bool diagnosticEventBelongsToTurn(const AnyValue::Map& event, const std::string& turnID) {
  if (const std::string* id = textField(event, "turnID"); id && *id == turnID) return true;
  const AnyValue* values = field(event, "values");
  if (values == nullptr || values->mapValue() == nullptr) return false;
  // The watchdogs and observers name the turn they act for under their own keys.
  for (const char* key : {"turnID", "watchedTurnID", "observedTurnID", "currentTurnID", "sourceTurnID"}) {
    if (const std::string* id = textField(*values->mapValue(), key); id && *id == turnID) return true;
  }
  return false;
}

std::string journalSearchText(const std::string& identifier) {
  // Letters, digits and these marks are written as they are by every JSON encoder (UUIDs, "turn-12").
  const bool plain = !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':';
  });
  return plain ? "\"" + identifier + "\"" : std::string();
}

std::vector<AnyValue::Map> readJSONLines(const platform::Path& file, size_t limit,
                                         std::string_view mustContain) {
  std::vector<AnyValue::Map> objects;
  forEachLastLine(file, limit, [&](std::string_view line) {
    if (!mustContain.empty() && line.find(mustContain) == std::string_view::npos) return;
    auto object = json::parseObject(line);
    if (!object) return;
    AnyValue::Map map;
    for (const auto& [key, item] : object->items()) map.emplace(key, AnyValue::fromJSON(item));
    objects.push_back(std::move(map));
  });
  return objects;
}

std::optional<int64_t> diagnosticInt64Value(const AnyValue* value) {
  if (value == nullptr) return std::nullopt;
  if (const int64_t* integer = value->integerValue()) return *integer;
  // A parsed true or false is the platform's number object holding 1 or 0, and reads as that number.
  if (const bool* boolean = value->boolValue()) return *boolean ? 1 : 0;
  if (const double* number = value->doubleValue()) {
    if (!std::isfinite(*number) || *number < -9223372036854775808.0 || *number >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<int64_t>(std::trunc(*number));
  }
  if (const std::string* text = value->textValue()) return parseDecimalInteger(*text);
  return std::nullopt;
}

std::string diagnosticTimeText(int64_t tsMs) {
  // Building a formatter costs far more than formatting (a detail formats a few hundred times), so each
  // thread keeps one and hands it the current default time zone on every call.
  thread_local std::unique_ptr<icu::SimpleDateFormat> formatter;
  if (!formatter) {
    UErrorCode status = U_ZERO_ERROR;
    formatter = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("HH:mm:ss.SSS"),
                                                        icu::Locale("zh_CN"), status);
    if (U_FAILURE(status)) {
      formatter.reset();
      return "-";
    }
  }
  formatter->adoptTimeZone(icu::TimeZone::createDefault());
  icu::UnicodeString formatted;
  formatter->format(static_cast<UDate>(tsMs), formatted);
  std::string text;
  formatted.toUTF8String(text);
  return text;
}

AnyValue::Map diagnosticDictionary(const AnyValue* value) {
  if (value == nullptr || value->mapValue() == nullptr) return {};
  return *value->mapValue();
}

std::string diagnosticEventLine(const AnyValue::Map& event) {
  std::string timeText;
  if (auto tsMs = diagnosticInt64Value(field(event, "tsMs")); tsMs && *tsMs >= 1) {
    timeText = diagnosticTimeText(*tsMs);
  } else if (const std::string* date = textField(event, "date")) {
    timeText = *date;
  } else {
    timeText = "-";
  }
  const std::string* level = textField(event, "level");
  const std::string* name = textField(event, "event");

  std::string line = "- " + timeText + " [" + text::uppercase(level ? *level : std::string("info")) + "] " +
                     (name ? *name : std::string("event"));
  const AnyValue::Map values = diagnosticDictionary(field(event, "values"));
  if (!values.empty()) {
    const AnyValue valuesValue(values);
    line += "\n  values=";
    line += isValidJSONValue(valuesValue) ? json::encode(valuesValue.toJSON()) : valuesValue.description();
  }
  return line;
}

void appendDiagnosticEventLines(const std::vector<AnyValue::Map>& events, std::vector<std::string>& lines) {
  for (const AnyValue::Map& event : events) lines.push_back(diagnosticEventLine(event));
}

}  // namespace tavik
