// Cost of opening the developer section of one history detail: reading the turn's record among the last
// 8,000 lines of turns.jsonl and its events among the last 12,000 lines of diagnostics.jsonl on the
// developer-diagnostics queue (which is what the detail waits for), then building the pipeline summary, the
// pipeline report and the local process log from them on the calling thread, as the main thread does.
//
// The journals are full: 8,000 turn records of a chunked turn each (so the record holds chunk keys) and
// 12,000 event lines of which 120 belong to the turn. Reported in milliseconds per opening.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/json.h"
#include "core/developer_diagnostics_store.h"
#include "core/developer_reports/pipeline_report.h"
#include "core/developer_reports/pipeline_summary.h"
#include "core/developer_reports/process_log.h"
#include "core/diagnostics.h"
#include "core/turn_metrics.h"
#include "platform/files.h"

namespace {

using tavik::json::Json;

std::string turnLine(const std::string& id, int64_t base) {
  Json values = {{"asrProvider", "tavik-chunked-nonstream"},
                 {"provider", "tavik-cloud-text"},
                 {"llmProviderAttempt", "tavik-cloud-text"},
                 {"rawChars", 180},
                 {"dictionaryContextTerms", 12},
                 {"hasPasteTarget", true},
                 {"chunkedASRChunkCount", 10},
                 {"chunkedASRChunkMs", 3000},
                 {"llmCloudServerTotalMs", 812}};
  for (int n = 0; n < 10; ++n) {
    const std::string key = "chunkedASRChunk" + std::to_string(n);
    values[key + "Main"] = std::to_string(n * 3000) + "-" + std::to_string(n * 3000 + 3000);
    values[key + "Sent"] = std::to_string(n * 3000) + "-" + std::to_string(n * 3000 + 3600);
    values[key + "AnalysisStartedAtMs"] = base + 3000 * (n + 1);
    values[key + "TotalMs"] = 700 + n;
    values[key + "Status"] = "ok";
  }
  Json marks = {{"created", base},
                {"recordingShown", base + 300},
                {"userStopRequested", base + 30000},
                {"tailCaptureDone", base + 30300},
                {"pasteDone", base + 31500}};
  Json durations = {{"recordingMs", 29700}, {"stopToPasteMs", 1500}, {"totalMs", 31500}, {"pasteMs", 40}};
  return tavik::json::encode(
      {{"id", id}, {"createdAtMs", base}, {"marks", marks}, {"durationsMs", durations}, {"values", values}});
}

std::string eventLine(const std::string& turnID, int64_t ts, int n) {
  return tavik::json::encode({{"tsMs", ts},
                              {"date", "2026-01-01T00:00:00.000Z"},
                              {"runID", "run"},
                              {"pid", 7},
                              {"event", "chunk_asr_http_prepare_start"},
                              {"level", "info"},
                              {"turnID", turnID},
                              {"values", {{"chunkIndex", n % 10}, {"main", "0-3000"}}}});
}

// The two journals written once per program into a temporary folder, removed at exit.
const tavik::platform::Path& journalFolder() {
  static const tavik::platform::Path logs = [] {
    const tavik::platform::Path folder =
        std::filesystem::temp_directory_path() / ("tavik-bench-developer-" + std::to_string(::getpid()));
    const int64_t base = 1767225600000;
    std::string turns;
    for (int i = 0; i < 8000; ++i)
      turns += turnLine(i == 4000 ? "T" : "turn-" + std::to_string(i), base + i) + "\n";
    std::string events;
    for (int i = 0; i < 12000; ++i) events += eventLine(i % 100 == 0 ? "T" : "other", base + i, i) + "\n";
    if (!tavik::platform::files::createDirectories(folder) ||
        !tavik::platform::files::atomicReplace(folder / tavik::kTurnMetricsJournalName, turns) ||
        !tavik::platform::files::atomicReplace(folder / tavik::kDiagnosticsJournalName, events)) {
      std::abort();
    }
    std::atexit([] { std::filesystem::remove_all(journalFolder()); });
    return folder;
  }();
  return logs;
}

tavik::TavikHistoryEntry benchEntry() {
  tavik::TavikHistoryEntry entry;
  entry.id = "T";
  entry.createdAtMs = 1767225600000;
  entry.finalText = "今天下午三点开会，讨论预算。";
  return entry;
}

size_t buildTexts(const tavik::TavikHistoryEntry& entry, const tavik::TavikTurnDiagnostics& diagnostics) {
  const auto summary = tavik::developerPipelineSummary(entry, diagnostics.metrics);
  const std::string report = tavik::developerPipelineReport(entry, diagnostics.metrics, diagnostics.events);
  const std::string log = tavik::localProcessLog(entry, diagnostics.metrics, diagnostics.events);
  return report.size() + log.size() + summary.asrDetail.size();
}

// The whole opening: the read on the store's queue, then the three texts.
void BM_OpenDeveloperDetail(benchmark::State& state) {
  tavik::TavikDeveloperDiagnosticsStore store(journalFolder());
  const tavik::TavikHistoryEntry entry = benchEntry();
  size_t bytes = 0;
  for (auto _ : state) {
    tavik::TavikTurnDiagnostics diagnostics;
    store.queue().sync([&] { diagnostics = store.load(entry.id); });
    bytes = buildTexts(entry, diagnostics);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OpenDeveloperDetail)->Unit(benchmark::kMillisecond)->UseRealTime();

// The main thread's share: the three texts from diagnostics already read.
void BM_BuildDeveloperTexts(benchmark::State& state) {
  tavik::TavikDeveloperDiagnosticsStore store(journalFolder());
  const tavik::TavikHistoryEntry entry = benchEntry();
  const tavik::TavikTurnDiagnostics diagnostics = store.load(entry.id);
  for (auto _ : state) benchmark::DoNotOptimize(buildTexts(entry, diagnostics));
}
BENCHMARK(BM_BuildDeveloperTexts)->Unit(benchmark::kMillisecond);

}  // namespace
