// The simulated Mac's media: the now-playing player, the private MediaRemote framework that reports it and
// takes play and pause commands, the media-remote adapter (its files in a resource folder, its JSON answers,
// its run time), the system output volume as AppleScript reads and sets it, and system-defined events posted
// at the HID tap (the play/pause media key, which toggles the player).
//
// The player has a title, a content identifier, a playing state and a rate; its elapsed time advances with
// the (virtual) clock while it plays. What the framework's now-playing dictionary reports of it can be chosen
// per field (a player that reports no state, or a rate of 0 while it plays), or replaced by a raw dictionary.
// Each path can fail as on the Mac: the framework or one of its symbols missing, a query that answers late or
// never, a command that is refused or ignored by the player, an adapter that fails to launch, exits non-zero
// or runs past its time-out, AppleScript errors and an unreadable volume.
//
// The output-volume scripts are answered here until the scripting-bridge facility answers them for every
// caller. A posted event is recorded and acted on here, and travels the keyboard's route from the HID level
// as well (`setEventRoute`, which the Mac wires), so every tap hears it as on a Mac.
//
// Everything done to the media is recorded with virtual timestamps. Thread: any (one lock); completions run
// on the facility's own queue (at once on the asking thread where a latency is 0, as on a Mac in real time).
// Part of the simulated Mac (sim::Mac::media()); the system's code never includes this header.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "platform/sim/virtual_time.h"

namespace tavik::sim {

struct MediaPlayer {
  std::optional<std::string> title = std::string("Song");
  std::optional<std::string> contentID;
  bool playing = false;
  double rate = 1.0;                   // while playing
  double elapsed = 0;                  // seconds into the item when it was set
  bool reportsState = false;           // kMRMediaRemoteNowPlayingInfoPlaybackState (1 playing, 2 paused)
  bool reportsRate = true;             // ...PlaybackRate: the rate while playing, else 0
  std::optional<double> reportedRate;  // reported in place of the real rate
  bool reportsElapsed = true;          // ...ElapsedTime
  bool obeysCommands = true;           // play and pause from MediaRemote and the adapter
  bool obeysMediaKey = true;           // the play/pause key toggles it
};

struct MediaRecord {
  enum class Kind { mediaRemoteCommand, adapterRun, adapterTerminated, mediaKey, volumeSet, appleScript };
  Kind kind = Kind::mediaRemoteCommand;
  std::string detail;  // the command number, the adapter's arguments, the event's data word, the script
  int value = 0;       // the volume set, the command
  double time = 0;     // virtual seconds
};

// One scripted run of the adapter in place of the model's own answer.
struct AdapterAnswer {
  bool launchFails = false;
  int status = 0;
  std::string standardOutput;
  std::string standardError;
  double seconds = 0.05;  // run time (past the caller's time-out: it is terminated)
};

class Media : public platform::MediaBackend {
 public:
  explicit Media(std::shared_ptr<const VirtualTime> clock);
  ~Media() override;

  // --- Scripting ---
  void setPlayer(std::optional<MediaPlayer> player);
  std::optional<MediaPlayer> player();  // with the elapsed time advanced to now
  // A raw now-playing dictionary answered in place of the player's (nullopt: the player's again).
  void setNowPlayingInfoOverride(std::optional<nlohmann::json> info);
  void setMediaRemoteLoadable(bool loadable);
  void removeMediaRemoteSymbol(const std::string& name);
  // The value of an exported string constant (by default its own name); nullopt: not exported.
  void setStringConstant(const std::string& name, std::optional<std::string> value);
  // Seconds before the framework's completions run on the facility's queue; 0: at once, on the asking thread
  // before the call returns (the answer is what the model holds, so a caller that waits for it never sleeps);
  // nullopt: never.
  void setNowPlayingInfoLatency(std::optional<double> seconds);
  void setIsPlayingLatency(std::optional<double> seconds);
  void setSendCommandAccepted(bool accepted);
  // MRNowPlayingRequest: off by default.
  void setNowPlayingRequestAvailable(bool available);
  void setNowPlayingRequestItem(std::optional<platform::NowPlayingItem> item);  // nullopt: from the player
  // Creates "mediaremote-adapter/mediaremote-adapter.pl" and its framework executable under `resources`.
  void installAdapter(const platform::Path& resources);
  void queueAdapterAnswer(AdapterAnswer answer);
  void setAdapterRunSeconds(double seconds);
  void setOutputVolume(std::optional<int> volume);  // nullopt: reads as "missing value"
  std::optional<int> outputVolume();
  // Every AppleScript fails with this description (nullopt: they work again).
  void setAppleScriptError(std::optional<std::string> description);
  // Where a posted system-defined event goes besides the player: called outside the lock, on the posting
  // thread.
  void setEventRoute(std::function<void(const platform::SystemDefinedEvent&)> route);

  // --- Inspection ---
  std::vector<MediaRecord> records();
  std::vector<MediaRecord> records(MediaRecord::Kind kind);
  std::vector<int> volumeSets();  // every volume set, in order

  // --- The platform's side (platform/media_remote.h) ---
  bool mediaRemoteLoadable() override;
  bool mediaRemoteHasSymbol(const std::string& name) override;
  std::optional<std::string> mediaRemoteStringConstant(const std::string& name) override;
  void getNowPlayingInfo(std::function<void(std::optional<nlohmann::json>)> completion) override;
  void getNowPlayingApplicationIsPlaying(std::function<void(bool)> completion) override;
  bool sendMediaRemoteCommand(int command) override;
  std::optional<platform::NowPlayingItem> localNowPlayingItem() override;
  platform::Expected<uint64_t> launchAdapter(
      const std::vector<std::string>& arguments,
      std::function<void(const platform::ProcessResult&)> terminated) override;
  void terminateAdapter(uint64_t run) override;
  platform::AppleScriptOutcome runAppleScript(const std::string& source) override;
  void postSystemDefinedEvent(const platform::SystemDefinedEvent& event) override;

 private:
  struct PlayerState {
    MediaPlayer player;
    double since = 0;  // clock time of `player.elapsed`
  };
  double now() const { return clock_->elapsed(); }
  void recordLocked(MediaRecord::Kind kind, std::string detail, int value = 0);
  MediaPlayer currentLocked() const;
  std::optional<nlohmann::json> infoLocked() const;
  // Play (0), pause (1) or toggle (2) the player, if it listens.
  void applyLocked(int command);
  std::string adapterJSONLocked() const;

  const std::shared_ptr<const VirtualTime> clock_;
  std::mutex mutex_;
  std::optional<PlayerState> player_;
  std::optional<nlohmann::json> infoOverride_;
  std::function<void(const platform::SystemDefinedEvent&)> eventRoute_;
  bool loadable_ = true;
  std::set<std::string> missingSymbols_;
  std::map<std::string, std::optional<std::string>> constants_;
  std::optional<double> infoLatency_ = 0.01;
  std::optional<double> isPlayingLatency_ = 0.01;
  bool commandAccepted_ = true;
  bool requestAvailable_ = false;
  std::optional<platform::NowPlayingItem> requestItem_;
  std::optional<platform::Path> adapterFolder_;
  std::deque<AdapterAnswer> adapterAnswers_;
  double adapterSeconds_ = 0.05;
  uint64_t nextRun_ = 1;
  std::set<uint64_t> runningAdapters_;
  std::optional<int> volume_ = 50;
  std::optional<std::string> scriptError_;
  std::vector<MediaRecord> records_;
  std::unique_ptr<platform::DispatchQueue> queue_;
};

}  // namespace tavik::sim
