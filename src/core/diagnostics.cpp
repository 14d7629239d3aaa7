#include "core/diagnostics.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/json.h"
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
  if (text.size() <= kept) return text;
  // One walk over at most `kept` clusters (not a count of the whole text, which may be 50,000 characters):
  // the text has more than `kept` characters exactly when they end before its end.
  std::string prefix = text::prefixGraphemes(text, kept);
  if (prefix.size() == text.size()) return text;
  return prefix + "...";
}

// What the key rules do with an entry, by its key.
enum class KeyRule : uint8_t { drop, label, redact, convert };

KeyRule keyRuleOf(const std::string& key) {
  const std::string lowered = text::lowercase(key);
  if (lowered == "audiopath" ||
      containsAny(lowered, {"prompt", "corpus", "profile", "strategy", "model", "qwen", "deepseek"})) {
    return KeyRule::drop;
  }
  if (lowered.find("provider") != std::string::npos) return KeyRule::label;
  if (std::find(kRedactedKeys.begin(), kRedactedKeys.end(), lowered) != kRedactedKeys.end()) {
    return KeyRule::redact;
  }
  return KeyRule::convert;
}

// The rule of a key, remembered: the keys come from a small vocabulary (a turn record sanitises about 150
// of them on every finish), and lower-casing and searching each again is most of the sanitiser's work. The
// memory is bounded; keys beyond it are decided each time. Never destroyed: an event may be recorded on a
// thread while the process exits.
KeyRule keyRuleFor(const std::string& key) {
  constexpr size_t kMaxRememberedKeys = 4096;
  static std::mutex mutex;
  static auto& remembered = *new std::unordered_map<std::string, KeyRule>();  // NOLINT: never destroyed
  {
    std::lock_guard lock(mutex);
    if (auto it = remembered.find(key); it != remembered.end()) return it->second;
  }
  const KeyRule rule = keyRuleOf(key);
  std::lock_guard lock(mutex);
  if (remembered.size() < kMaxRememberedKeys) remembered.emplace(key, rule);
  return rule;
}

}  // namespace

