// What owing a turn's upload before it is sent adds to the turn, on the data store's own path: the record owed
// (one line appended to the account's owed file, on the store's queue), its upload through the one check
// (`TavikDataStore::sendOwedUpload`, answered at once here), and the acknowledgement taking it off (the small
// file read and removed). Virtual time on the simulated Mac with real files, so the figure is the store's own
// work per turn, to set beside a whole turn's (bench_app_turn_bench, BM_ClientCpuPerDictationTurn):
//   - OweSendAndAcknowledgeATurnsRecord: a turn's record alone;
//   - ...WithItsCorrection: the record and the corrected record of a paste the field dropped.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/log.h"
#include "platform/sim/mac.h"

namespace {

using namespace tavik;

TavikHistoryEntry turnRecord(int n) {
  TavikHistoryEntry entry;
  entry.id = "turn-" + std::to_string(n);
  entry.createdAtMs = 1767225600000 + n;
  entry.rawText = "明天上午十点开会，讨论新版本的发布计划。";
  entry.finalText = entry.rawText;
  entry.audioPath = "/Users/me/Library/Application Support/Tavik/audio/" + entry.id + ".wav";
  entry.appName = "文本编辑";
  entry.bundleIdentifier = "com.apple.TextEdit";
  entry.scene = "document";
  entry.mode = "dictation";
  entry.asrProvider = "voice-cloud";
  entry.refineProvider = "text-cloud";
  entry.status = "pasted";
  return entry;
}

void owedTurns(benchmark::State& state, bool corrected) {
  sim::Mac mac;
  setPlainLogPathForTesting(mac.home().path() / "plain.log");
  TavikAccountSessionStore sessions;
  sessions.save(TavikAccountSession{"writer", "writer@example.com", "email", "token", 1});
  auto store = TavikDataStore::make(
      TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid")), sessions);
  const TavikAccountSyncClient::RecordUpload taken = [](std::function<void(bool)> finished) {
    finished(true);
  };
  const platform::Path file = TavikDataStore::profileFile("writer", kOwedUploadsFileName);
  int n = 0;
  for (auto _ : state) {
    TavikHistoryEntry record = turnRecord(++n);
    store->sendOwedUpload(store->performSync([&] { return store->oweHistoryUploads("writer", {record}); })[0],
                          taken);
    if (corrected) {
      record.status = "copy-panel";
      store->sendOwedUpload(
          store->performSync([&] { return store->oweHistoryUploads("writer", {record}); })[0], taken);
    }
    mac.clock().runUntilIdle();
    if (platform::files::exists(file)) {
      state.SkipWithError("the acknowledged record is still owed");
      break;
    }
  }
  store.reset();
  setPlainLogPathForTesting({});
}

void BM_OweSendAndAcknowledgeATurnsRecord(benchmark::State& state) {
  owedTurns(state, false);
}
BENCHMARK(BM_OweSendAndAcknowledgeATurnsRecord)->Unit(benchmark::kMicrosecond);

void BM_OweSendAndAcknowledgeATurnsRecordWithItsCorrection(benchmark::State& state) {
  owedTurns(state, true);
}
BENCHMARK(BM_OweSendAndAcknowledgeATurnsRecordWithItsCorrection)->Unit(benchmark::kMicrosecond);

}  // namespace
