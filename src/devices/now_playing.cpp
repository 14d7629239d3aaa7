// Now-playing detection: the static operations of MediaPlaybackPauseController.
//
// A framework query hands its answer over through a cell guarded by its own lock and a semaphore; the caller
// waits at most its time-out, and a completion that arrives later fills a cell nobody reads any more.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/json.h"
#include "base/text.h"
#include "core/diagnostics.h"
#include "devices/media_playback_pause_controller.h"
#include "platform/bundle.h"
#include "platform/media_remote.h"

namespace tavik {

namespace {

namespace mr = platform::media_remote;

constexpr double kAdapterTimeout = 0.9;
constexpr double kElapsedAdvanceWait = 0.24;
constexpr double kElapsedAdvanceMinimum = 0.05;
constexpr int kStaticElapsedProbeTimeoutMs = 80;

template <typename Value>
struct Cell {
  std::mutex mutex;
  std::optional<Value> value;
  platform::Semaphore signal{0};
};

// Asks a framework function and waits at most `timeoutMs`; nullopt on time-out. The answer itself may be
// "nothing" (an optional inside).
template <typename Value>
std::optional<Value> awaitFramework(int timeoutMs,
                                    const std::function<void(std::function<void(Value)>)>& ask) {
  auto cell = std::make_shared<Cell<Value>>();
  ask([cell](Value value) {
    {
      std::lock_guard lock(cell->mutex);
      cell->value = std::move(value);
    }
    cell->signal.signal();
  });
  if (!cell->signal.wait(timeoutMs / 1000.0)) return std::nullopt;
  std::lock_guard lock(cell->mutex);
  return cell->value;
}

std::string formatRate(double rate) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", rate);
  return buffer;
}

void pauseFor(double seconds) {
  platform::Semaphore never(0);
  (void)never.wait(seconds);
}

std::optional<NowPlayingInfoSnapshot> fallbackSnapshot(bool adapterAllowed) {
  if (auto snapshot = nowPlayingRequestSnapshot()) return snapshot;
  if (adapterAllowed) return MediaPlaybackPauseController::adapterNowPlayingSnapshot();
  return std::nullopt;
}

std::string decodedUTF8(const std::string& bytes) {
  return text::isValidUTF8(bytes) ? bytes : std::string();
}

std::string joined(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

}  // namespace

std::optional<double> anyToDouble(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string textValue = value.get<std::string>();
  if (textValue.empty() || text::isWhitespace(static_cast<unsigned char>(textValue.front())))
    return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(textValue.c_str(), &end);
  if (end != textValue.c_str() + textValue.size()) return std::nullopt;
  return parsed;
}

NowPlayingInfoSnapshot nowPlayingSnapshotFromInfo(const nlohmann::json& info, const std::string& source) {
  // The first of: the exported constant's value, the constant's name, the short key; of the right type.
  auto lookup = [&info](const char* constant, const char* shortKey,
                        bool wantsNumber) -> std::optional<nlohmann::json> {
    std::vector<std::string> keys;
    if (auto exported = mr::stringConstant(constant)) keys.push_back(*exported);
    keys.emplace_back(constant);
    keys.emplace_back(shortKey);
    if (!info.is_object()) return std::nullopt;
    for (const std::string& key : keys) {
      auto it = info.find(key);
      if (it == info.end()) continue;
      if (wantsNumber ? it->is_number() : it->is_string()) return *it;
    }
    return std::nullopt;
  };
  auto number = [&](const char* constant, const char* shortKey) -> std::optional<double> {
    if (auto value = lookup(constant, shortKey, true)) return value->get<double>();
    return std::nullopt;
  };
  auto string = [&](const char* constant, const char* shortKey) -> std::optional<std::string> {
    if (auto value = lookup(constant, shortKey, false)) return value->get<std::string>();
    return std::nullopt;
  };
  NowPlayingInfoSnapshot snapshot;
  snapshot.source = source;
  snapshot.playbackRate = number("kMRMediaRemoteNowPlayingInfoPlaybackRate", "PlaybackRate");
  snapshot.playbackState = number("kMRMediaRemoteNowPlayingInfoPlaybackState", "PlaybackState");
  snapshot.title = string("kMRMediaRemoteNowPlayingInfoTitle", "Title");
  snapshot.elapsedTime = number("kMRMediaRemoteNowPlayingInfoElapsedTime", "ElapsedTime");
  snapshot.contentID = string("kMRMediaRemoteNowPlayingInfoContentItemIdentifier", "ContentItemIdentifier");
  return snapshot;
}

std::optional<NowPlayingInfoSnapshot> nowPlayingRequestSnapshot() {
  const auto item = mr::localNowPlayingItem();
  if (!item || !item->nowPlayingInfo || !item->nowPlayingInfo->is_object()) return std::nullopt;
  NowPlayingInfoSnapshot snapshot = nowPlayingSnapshotFromInfo(*item->nowPlayingInfo, "now-playing-request");
  if (!snapshot.elapsedTime && item->answersMetadata && item->calculatedPlaybackPosition &&
      item->calculatedPlaybackPosition->is_number()) {
    snapshot.elapsedTime = item->calculatedPlaybackPosition->get<double>();
  }
  return snapshot;
}

std::optional<NowPlayingInfoSnapshot> MediaPlaybackPauseController::nowPlayingInfo(int timeoutMs,
                                                                                   bool adapterAllowed) {
  if (!mr::hasFunction("MRMediaRemoteGetNowPlayingInfo")) return fallbackSnapshot(adapterAllowed);
  using Info = std::optional<nlohmann::json>;
  const auto answer = awaitFramework<Info>(
      timeoutMs, [](std::function<void(Info)> completion) { mr::getNowPlayingInfo(std::move(completion)); });
  if (!answer) {
    recordDiagnosticEvent("media_now_playing_info_timeout", DiagnosticLevel::warning);
    return std::nullopt;
  }
  if (!*answer || !(*answer)->is_object()) return fallbackSnapshot(adapterAllowed);
  return nowPlayingSnapshotFromInfo(**answer, "mediaremote");
}

std::optional<NowPlayingState> MediaPlaybackPauseController::nowPlayingInfoState(int timeoutMs,
                                                                                 bool adapterAllowed) {
  const auto first = nowPlayingInfo(timeoutMs, adapterAllowed);
  if (!first) return std::nullopt;
  const std::string prefix = "now-playing-info-" + first->source;
  if (first->playbackState) {
    const double state = *first->playbackState;
    if (state == 1) return NowPlayingState{true, prefix + "-state-playing", first->title};
    if (state == 2 || state == 3) {
      return NowPlayingState{false, prefix + "-state-" + std::to_string(static_cast<int>(state)),
                             first->title};
    }
  }
  if (first->playbackRate && *first->playbackRate > 0.01) {
    return NowPlayingState{true, prefix + "-rate-" + formatRate(*first->playbackRate), first->title};
  }
  if (first->elapsedTime && (first->title || first->contentID)) {
    pauseFor(kElapsedAdvanceWait);
    const auto second = nowPlayingInfo(timeoutMs, adapterAllowed);
    if (second && second->contentID == first->contentID && second->title == first->title &&
        second->elapsedTime && *second->elapsedTime - *first->elapsedTime > kElapsedAdvanceMinimum) {
      return NowPlayingState{true, prefix + "-elapsed-advancing", first->title};
    }
    const auto further = nowPlayingInfo(kStaticElapsedProbeTimeoutMs, false);
    recordDiagnosticEvent(
        "media_now_playing_elapsed_static", DiagnosticLevel::info, std::nullopt,
        {{"title", first->title.value_or("")},
         {"playbackRate", first->playbackRate.value_or(-1)},
         {"firstElapsed", *first->elapsedTime},
         {"secondElapsed", further && further->elapsedTime ? *further->elapsedTime : -1.0}});
  }
  if (!first->playbackRate) return NowPlayingState{false, prefix + "-no-rate", first->title};
  return NowPlayingState{false, prefix + "-rate-" + formatRate(*first->playbackRate), first->title};
}

std::optional<bool> MediaPlaybackPauseController::isNowPlayingApplicationPlaying(int timeoutMs) {
  if (!mr::hasFunction("MRMediaRemoteGetNowPlayingApplicationIsPlaying")) return std::nullopt;
  const auto answer = awaitFramework<bool>(timeoutMs, [](std::function<void(bool)> completion) {
    mr::getNowPlayingApplicationIsPlaying(std::move(completion));
  });
  if (!answer) recordDiagnosticEvent("media_now_playing_timeout", DiagnosticLevel::warning);
  return answer;
}

NowPlayingState MediaPlaybackPauseController::currentPlaybackState(int timeoutMs, bool adapterAllowed) {
  if (auto state = nowPlayingInfoState(timeoutMs, adapterAllowed)) return *state;
  const auto playing = isNowPlayingApplicationPlaying(timeoutMs);
  if (!playing) return NowPlayingState{false, "unavailable", std::nullopt};
  if (*playing) return NowPlayingState{true, "application-is-playing-fallback", std::nullopt};
  return NowPlayingState{false, "application-is-playing-false", std::nullopt};
}

std::optional<MediaRemoteAdapterPaths> MediaPlaybackPauseController::locateMediaRemoteAdapter() {
  std::vector<platform::Path> bases;
  const platform::Path resources = platform::resourceDirectory();
  if (!resources.empty()) bases.push_back(resources);
  std::error_code error;
  const platform::Path workingDirectory = std::filesystem::current_path(error);
  if (!error) bases.push_back(workingDirectory / "Resources");
  for (const platform::Path& base : bases) {
    const platform::Path folder = base / "mediaremote-adapter";
    const platform::Path script = folder / "mediaremote-adapter.pl";
    const platform::Path framework = folder / "MediaRemoteAdapter.framework";
    if (platform::files::exists(script) && platform::files::exists(framework / "MediaRemoteAdapter")) {
      return MediaRemoteAdapterPaths{script, framework};
    }
  }
  return std::nullopt;
}

std::optional<MediaRemoteAdapterResult> MediaPlaybackPauseController::runMediaRemoteAdapter(
    const std::vector<std::string>& arguments) {
  const auto paths = locateMediaRemoteAdapter();
  if (!paths) return std::nullopt;
  std::vector<std::string> command{paths->script.string(), paths->framework.string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const mr::AdapterRun run = mr::runAdapter(command, kAdapterTimeout);
  switch (run.outcome) {
    case mr::AdapterRun::Outcome::launchFailed:
      recordDiagnosticEvent("media_remote_adapter_launch_failed", DiagnosticLevel::warning, std::nullopt,
                            {{"error", run.launchError.message}});
      return std::nullopt;
    case mr::AdapterRun::Outcome::timedOut:
      recordDiagnosticEvent("media_remote_adapter_timeout", DiagnosticLevel::warning, std::nullopt,
                            {{"arguments", joined(arguments)}});
      return std::nullopt;
    case mr::AdapterRun::Outcome::exited:
      break;
  }
  return MediaRemoteAdapterResult{run.result.exitStatus, decodedUTF8(run.result.standardOutput),
                                  decodedUTF8(run.result.standardError)};
}

std::optional<NowPlayingInfoSnapshot> MediaPlaybackPauseController::adapterNowPlayingSnapshot() {
  const auto result = runMediaRemoteAdapter({"get", "--now", "--no-artwork"});
  if (!result) return std::nullopt;
  if (result->status != 0) {
    recordDiagnosticEvent("media_remote_adapter_get_failed", DiagnosticLevel::warning, std::nullopt,
                          {{"status", result->status}, {"stderr", result->standardError}});
    return std::nullopt;
  }
  const std::string output = text::trim(result->standardOutput);
  if (output.empty() || output == "null") return std::nullopt;
  const auto parsed = json::parseObject(output);
  if (!parsed) return std::nullopt;
  const nlohmann::json& answer = *parsed;
  NowPlayingInfoSnapshot snapshot;
  snapshot.source = "adapter";
  snapshot.title = json::getString(answer, "title");
  snapshot.contentID = json::getString(answer, "contentItemIdentifier");
  if (auto it = answer.find("playbackRate"); it != answer.end()) snapshot.playbackRate = anyToDouble(*it);
  if (auto it = answer.find("elapsedTimeNow"); it != answer.end()) snapshot.elapsedTime = anyToDouble(*it);
  if (!snapshot.elapsedTime) {
    if (auto it = answer.find("elapsedTime"); it != answer.end()) snapshot.elapsedTime = anyToDouble(*it);
  }
  if (auto playing = json::getBool(answer, "playing")) snapshot.playbackState = *playing ? 1 : 2;
  return snapshot;
}

}  // namespace tavik
