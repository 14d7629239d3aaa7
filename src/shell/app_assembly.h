// The whole application assembled on a simulated Mac: the process-wide services (`AppRoot`), the speech
// engine, the refiner, the media controller, the keyboard detectors, the application delegate with its
// environment filled by real collaborators, and the windows the delegate does not own (the learning panel's
// notices). src/main.cpp runs it on the real executor under Qt's main loop; the benchmarks and the end-to-end
// tests run the same assembly (tests/shell/app_world.h), in virtual time.
//
// `assembleApp` builds and installs everything but does not launch: the caller calls
// `delegate->applicationDidFinishLaunching()` when its loop is ready. `fillEnvironment` is the one place
// where the delegate's collaborators are chosen.
//
// Thread: the main thread; a QApplication must exist. One assembly at a time: it installs the process-wide
// services, and destroying it puts the defaults back. Nothing fails here: the parts log their own failures.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_root.h"
#include "app/shortcut_detectors.h"
#include "app/ui/app_delegate.h"
#include "platform/keyboard.h"
#include "platform/sim/mac.h"

namespace tavik {
class EditObserver;
class EscapeCancelMonitor;
class MediaPlaybackPauseController;
class MicrophoneProbeCoordinator;
class RecordingStopShortcutMonitor;
class TavikMicrophoneSelectionPanel;
class SpeechEngine;
class TavikBackCaseReporter;
class TavikLearningPanel;
class TranscriptRefiner;
class TurnRefinementController;
}  // namespace tavik

namespace tavik::shell {

class AssembledApp;
class TurnHosts;

struct AppAssemblyOptions {
  // This process's identifier and launch time (the single-instance check at launch, which finds this process
  // alone: a start on a home that has an instance ends in main before it assembles anything); 0: the real
  // process's.
  int32_t ownPid = 0;
  double launchDate = 0;
  // The application framework's terminate (main quits the loop); none: nothing happens.
  std::function<void()> terminate;
  // Called last, with the environment filled, before the delegate is made: a place for collaborators that
  // are not assembled here yet.
  std::function<void(AppDelegateEnvironment&, AssembledApp&)> extend;
};

class AssembledApp {
 public:
  ~AssembledApp();

  AppRoot root;
  std::shared_ptr<SpeechEngine> speech;
  std::shared_ptr<TranscriptRefiner> refiner;
  std::shared_ptr<MediaPlaybackPauseController> media;
  std::shared_ptr<KeyboardShortcutDetectors> detectors;
  std::shared_ptr<AppDelegate> delegate;
  // The turn's collaborators (made by `fillEnvironment`).
  std::shared_ptr<TurnHosts> hosts;
  std::shared_ptr<TurnRefinementController> refinement;
  std::shared_ptr<EditObserver> editObserver;
  std::shared_ptr<MicrophoneProbeCoordinator> microphoneProbe;
  std::shared_ptr<EscapeCancelMonitor> escapeMonitor;
  std::shared_ptr<RecordingStopShortcutMonitor> stopShortcutMonitor;
  std::shared_ptr<TavikBackCaseReporter> backCaseReporter;

  // The get-URL handler launch registered ("tavik://auth?..."); empty before launch.
  std::function<void(std::optional<std::string>)> urlHandler;
  // URLs that came before launch registered its handler (the browser's sign-in another start on this home
  // handed over while this one was being put together): the registration delivers them, as a Mac holds the
  // Apple events that come before an application has launched.
  std::vector<std::string> urlsBeforeLaunch;
  // The status item: the action menu as the delegate last presented it, and who shows it (the desktop
  // window's menu bar).
  std::optional<ActionMenu> statusMenu;
  std::function<void(const ActionMenu&)> onStatusMenu;
  // The microphone panel, once the dashboard has made its seams (none before its first opening).
  std::function<const TavikMicrophoneSelectionPanel*()> microphonePanel;
  // Whether the dashboard has been put beside the desktop's window (the first time it came up).
  bool besideDesktopWindow = false;
  // Beeps asked for (each also sounds on the desktop).
  int beeps = 0;
  // The typing nudge's key-down monitors (global and local).
  std::vector<std::unique_ptr<platform::EventMonitor>> typingMonitors;
  bool hasLearningPanel() const { return learningPanel_ != nullptr; }
  TavikLearningPanel& learningPanel();

 private:
  std::unique_ptr<TavikLearningPanel> learningPanel_;
};

// Builds the application on `mac` (its desktop wired to the keyboard) and installs the process-wide services.
std::unique_ptr<AssembledApp> assembleApp(sim::Mac& mac, AppAssemblyOptions options = {});

// The delegate's collaborators, taken from `app` and the platform.
AppDelegateEnvironment fillEnvironment(AssembledApp& app, const AppAssemblyOptions& options);

}  // namespace tavik::shell
