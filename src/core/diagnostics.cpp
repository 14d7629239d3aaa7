#include "core/diagnostics.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <initializer_list>

#include "base/text.h"
#include "core/account_session_store.h"
#include "core/journal.h"
#include "core/log.h"
#include "core/process_settings.h"
#include "platform/dispatch.h"

namespace tavik {
namespace {

constexpr int64_t kPrimaryAccountTextLimit = 50'000;
constexpr int64_t kRedactedTextLimit = 160;
constexpr int64_t kUnredactedTextLimit = 320;
constexpr std::string_view kPrimaryAccountPrefix = "zqv";

constexpr std::array<std::string_view, 5> kRedactedKeys = {"rawtext", "finaltext", "editedtext",
                                                           "visibletext", "context"};

bool containsAny(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (text.find(part) != std::string_view::npos) return true;
  }
  return false;
}

std::string cutText(const std::string& text, int64_t limit) {
  const size_t kept = limit > 0 ? static_cast<size_t>(limit) : 0;
  // A text of at most `kept` bytes has at most `kept` characters: skip the cluster scan for the common case.
  if (text.size() <= kept || text::graphemeCount(text) <= kept) return text;
  return text::prefixGraphemes(text, kept) + "...";
}

}  // namespace

std::string isoDateText(double secondsSince1970) {
  const std::time_t seconds =
      static_cast<std::time_t>(std::isfinite(secondsSince1970) ? std::floor(secondsSince1970) : 0.0);
  std::tm parts{};
  if (::gmtime_r(&seconds, &parts) == nullptr) return "1970-01-01T00:00:00Z";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return buffer;
}

std::string_view diagnosticLevelText(DiagnosticLevel level) {
  switch (static_cast<uint8_t>(level)) {
    case 0:
      return "info";
    case 1:
      return "warning";
    default:
      return "error";
  }
}

void recordDiagnosticEvent(std::string_view event, DiagnosticLevel level,
                           const std::optional<std::string>& turnID, const DiagnosticValues& values) {
  AnyValue::Map line;
  line["tsMs"] = platform::Clock::nowMs();
  line["date"] = isoDateText(platform::Clock::now());
  line["runID"] = processSettings().diagnosticsRunID;
  line["pid"] = static_cast<int64_t>(::getpid());
  line["event"] = std::string(event);
  line["level"] = std::string(diagnosticLevelText(level));
  if (turnID && !turnID->empty()) line["turnID"] = *turnID;
  if (!values.empty()) line["values"] = sanitizeDiagnosticValues(values);

  if (auto written = appendJournalRecord(kDiagnosticsJournalName, diagnosticsJournalRotationLimit(), line);
      !written) {
    debugLog("diagnostic write failed " + written.error().message);
  }
  std::string logLine = "diagnostic ";
  logLine += diagnosticLevelText(level);
  logLine += ' ';
  logLine += event;
  logLine += " turn=";
  logLine += turnID ? *turnID : std::string("-");
  debugLog(logLine);
}

DiagnosticValues sanitizeDiagnosticValues(const DiagnosticValues& values) {
  return sanitizeDiagnosticValues(values, 0, true);
}

DiagnosticValues sanitizeDiagnosticValues(const DiagnosticValues& values, int64_t textLimit,
                                          bool usePolicyLimit) {
  const bool privacyOn = processSettings().diagnosticsPrivacyRedactionEnabled;
  // The gate is asked only while the switch is on: it reads the session store.
  const bool primary = privacyOn && isPrimaryAccount();
  const bool keyRules = privacyOn && !primary;
  const int64_t limit = usePolicyLimit ? (primary ? kPrimaryAccountTextLimit : 0) : textLimit;
  const bool policy = usePolicyLimit && !primary;

  DiagnosticValues result;
  for (const auto& [key, value] : values) {
    if (!keyRules) {
      result.emplace(key, jsonSafeDiagnosticValue(value, limit, policy));
      continue;
    }
    const std::string lowered = text::lowercase(key);
    if (lowered == "audiopath" ||
        containsAny(lowered, {"prompt", "corpus", "profile", "strategy", "model", "qwen", "deepseek"})) {
      continue;
    }
    if (lowered.find("provider") != std::string::npos) {
      result.emplace(key, publicProviderLabel(value.description()));
    } else if (std::find(kRedactedKeys.begin(), kRedactedKeys.end(), lowered) != kRedactedKeys.end()) {
      result.emplace(key, "[redacted]");
    } else {
      result.emplace(key, jsonSafeDiagnosticValue(value, limit, policy));
    }
  }
  return result;
}

AnyValue jsonSafeDiagnosticValue(const AnyValue& value, int64_t textLimit, bool usePolicyLimit) {
  switch (value.kind()) {
    case AnyValue::Kind::text: {
      int64_t limit = textLimit;
      if (usePolicyLimit) {
        limit =
            processSettings().diagnosticsPrivacyRedactionEnabled ? kRedactedTextLimit : kUnredactedTextLimit;
      }
      return cutText(*value.textValue(), limit);
    }
    case AnyValue::Kind::null:
    case AnyValue::Kind::boolean:
    case AnyValue::Kind::integer:
      return value;
    case AnyValue::Kind::number:
      // JSON has no form for infinities and NaN: written as their textual form so the rest of the event
      // stays.
      if (!std::isfinite(*value.doubleValue())) return value.description();
      return value;
    case AnyValue::Kind::rect:
      return diagnosticRectText(*value.rectValue());
    case AnyValue::Kind::map:
      return sanitizeDiagnosticValues(*value.mapValue(), textLimit, usePolicyLimit);
    case AnyValue::Kind::list: {
      AnyValue::List list;
      list.reserve(value.listValue()->size());
      for (const AnyValue& item : *value.listValue()) {
        list.push_back(jsonSafeDiagnosticValue(item, textLimit, usePolicyLimit));
      }
      return list;
    }
    case AnyValue::Kind::described:
      return value.describedValue()->text;
  }
  return value.description();
}

std::string publicProviderLabel(std::string_view raw, std::optional<std::string_view> kind) {
  const std::string r = text::lowercase(raw);
  if (r.empty()) return "";
  if (containsAny(r, {"local", "raw-fallback", "empty"})) return "local";
  if (kind == "voice") return "voice-cloud";
  if (kind == "text") return "text-cloud";
  if (containsAny(r, {"feedback", "audit", "learning"})) return "quality-cloud";
  if (containsAny(r, {"asr", "transcribe", "speech"})) return "voice-cloud";
  if (containsAny(r, {"cloud", "worker", "qwen", "deepseek", "timeline"})) return "text-cloud";
  return "cloud";
}

bool isPrimaryAccountEmail(std::string_view email) {
  // The prefix is compared character by character (it is ASCII, so its size is its character count): a
  // combining mark on its last letter ("zqv\u0301…") makes that a different character, so such an address is
  // not the primary account's.
  return text::prefixGraphemes(text::lowercase(text::trim(email)), kPrimaryAccountPrefix.size()) ==
         kPrimaryAccountPrefix;
}

bool isPrimaryAccount() {
  auto session = TavikAccountSessionStore::shared().currentSession();
  return session && isPrimaryAccountEmail(session->email);
}

}  // namespace tavik
