// What the launch's sweep of the temporaries killed saves left costs, with 0, 10,000 and 100,000 recordings
// in audio/ (and four stale temporaries, made again before every round), side by side:
//   - BM_LaunchSweep: the sweep itself (`removeStaleKeptTemporaries`). `path` 0 is the sweep as it was,
//     reproduced here: the same sweep and, besides it, an lstat of every entry of every folder swept (it
//     stat'ed each name that was not a temporary to tell a folder); 1 the sweep as it is (names and the
//     listing's types first, a stat for the folders and the temporaries only).
//   - BM_LaunchToBind: what the sweep adds to the way from the start to the socket's bind. `path` 0 runs
//     it there, on the main thread, as it was; 1 starts it on a thread of its own, as the start now does
//     after the bind (the round ends when the sweep has, not timed).
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/kept_temporaries.h"
#include "platform/files.h"

namespace {

using namespace tavik;
using platform::Path;

double wallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A home with `recordings` recordings ("<UUID>.wav") in audio/, made once per size.
class SweepHome {
 public:
  explicit SweepHome(size_t recordings) {
    platform::setHomeDirectory(home_);
    if (!platform::files::createDirectories(audio())) std::abort();
    for (size_t i = 0; i < recordings; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%08zX-0A1B-4C5D-8E9F-0A1B2C3D4E5F.wav", i);
      if (!platform::files::append(audio() / name, "RIFF")) std::abort();
    }
  }
  ~SweepHome() {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
  Path audio() const { return home_ / "Library/Application Support/Tavik/audio"; }
  // What killed saves left: four temporaries, taken by every sweep.
  void leaveTemporaries() const {
    for (const char* name : {".00000001-0A1B-4C5D-8E9F-0A1B2C3D4E5F.wav.tavik-tmp-Ab12Cd",
                             ".X.wav.tavik-tmp-Ef34Gh", ".Y.wav.tavik-tmp-Ij56Kl", ".Z.wav.tavik-tmp-Mn78Op"})
      if (!platform::files::append(audio() / name, "RIFF")) std::abort();
  }

 private:
  Path home_ = platform::files::makeTemporaryDirectory("tavik-sweep-bench").value();
};

// The stat per entry the sweep made before it judged by name: every entry of every folder under `folder`.
size_t statEveryEntry(const Path& folder) {
  size_t stats = 0;
  DIR* directory = ::opendir(folder.c_str());
  if (directory == nullptr) return 0;
  while (const struct dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info {};
    ++stats;
    if (::lstat((folder / name).c_str(), &info) == 0 && S_ISDIR(info.st_mode))
      stats += statEveryEntry(folder / name);
  }
  ::closedir(directory);
  return stats;
}

void sweepAsItWas() {
  for (const KeptFileFolder& folder : keptFileFolders())
    if (folder.recursive)
      benchmark::DoNotOptimize(statEveryEntry(platform::homeDirectory() / folder.relative));
  benchmark::DoNotOptimize(removeStaleKeptTemporaries());
}

void BM_LaunchSweep(benchmark::State& state) {
  SweepHome home(static_cast<size_t>(state.range(0)));
  const bool asItWas = state.range(1) == 0;
  for (auto _ : state) {
    home.leaveTemporaries();
    const double start = wallSeconds();
    if (asItWas) {
      sweepAsItWas();
    } else {
      benchmark::DoNotOptimize(removeStaleKeptTemporaries());
    }
    state.SetIterationTime(wallSeconds() - start);
  }
  state.SetLabel(asItWas ? "old: a stat per entry" : "new: by name first");
}

void BM_LaunchToBind(benchmark::State& state) {
  SweepHome home(static_cast<size_t>(state.range(0)));
  const bool asItWas = state.range(1) == 0;
  for (auto _ : state) {
    home.leaveTemporaries();
    const double start = wallSeconds();
    if (asItWas) {
      sweepAsItWas();
      state.SetIterationTime(wallSeconds() - start);
    } else {
      std::jthread sweep([] { removeStaleKeptTemporaries(); });
      state.SetIterationTime(wallSeconds() - start);
    }
  }
  state.SetLabel(asItWas ? "old: swept before the bind" : "new: swept on a thread after it");
}

void atRecordings(benchmark::internal::Benchmark* run) {
  for (int64_t recordings : {0, 10000, 100000})
    for (int64_t path : {0, 1}) run->Args({recordings, path});
  run->ArgNames({"recordings", "path"})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
}

BENCHMARK(BM_LaunchSweep)->Apply(atRecordings);
BENCHMARK(BM_LaunchToBind)->Apply(atRecordings);

}  // namespace