std::string isoDateText(double secondsSince1970) {
  return utcSecondText(secondsSince1970, "%04d-%02d-%02dT%02d:%02d:%02dZ", "1970-01-01T00:00:00Z");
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

namespace {

// One sanitising pass: the privacy switch read once (it is fixed for the process; reading the settings copies
// them under a lock) and the depth reached, so a value tree deeper than a reader accepts back is cut there.
struct SanitizerPass {
  bool privacyOn;

  DiagnosticValues sanitize(const DiagnosticValues& values, int64_t textLimit, bool usePolicyLimit,
                            int depth) const {
    DiagnosticValues result;
    forEachEntry(values, textLimit, usePolicyLimit, depth, [&](const std::string& key, AnyValue value) {
      result.emplace_hint(result.end(), key, std::move(value));
    });
    return result;
  }

  // Hands each entry of the sanitised map to `emit` (key, value), in the map's order, without building it.
  template <typename Emit>
  void forEachEntry(const DiagnosticValues& values, int64_t textLimit, bool usePolicyLimit, int depth,
                    Emit emit) const {
    // The gate is asked only while the switch is on; it is decided afresh for every map.
    const bool primary = privacyOn && isPrimaryAccount();
    const bool keyRules = privacyOn && !primary;
    const int64_t limit = usePolicyLimit ? (primary ? kPrimaryAccountTextLimit : 0) : textLimit;
    const bool policy = usePolicyLimit && !primary;

    for (const auto& [key, value] : values) {
      switch (keyRules ? keyRuleFor(key) : KeyRule::convert) {
        case KeyRule::drop:
          break;
        case KeyRule::label:
          emit(key, publicProviderLabel(value.description()));
          break;
        case KeyRule::redact:
          emit(key, "[redacted]");
          break;
        case KeyRule::convert:
          emit(key, convert(value, limit, policy, depth));
          break;
      }
    }
  }

  // `depth`: the nesting of the map or list that holds `value` (the top-level map is 1).
  AnyValue convert(const AnyValue& value, int64_t textLimit, bool usePolicyLimit, int depth) const {
    switch (value.kind()) {
      case AnyValue::Kind::text: {
        int64_t limit = textLimit;
        if (usePolicyLimit) limit = privacyOn ? kRedactedTextLimit : kUnredactedTextLimit;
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
        // Deeper than any reader accepts back (json::kMaxNestingDepth): written as null.
        if (depth >= json::kMaxNestingDepth) return AnyValue();
        return sanitize(*value.mapValue(), textLimit, usePolicyLimit, depth + 1);
      case AnyValue::Kind::list: {
        if (depth >= json::kMaxNestingDepth) return AnyValue();
        AnyValue::List list;
        list.reserve(value.listValue()->size());
        for (const AnyValue& item : *value.listValue()) {
          list.push_back(convert(item, textLimit, usePolicyLimit, depth + 1));
        }
        return list;
      }
      case AnyValue::Kind::described:
        return value.describedValue()->text;
    }
    return value.description();
  }
};

// The process identifier every line carries: asked of the system once, and again in a child after a fork.
int64_t processID() {
  static std::atomic<int64_t> known{0};
  [[maybe_unused]] static const bool forgottenInChildren =
      ::pthread_atfork(nullptr, nullptr, [] { known.store(0, std::memory_order_relaxed); }) == 0;
  int64_t pid = known.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<int64_t>(::getpid());
    known.store(pid, std::memory_order_relaxed);
  }
  return pid;
}

SanitizerPass sanitizerPass() {
  return SanitizerPass{processSettings().diagnosticsPrivacyRedactionEnabled};
}

}  // namespace

void recordDiagnosticEvent(std::string_view event, DiagnosticLevel level,
                           const std::optional<std::string>& turnID, const DiagnosticValues& values) {
  // The settings are read once (a copy under a lock): the run, the privacy switch for the sanitiser and the
  // journal's rotation.
  const ProcessSettings settings = processSettings();
  const int64_t tsMs = platform::Clock::nowMs();
  const std::string date = isoDateText(platform::Clock::now());
  // The line's text written field by field, in the order of its keys, which is what writing the record as a
  // map gives (`anyValueMapToJSONText`), without building the map and copying every field into it.
  auto key = [](std::string& out, std::string_view name) {
    out += out.empty() ? '{' : ',';
    out += '"';
    out += name;
    out += "\":";
  };
  auto integer = [](std::string& out, int64_t value) {
    char buffer[24];
    out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  };
  std::string line;
  line.reserve(512);
  key(line, "date");
  json::appendEncodedString(line, date);
  key(line, "event");
  json::appendEncodedString(line, event);
  key(line, "level");
  json::appendEncodedString(line, diagnosticLevelText(level));
  key(line, "pid");
  integer(line, processID());
  key(line, "runID");
  json::appendEncodedString(line, settings.diagnosticsRunID);
  key(line, "tsMs");
  integer(line, tsMs);
  if (turnID && !turnID->empty()) {
    key(line, "turnID");
    json::appendEncodedString(line, *turnID);
  }
  if (!values.empty()) {
    // The sanitised values written as they are made, each at the depth it has in the line.
    key(line, "values");
    char separator = '{';
    SanitizerPass{settings.diagnosticsPrivacyRedactionEnabled}.forEachEntry(
        values, 0, true, 1, [&](const std::string& name, const AnyValue& value) {
          line += separator;
          separator = ',';
          json::appendEncodedString(line, name);
          line += ':';
          appendAnyValueJSONText(line, value, 3);
        });
    if (separator == '{') line += '{';
    line += '}';
  }
  line += '}';

  if (auto written = appendJournalText(kDiagnosticsJournalName, diagnosticsJournalRotationLimit(settings),
                                       std::move(line));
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
  return sanitizerPass().sanitize(values, textLimit, usePolicyLimit, 1);
}

AnyValue jsonSafeDiagnosticValue(const AnyValue& value, int64_t textLimit, bool usePolicyLimit) {
  return sanitizerPass().convert(value, textLimit, usePolicyLimit, 0);
}

std::string publicProviderLabel(std::string_view raw, std::optional<std::string_view> kind) {
  const std::string r = text::lowercase(raw);
  if (r.empty()) return "";
  if (containsAny(r, {"local", "raw-fallback", "empty"})) return "local";
  if (kind == "voice") return "voice-cloud";
  // A text task the service did not answer ("tavik-translate-fallback", "tavik-cloud-required-failed")
  // names no cloud: what the turn kept was made here.
  if (containsAny(r, {"fallback", "failed"})) return "local";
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
  // Every diagnostics event asks this once per map it sanitises, on whatever thread records it: the answer
  // comes from the session the store published on its last load, save or clear, never from a synchronous
  // hop onto the store's queue (that hop cost most of an event). Only the first call of a process, before
  // anything read the session file, enters the queue once to read it.
  TavikAccountSessionStore::Published published = TavikAccountSessionStore::shared().loadedSession();
  if (!published.session) return false;
  // The e-mail check runs through ICU; remember its answer for the session object it was made for (held
  // here, so its address cannot be reused by a later session while it is remembered).
  static std::mutex cacheMutex;
  static auto& cachedSession = *new std::shared_ptr<const TavikAccountSession>();  // NOLINT: never destroyed
  static bool cachedAnswer = false;
  {
    std::lock_guard lock(cacheMutex);
    if (cachedSession == published.session) return cachedAnswer;
  }
  const bool answer = isPrimaryAccountEmail(published.session->email);
  std::lock_guard lock(cacheMutex);
  cachedSession = published.session;
  cachedAnswer = answer;
  return answer;
}

}  // namespace tavik
