#include "platform/media_remote.h"

#include <memory>
#include <mutex>
#include <utility>

#include "platform/dispatch.h"
#include "platform/keyboard_event.h"

namespace tavik::platform {

namespace {

std::shared_ptr<MediaBackend> media() {
  return machineBackend(&Machine::media);
}

constexpr const char* kPerl = "/usr/bin/perl";

// The real child: spawned with both pipes collected, waited for at most the time-out, terminated after it.
media_remote::AdapterRun runRealAdapter(const std::vector<std::string>& arguments, double timeoutSeconds) {
  media_remote::AdapterRun run;
  Process::Options options;
  options.executable = Path(kPerl);
  options.arguments = arguments;
  auto child = Process::spawn(std::move(options));
  if (!child) {
    run.launchError = child.error();
    return run;
  }
  auto finished = (*child)->wait(timeoutSeconds);
  if (!finished) {
    (*child)->kill(15);
    run.outcome = media_remote::AdapterRun::Outcome::timedOut;
    return run;
  }
  run.outcome = media_remote::AdapterRun::Outcome::exited;
  run.result = std::move(*finished);
  return run;
}

}  // namespace

namespace media_remote {

bool load() {
  auto backend = media();
  return backend && backend->mediaRemoteLoadable();
}

bool hasFunction(const std::string& name) {
  auto backend = media();
  return backend && backend->mediaRemoteLoadable() && backend->mediaRemoteHasSymbol(name);
}

std::optional<std::string> stringConstant(const std::string& name) {
  auto backend = media();
  if (!backend || !backend->mediaRemoteLoadable()) return std::nullopt;
  return backend->mediaRemoteStringConstant(name);
}

void getNowPlayingInfo(std::function<void(std::optional<nlohmann::json>)> completion) {
  if (auto backend = media()) backend->getNowPlayingInfo(std::move(completion));
}

void getNowPlayingApplicationIsPlaying(std::function<void(bool)> completion) {
  if (auto backend = media()) backend->getNowPlayingApplicationIsPlaying(std::move(completion));
}

bool sendCommand(int command) {
  auto backend = media();
  return backend && backend->sendMediaRemoteCommand(command);
}

std::optional<NowPlayingItem> localNowPlayingItem() {
  auto backend = media();
  if (!backend || !backend->mediaRemoteLoadable()) return std::nullopt;
  return backend->localNowPlayingItem();
}

AdapterRun runAdapter(const std::vector<std::string>& arguments, double timeoutSeconds) {
  auto backend = media();
  if (!backend) return runRealAdapter(arguments, timeoutSeconds);
  // The termination handler only signals; the result is read after the child has ended.
  struct Cell {
    std::mutex mutex;
    std::optional<ProcessResult> result;
  };
  auto cell = std::make_shared<Cell>();
  auto ended = std::make_shared<Semaphore>(0);
  auto launched = backend->launchAdapter(arguments, [cell, ended](const ProcessResult& result) {
    {
      std::lock_guard lock(cell->mutex);
      cell->result = result;
    }
    ended->signal();
  });
  AdapterRun run;
  if (!launched) {
    run.launchError = launched.error();
    return run;
  }
  if (!ended->wait(timeoutSeconds)) {
    backend->terminateAdapter(*launched);
    run.outcome = AdapterRun::Outcome::timedOut;
    return run;
  }
  std::lock_guard lock(cell->mutex);
  run.outcome = AdapterRun::Outcome::exited;
  run.result = cell->result.value_or(ProcessResult{});
  return run;
}

}  // namespace media_remote

AppleScriptOutcome runAppleScript(const std::string& source) {
  auto backend = media();
  return backend ? backend->runAppleScript(source) : AppleScriptOutcome{};
}

void postSystemDefinedEvent(const SystemDefinedEvent& event) {
  auto backend = media();
  if (!backend) return;
  SystemDefinedEvent ours = event;
  ours.sourceUserData = kOwnEventMarker;
  backend->postSystemDefinedEvent(ours);
}

}  // namespace tavik::platform
