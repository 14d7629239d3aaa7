// The simulated Mac: one machine that owns every simulated facility, as one connected world.
//
// Creating a Mac gives a fresh machine: a temporary home directory, a virtual clock at 0 (unless the options
// ask for real time), no screens, an empty pasteboard, a default microphone, nothing opened, played or sent.
// It installs itself as the platform's machine (platform/machine.h), so the platform API reaches its
// facilities from then on; destroying it uninstalls it, drops pending virtual work and removes the home. One
// Mac lives at a time.
//
// Each facility is one class in its own file, owned here and reached through an accessor; facilities share
// the Mac's clock and stamp what they record with its virtual time. Tests script the world through them
// (attach a screen, feed the microphone, install the stand-in's service, copy as another app) and read back
// what a person would have seen (pastes, beeps, opened URLs, network exchanges) in order.
//
// Thread: create, destroy and advance time on one thread (the test's); the facilities lock for themselves.
// Tests and the Linux composition root include this; the system's code never does.
#pragma once

#include <memory>
#include <optional>

#include "platform/sim/accessibility.h"
#include "platform/sim/applications.h"
#include "platform/sim/audio.h"
#include "platform/sim/hardware.h"
#include "platform/sim/home.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/media.h"
#include "platform/sim/network.h"
#include "platform/sim/pasteboard.h"
#include "platform/sim/permissions.h"
#include "platform/sim/screens.h"
#include "platform/sim/scripting.h"
#include "platform/sim/sounds.h"
#include "platform/sim/tools.h"
#include "platform/sim/virtual_time.h"
#include "platform/sim/workspace.h"

namespace tavik::sim {

struct MacOptions {
  bool virtualTime = true;
  double wallStart = kDefaultWallStart;  // the wall clock at virtual time 0
  // A home kept between runs (created when missing, never removed); none: a fresh temporary one.
  std::optional<platform::Path> home = std::nullopt;
};

class Mac {
 public:
  Mac();
  explicit Mac(MacOptions options);
  ~Mac();
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;

  VirtualTime& clock() { return *clock_; }
  Home& home() { return home_; }
  Screens& screens() { return *screens_; }
  Pasteboard& pasteboard() { return *pasteboard_; }
  Workspace& workspace() { return *workspace_; }
  Sounds& sounds() { return *sounds_; }
  Audio& audio() { return *audio_; }
  Media& media() { return *media_; }
  Network& network() { return *network_; }
  Applications& applications() { return *applications_; }
  Accessibility& accessibility() { return *accessibility_; }
  Scripting& scripting() { return *scripting_; }
  Keyboard& keyboard() { return *keyboard_; }
  // Makes the desktop the keyboard's last stage: keys and clicks that reach the frontmost application edit
  // and focus its fields (sim/desktop_input.h). Until then the keyboard keeps what got there.
  void connectKeyboardToDesktop();
  Tools& tools() { return *tools_; }
  Permissions& permissions() { return *permissions_; }
  Hardware& hardware() { return *hardware_; }

 private:
  // Publishes the facilities to the platform (again after the clock switched executors).
  void install();

  Home home_;  // first in, last out: the facilities' files live under it
  std::shared_ptr<VirtualTime> clock_;
  std::shared_ptr<Screens> screens_;
  std::shared_ptr<Pasteboard> pasteboard_;
  std::shared_ptr<Workspace> workspace_;
  std::shared_ptr<Sounds> sounds_;
  std::shared_ptr<Audio> audio_;
  std::shared_ptr<Media> media_;
  std::unique_ptr<Network> network_;
  std::shared_ptr<Applications> applications_;
  std::shared_ptr<Accessibility> accessibility_;
  std::shared_ptr<Scripting> scripting_;
  std::shared_ptr<Keyboard> keyboard_;
  std::unique_ptr<Tools> tools_ = std::make_unique<Tools>();
  std::shared_ptr<Permissions> permissions_;
  std::shared_ptr<Hardware> hardware_ = std::make_shared<Hardware>();
};

}  // namespace tavik::sim
