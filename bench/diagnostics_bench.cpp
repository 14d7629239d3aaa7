// Cost of the diagnostics journal on the calling thread: one `recordDiagnosticEvent` of a typical state event
// and one `TurnMetrics::finish` of a complete turn, with the privacy switch on and a signed-in account that
// is not the primary one (the common case: the sanitiser applies its key rules to every map). A turn writes
// 40 to 50 events and one finish, all on the main thread, so an event has to stay under about 20 µs and a
// finish under about 200 µs on one core. Each event also writes a plain-log line; `debugLog` alone is measured
// too, for a line of the usual length and for one of about 1,200 bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "core/account_session_store.h"
#include "core/diagnostics.h"
#include "core/journal.h"
#include "core/log.h"
#include "core/process_settings.h"
#include "core/turn_metrics.h"
#include "platform/files.h"

namespace {

using tavik::AnyValue;
using tavik::DiagnosticValues;

// A temporary home with the plain log inside it, the start-up settings, and a signed-in account. Both
// rotations use their real limits, so the journals grow as they would in a long session.
class BenchHome {
 public:
  BenchHome() {
    folder_ = tavik::platform::files::makeTemporaryDirectory("tavik-bench").valueOr("/tmp");
    tavik::platform::setHomeDirectory(folder_);
    tavik::setPlainLogPathForTesting(folder_ / "plain.log");
    tavik::setProcessSettings(tavik::ProcessSettings::atStartup(0));
    tavik::TavikAccountSessionStore::shared().save(
        {"user-7", "someone@example.com", "email", "token-7", 1767225600000});
  }
  ~BenchHome() {
    tavik::TavikAccountSessionStore::shared().clear();
    tavik::setPlainLogPathForTesting({});
    tavik::platform::setHomeDirectory({});
    (void)tavik::platform::files::remove(folder_);
  }

 private:
  tavik::platform::Path folder_;
};

// The shape of a state event: the turn-state snapshot, a provider, a few counts and flags, one short text and
// one field the key rules drop.
DiagnosticValues stateEventValues() {
  DiagnosticValues values;
  values["isStartingRecording"] = false;
  values["isRecording"] = true;
  values["isProcessing"] = false;
  values["sessionID"] = std::string("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
  values["recordingMode"] = std::string("dictation");
  values["asrProvider"] = std::string("tavik-asr-relay");
  values["rawChars"] = int64_t{184};
  values["elapsedMs"] = int64_t{5230};
  values["reason"] = std::string("stop shortcut released after the minimum capture");
  values["llmCloudModel"] = std::string("a model name");
  values["overlay"] = AnyValue::Map{{"visible", true}, {"state", std::string("recording")}, {"alpha", 1.0}};
  return values;
}

void BM_RecordDiagnosticEvent(benchmark::State& state) {
  BenchHome home;
  const DiagnosticValues values = stateEventValues();
  const std::optional<std::string> turnID = std::string("0F8FAD5B-D9CB-469F-A165-70867728950E");
  for (auto _ : state) {
    tavik::recordDiagnosticEvent("recording_state_changed", tavik::DiagnosticLevel::info, turnID, values);
  }
}
BENCHMARK(BM_RecordDiagnosticEvent)->Unit(benchmark::kMicrosecond);

// One plain-log line of the length most of the 140 places write.
void BM_DebugLog(benchmark::State& state) {
  BenchHome home;
  for (auto _ : state)
    tavik::debugLog("paste target evaluated app=com.example.editor reason=focused-text-field");
}
BENCHMARK(BM_DebugLog)->Unit(benchmark::kMicrosecond);

// A line of about 1,200 bytes: a dictated text logged whole (Chinese with Latin words and digits), the
// longest lines a turn writes.
std::string longLogLine() {
  std::string line = "asr relay transcript final chars=392 text=";
  while (line.size() < 1200) line += "今天下午三点在二号会议室开会，讨论 Q3 roadmap 和 budget 的 12 个问题。";
  return line;
}

void BM_DebugLogLongLine(benchmark::State& state) {
  BenchHome home;
  const std::string line = longLogLine();
  for (auto _ : state) tavik::debugLog(line);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_DebugLogLongLine)->Unit(benchmark::kMicrosecond);

// What a line costs before its write, which dominates the two above: the message made into the log's text
// (controls escaped, ill-formed UTF-8 repaired), for the usual line and the long one.
void BM_PlainLogText(benchmark::State& state) {
  const std::string message =
      state.range(0) == 0
          ? std::string("paste target evaluated app=com.example.editor reason=focused-text-field")
          : longLogLine();
  std::string line;
  line.reserve(2 * message.size());
  for (auto _ : state) {
    line.clear();
    tavik::appendPlainLogText(line, message);
    benchmark::DoNotOptimize(line.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BM_PlainLogText)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

// A complete turn: every mark of the duration table and the values a dictation turn records.
void fillTurn(tavik::TurnMetrics& metrics) {
  for (const tavik::TurnDurationRow& row : tavik::kTurnDurationRows) {
    metrics.mark(row.fromMark);
    metrics.mark(row.toMark);
  }
  metrics.setValue("asrProvider", std::string("tavik-asr-relay"));
  metrics.setValue("provider", std::string("cloud-worker"));
  metrics.setValue("recordingMode", std::string("dictation"));
  metrics.setValue("hasPasteTarget", true);
  metrics.setValue("pasteTargetReason", std::string("focused-text-field"));
  metrics.setValue("rawChars", int64_t{184});
  metrics.setValue("finalChars", int64_t{176});
  metrics.setValue("app", std::string("com.example.editor"));
  metrics.setValue("contextChars", int64_t{1200});
  metrics.setValue("llmCloudModel", std::string("a model name"));
  metrics.setValue("llmDebugModelRawResponse", std::string(2000, 'x'));
  metrics.setValue("llmDebugFinalText", std::string(600, 'y'));
  metrics.setValue("insertMethod", std::string("paste"));
  for (int chunk = 1; chunk <= 6; ++chunk) {
    const std::string prefix = "chunkedASRChunk" + std::to_string(chunk);
    metrics.setValue(prefix + "RecognizeMs", int64_t{300 + chunk});
    metrics.setValue(prefix + "Status", std::string("ok"));
    metrics.setValue(prefix + "ResultChars", int64_t{30});
  }
  for (int i = 0; i < 20; ++i) metrics.setValue("adHocDebugValue" + std::to_string(i), int64_t{i});
}

void BM_TurnMetricsFinish(benchmark::State& state) {
  BenchHome home;
  for (auto _ : state) {
    state.PauseTiming();
    tavik::TurnMetrics metrics;
    fillTurn(metrics);
    state.ResumeTiming();
    metrics.finish("pasted");
  }
}
BENCHMARK(BM_TurnMetricsFinish)->Unit(benchmark::kMicrosecond);

}  // namespace
