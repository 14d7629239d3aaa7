#include "platform/sim/media.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <utility>

#include "platform/sim/records.h"

namespace tavik::sim {

namespace {

constexpr const char* kStateKey = "kMRMediaRemoteNowPlayingInfoPlaybackState";
constexpr const char* kRateKey = "kMRMediaRemoteNowPlayingInfoPlaybackRate";
constexpr const char* kTitleKey = "kMRMediaRemoteNowPlayingInfoTitle";
constexpr const char* kElapsedKey = "kMRMediaRemoteNowPlayingInfoElapsedTime";
constexpr const char* kContentKey = "kMRMediaRemoteNowPlayingInfoContentItemIdentifier";
constexpr const char* kReadVolumeScript = "output volume of (get volume settings)";
constexpr const char* kSetVolumePrefix = "set volume output volume ";
// The play/pause key's data words (key 16 down and up).
constexpr int64_t kPlayPauseKeyDown = 0x100a00;

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

}  // namespace

Media::Media(std::shared_ptr<const VirtualTime> clock)
    : clock_(std::move(clock)),
      queue_(std::make_unique<platform::DispatchQueue>("com.apple.root.user-initiated-qos",
                                                       platform::QoS::userInitiated)) {}

Media::~Media() = default;

void Media::setPlayer(std::optional<MediaPlayer> player) {
  std::lock_guard lock(mutex_);
  if (player) {
    player_ = PlayerState{std::move(*player), now()};
  } else {
    player_.reset();
  }
}

std::optional<MediaPlayer> Media::player() {
  std::lock_guard lock(mutex_);
  if (!player_) return std::nullopt;
  return currentLocked();
}

void Media::setNowPlayingInfoOverride(std::optional<nlohmann::json> info) {
  std::lock_guard lock(mutex_);
  infoOverride_ = std::move(info);
}

void Media::setMediaRemoteLoadable(bool loadable) {
  std::lock_guard lock(mutex_);
  loadable_ = loadable;
}

void Media::removeMediaRemoteSymbol(const std::string& name) {
  std::lock_guard lock(mutex_);
  missingSymbols_.insert(name);
}

void Media::setStringConstant(const std::string& name, std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  constants_[name] = std::move(value);
}

void Media::setNowPlayingInfoLatency(std::optional<double> seconds) {
  std::lock_guard lock(mutex_);
  infoLatency_ = seconds;
}

void Media::setIsPlayingLatency(std::optional<double> seconds) {
  std::lock_guard lock(mutex_);
  isPlayingLatency_ = seconds;
}

void Media::setSendCommandAccepted(bool accepted) {
  std::lock_guard lock(mutex_);
  commandAccepted_ = accepted;
}

void Media::setNowPlayingRequestAvailable(bool available) {
  std::lock_guard lock(mutex_);
  requestAvailable_ = available;
}

void Media::setNowPlayingRequestItem(std::optional<platform::NowPlayingItem> item) {
  std::lock_guard lock(mutex_);
  requestItem_ = std::move(item);
}

void Media::installAdapter(const platform::Path& resources) {
  const platform::Path folder = resources / "mediaremote-adapter";
  const platform::Path framework = folder / "MediaRemoteAdapter.framework";
  (void)platform::files::createDirectories(framework);
  (void)platform::files::atomicReplace(folder / "mediaremote-adapter.pl", "# simulated adapter\n", 0644);
  (void)platform::files::atomicReplace(framework / "MediaRemoteAdapter", "simulated\n", 0755);
  std::lock_guard lock(mutex_);
  adapterFolder_ = folder;
}

void Media::queueAdapterAnswer(AdapterAnswer answer) {
  std::lock_guard lock(mutex_);
  adapterAnswers_.push_back(std::move(answer));
}

void Media::setAdapterRunSeconds(double seconds) {
  std::lock_guard lock(mutex_);
  adapterSeconds_ = seconds;
}

void Media::setOutputVolume(std::optional<int> volume) {
  std::lock_guard lock(mutex_);
  volume_ = volume;
}

std::optional<int> Media::outputVolume() {
  std::lock_guard lock(mutex_);
  return volume_;
}

void Media::setAppleScriptError(std::optional<std::string> description) {
  std::lock_guard lock(mutex_);
  scriptError_ = std::move(description);
}

std::vector<MediaRecord> Media::records() {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<MediaRecord> Media::records(MediaRecord::Kind kind) {
  return ofKind(records(), kind);
}

std::vector<int> Media::volumeSets() {
  std::vector<int> values;
  for (const MediaRecord& record : records(MediaRecord::Kind::volumeSet)) values.push_back(record.value);
  return values;
}

void Media::recordLocked(MediaRecord::Kind kind, std::string detail, int value) {
  records_.push_back(MediaRecord{kind, std::move(detail), value, now()});
}

MediaPlayer Media::currentLocked() const {
  MediaPlayer player = player_->player;
  if (player.playing) player.elapsed += (now() - player_->since) * player.rate;
  return player;
}

std::optional<nlohmann::json> Media::infoLocked() const {
  if (infoOverride_) return infoOverride_;
  if (!player_) return std::nullopt;
  const MediaPlayer player = currentLocked();
  auto key = [this](const char* name) {
    auto it = constants_.find(name);
    return it != constants_.end() && it->second ? *it->second : std::string(name);
  };
  nlohmann::json info = nlohmann::json::object();
  if (player.title) info[key(kTitleKey)] = *player.title;
  if (player.contentID) info[key(kContentKey)] = *player.contentID;
  if (player.reportsState) info[key(kStateKey)] = player.playing ? 1 : 2;
  if (player.reportsRate)
    info[key(kRateKey)] = player.reportedRate.value_or(player.playing ? player.rate : 0.0);
  if (player.reportsElapsed) info[key(kElapsedKey)] = player.elapsed;
  return info;
}

void Media::applyLocked(int command) {
  if (!player_) return;
  const MediaPlayer current = currentLocked();
  const bool playing = command == 2 ? !current.playing : command == 0;
  player_->player = current;
  player_->player.playing = playing;
  player_->since = now();
}

std::string Media::adapterJSONLocked() const {
  if (!player_) return "null\n";
  const MediaPlayer player = currentLocked();
  nlohmann::json answer = nlohmann::json::object();
  if (player.title) answer["title"] = *player.title;
  if (player.contentID) answer["contentItemIdentifier"] = *player.contentID;
  answer["playing"] = player.playing;
  answer["playbackRate"] = player.playing ? player.rate : 0.0;
  answer["elapsedTimeNow"] = player.elapsed;
  return answer.dump() + "\n";
}

bool Media::mediaRemoteLoadable() {
  std::lock_guard lock(mutex_);
  return loadable_;
}

bool Media::mediaRemoteHasSymbol(const std::string& name) {
  std::lock_guard lock(mutex_);
  return loadable_ && missingSymbols_.count(name) == 0;
}

std::optional<std::string> Media::mediaRemoteStringConstant(const std::string& name) {
  std::lock_guard lock(mutex_);
  if (!loadable_ || missingSymbols_.count(name) != 0) return std::nullopt;
  auto it = constants_.find(name);
  return it != constants_.end() ? it->second : std::optional<std::string>(name);
}

void Media::getNowPlayingInfo(std::function<void(std::optional<nlohmann::json>)> completion) {
  std::unique_lock lock(mutex_);
  if (!infoLatency_) return;  // never answers
  if (*infoLatency_ <= 0) {
    std::optional<nlohmann::json> info = infoLocked();
    lock.unlock();
    completion(std::move(info));
    return;
  }
  queue_->asyncAfter(*infoLatency_, [this, completion = std::move(completion)] {
    std::optional<nlohmann::json> info;
    {
      std::lock_guard inner(mutex_);
      info = infoLocked();
    }
    completion(std::move(info));
  });
}

void Media::getNowPlayingApplicationIsPlaying(std::function<void(bool)> completion) {
  std::unique_lock lock(mutex_);
  if (!isPlayingLatency_) return;
  if (*isPlayingLatency_ <= 0) {
    const bool playing = player_ && player_->player.playing;
    lock.unlock();
    completion(playing);
    return;
  }
  queue_->asyncAfter(*isPlayingLatency_, [this, completion = std::move(completion)] {
    bool playing = false;
    {
      std::lock_guard inner(mutex_);
      playing = player_ && player_->player.playing;
    }
    completion(playing);
  });
}

bool Media::sendMediaRemoteCommand(int command) {
  std::lock_guard lock(mutex_);
  recordLocked(MediaRecord::Kind::mediaRemoteCommand, std::to_string(command), command);
  if (!commandAccepted_) return false;
  if (player_ && player_->player.obeysCommands) applyLocked(command);
  return true;
}

std::optional<platform::NowPlayingItem> Media::localNowPlayingItem() {
  std::lock_guard lock(mutex_);
  if (!requestAvailable_) return std::nullopt;
  if (requestItem_) return requestItem_;
  if (!player_) return std::nullopt;
  platform::NowPlayingItem item;
  item.nowPlayingInfo = infoLocked();
  item.calculatedPlaybackPosition = currentLocked().elapsed;
  return item;
}

platform::Expected<uint64_t> Media::launchAdapter(
    const std::vector<std::string>& arguments,
    std::function<void(const platform::ProcessResult&)> terminated) {
  std::lock_guard lock(mutex_);
  const std::vector<std::string> given(arguments.size() > 2 ? arguments.begin() + 2 : arguments.end(),
                                       arguments.end());
  recordLocked(MediaRecord::Kind::adapterRun, joined(given));
  AdapterAnswer answer;
  answer.seconds = adapterSeconds_;
  if (!adapterAnswers_.empty()) {
    answer = adapterAnswers_.front();
    adapterAnswers_.pop_front();
  } else if (arguments.empty() || !platform::files::exists(platform::Path(arguments[0]))) {
    answer.status = 2;
    answer.standardError = "Can't open perl script: No such file or directory\n";
  } else if (given.size() >= 1 && given[0] == "get") {
    answer.standardOutput = adapterJSONLocked();
  } else if (given.size() == 2 && given[0] == "send") {
    int command = -1;
    std::from_chars(given[1].data(), given[1].data() + given[1].size(), command);
    if ((command == 0 || command == 1) && player_ && player_->player.obeysCommands) applyLocked(command);
    answer.status = command == 0 || command == 1 ? 0 : 1;
  } else {
    answer.status = 1;
    answer.standardError = "unknown command\n";
  }
  if (answer.launchFails) {
    return platform::Error{"TavikProcess", ENOENT, "The file \u201cperl\u201d doesn\u2019t exist."};
  }
  const uint64_t run = nextRun_++;
  runningAdapters_.insert(run);
  platform::ProcessResult result{answer.status, 0, answer.standardOutput, answer.standardError};
  queue_->asyncAfter(answer.seconds, [this, run, result, terminated = std::move(terminated)] {
    {
      std::lock_guard inner(mutex_);
      if (runningAdapters_.erase(run) == 0) return;  // terminated meanwhile
    }
    terminated(result);
  });
  return run;
}

void Media::terminateAdapter(uint64_t run) {
  std::lock_guard lock(mutex_);
  if (runningAdapters_.erase(run) != 0)
    recordLocked(MediaRecord::Kind::adapterTerminated, std::to_string(run));
}

platform::AppleScriptOutcome Media::runAppleScript(const std::string& source) {
  std::lock_guard lock(mutex_);
  recordLocked(MediaRecord::Kind::appleScript, source);
  platform::AppleScriptOutcome outcome;
  outcome.compiled = true;
  if (scriptError_) {
    outcome.errorDescription = *scriptError_;
    return outcome;
  }
  if (source == kReadVolumeScript) {
    outcome.stringValue = volume_ ? std::to_string(*volume_) : std::string("missing value");
    return outcome;
  }
  if (source.rfind(kSetVolumePrefix, 0) == 0) {
    const std::string number = source.substr(std::string(kSetVolumePrefix).size());
    int value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc() && end == number.data() + number.size()) {
      volume_ = std::clamp(value, 0, 100);
      recordLocked(MediaRecord::Kind::volumeSet, source, *volume_);
      outcome.stringValue = "";
      return outcome;
    }
  }
  outcome.errorDescription = "A identifier can\u2019t go after this identifier.";
  return outcome;
}

void Media::setEventRoute(std::function<void(const platform::SystemDefinedEvent&)> route) {
  std::lock_guard lock(mutex_);
  eventRoute_ = std::move(route);
}

void Media::postSystemDefinedEvent(const platform::SystemDefinedEvent& event) {
  std::function<void(const platform::SystemDefinedEvent&)> route;
  {
    std::lock_guard lock(mutex_);
    recordLocked(MediaRecord::Kind::mediaKey, std::to_string(event.data1), static_cast<int>(event.data1));
    if (event.type == 14 && event.subtype == 8 && event.data1 == kPlayPauseKeyDown && player_ &&
        player_->player.obeysMediaKey) {
      applyLocked(2);
    }
    route = eventRoute_;
  }
  if (route) route(event);
}

}  // namespace tavik::sim
