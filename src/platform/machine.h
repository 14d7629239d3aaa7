// The machine the platform API runs on, for the facilities Linux has no real implementation of.
//
// Files, processes, threads, sockets, user-defaults files and time are real here and never go through this
// header. What only a Mac has (the pasteboard, screens and the mouse, the workspace, sounds, the audio
// hardware) and what a machine may take over (the clock and executor, URL loading) is reached through the
// backends of the one installed `Machine`. The simulated Mac (src/platform/sim/) fills a `Machine` when it is
// created and clears it when it is destroyed; the composition root decides whether there is one. Platform
// code asks `installedMachine()` and never names the implementation.
//
// With no machine installed (or a backend left empty) each API answers as a Mac without that hardware would:
// no screens and the mouse at (0, 0), an empty pasteboard that refuses writes, URLs that nothing opens,
// sounds that are not heard, no audio input device, URL loading on real sockets and the real executor.
// Nothing crashes.
//
// A new facility adds its backend interface here, one field to `Machine`, and the simulated Mac fills it.
//
// Thread: any. Backends are called from any thread and lock for themselves; a caller holds the machine's
// shared pointer for the length of one call, so a machine torn down meanwhile stays valid until it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/error.h"
#include "platform/pasteboard.h"
#include "platform/screen.h"

namespace tavik::platform {

namespace detail {
class VirtualScheduler;
}
namespace net_detail {
class Backend;
}

// The general pasteboard as our own application uses it (platform::Pasteboard forwards here).
class PasteboardBackend {
 public:
  virtual ~PasteboardBackend() = default;
  virtual int64_t changeCount() = 0;
  virtual int64_t clearContents() = 0;
  virtual bool setString(const std::string& text, const std::string& type) = 0;
  virtual bool writeObjects(const std::vector<PasteboardItem>& items) = 0;
  virtual std::optional<std::string> stringForType(const std::string& type) = 0;
  virtual std::vector<PasteboardItem> pasteboardItems() = 0;
};

// The displays and the mouse, read in one consistent snapshot.
struct Desktop {
  std::vector<Screen> screens;  // in attachment order
  std::optional<ScreenID> mainID;
  Point mouse;
};

class ScreensBackend {
 public:
  virtual ~ScreensBackend() = default;
  virtual Desktop desktop() = 0;
};

class WorkspaceBackend {
 public:
  virtual ~WorkspaceBackend() = default;
  // True when an application accepted the URL.
  virtual bool openURL(const std::string& url) = 0;
};

// A sound being played or stopped (platform::Sound).
struct SoundPlayback {
  std::string name;          // the file name without extension
  std::string path;          // the file it was loaded from
  float volume = 1.0f;       // at the time of the call
  double startPosition = 0;  // seconds into the sound
};

class SoundBackend {
 public:
  virtual ~SoundBackend() = default;
  // True when the sound started playing.
  virtual bool play(const SoundPlayback& sound) = 0;
  virtual void stop(const SoundPlayback& sound) = 0;
};

// What the audio engine did, as the audio hardware hears of it.
enum class AudioEngineEvent {
  engineStarted,
  engineStartFailed,
  engineStopped,
  tapInstalled,
  tapInstallFailed,
  tapRemoved,
  tapRemoveFailed,
  voiceProcessingChanged,
  voiceProcessingFailed,
};

// Failures the machine imposes on the sample-rate converter (which is otherwise real).
struct AudioConverterFaults {
  bool failCreation = false;          // AudioConverter::make answers nullptr
  std::optional<Error> convertError;  // every conversion reports this error
  bool convertErrorStatus = false;    // every conversion answers the error status without an error
  std::optional<Error> drainError;    // a conversion at end of stream reports this error
  // A conversion whose output buffer is already filled by output held back from earlier runs returns without
  // asking for input, as the platform's converter may.
  bool holdBackInputWhenOutputFull = false;
};

// The input device under the audio engine (src/platform/audio_engine.cpp) and the converter's faults.
class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // The current input device's format; nullopt when there is none.
  virtual std::optional<AudioFormat> inputFormat() = 0;
  // The engine starts capturing at `monotonicSeconds`: answers the signal's frame index then, at
  // `sampleRate`.
  virtual int64_t startSignal(double monotonicSeconds, double sampleRate) = 0;
  // The mono signal at frames [first, first + count) at `sampleRate`.
  virtual void renderSignal(int64_t first, uint32_t count, double sampleRate, float* out) = 0;
  // A fault for this operation, when one is due (each answer uses it up).
  virtual std::optional<AudioException> takeTapInstallFault() = 0;
  virtual std::optional<AudioException> takeTapRemovalFault() = 0;
  virtual std::optional<Error> takeStartFault() = 0;
  virtual bool voiceProcessingAvailable() = 0;
  virtual bool hostTimesAvailable() = 0;
  virtual AudioConverterFaults converterFaults() = 0;
  virtual void record(AudioEngineEvent event, std::string detail) = 0;
  virtual void noteBufferDelivered() = 0;
};

struct Machine {
  std::shared_ptr<PasteboardBackend> pasteboard;
  std::shared_ptr<ScreensBackend> screens;
  std::shared_ptr<WorkspaceBackend> workspace;
  std::shared_ptr<SoundBackend> sounds;
  std::shared_ptr<AudioBackend> audio;
  // URL loading: every resumed task starts here (a backend may hand it on to real sockets).
  std::shared_ptr<net_detail::Backend> network;
  // Virtual time: every queue, timer and wait runs on this executor and platform::Clock reads its clock.
  std::shared_ptr<detail::VirtualScheduler> executor;
};

// Installs `machine` in place of the one before (nullptr: none). The composition root and the simulated Mac
// call this; nothing else does.
void installMachine(std::shared_ptr<const Machine> machine);
// The installed machine, or nullptr.
std::shared_ptr<const Machine> installedMachine();

// One backend of the installed machine, or nullptr (no machine, or the machine lacks it).
template <typename Backend>
std::shared_ptr<Backend> machineBackend(std::shared_ptr<Backend> Machine::*field) {
  auto machine = installedMachine();
  return machine ? machine.get()->*field : nullptr;
}

}  // namespace tavik::platform
