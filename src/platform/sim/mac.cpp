#include "platform/sim/mac.h"

#include "platform/sim/desktop_input.h"

#include <cassert>

#include "platform/machine.h"

namespace tavik::sim {

Mac::Mac() : Mac(MacOptions{}) {}

Mac::Mac(MacOptions options)
    : home_(options.home),
      clock_(std::make_shared<VirtualTime>([this] { install(); })),
      screens_(std::make_shared<Screens>()),
      pasteboard_(std::make_shared<Pasteboard>(clock_)),
      workspace_(std::make_shared<Workspace>(clock_)),
      sounds_(std::make_shared<Sounds>(clock_)),
      audio_(std::make_shared<Audio>(clock_)),
      media_(std::make_shared<Media>(clock_)),
      network_(std::make_unique<Network>(clock_)),
      applications_(std::make_shared<Applications>(clock_)),
      accessibility_(std::make_shared<Accessibility>(clock_, applications_, pasteboard_)),
      scripting_(std::make_shared<Scripting>(clock_, applications_)),
      keyboard_(std::make_shared<Keyboard>(clock_)),
      permissions_(std::make_shared<Permissions>(clock_, accessibility_)) {
  assert(!platform::installedMachine() && "one simulated Mac at a time");
  // An event posted at the HID tap passes every tap there, as the user's own do.
  media_->setEventRoute(
      [keyboard = std::weak_ptr<Keyboard>(keyboard_)](const platform::SystemDefinedEvent& posted) {
        auto to = keyboard.lock();
        if (!to) return;
        platform::KeyboardEvent event;
        event.type = static_cast<uint32_t>(posted.type);
        event.subtype = static_cast<int16_t>(posted.subtype);
        event.data1 = posted.data1;
        event.data2 = posted.data2;
        event.flags = posted.modifierFlags;
        event.sourceUserData = posted.sourceUserData;
        to->postEvent(event, platform::EventTapLocation::hid);
      });
  if (options.virtualTime) {
    clock_->useVirtualTime(options.wallStart);  // installs the machine with its executor
  } else {
    // The media framework of a Mac in real time answers its now-playing queries at once: the now-playing
    // monitor asks every 0.9 s, and a simulated 10-ms round trip through the facility's queue would cost
    // that queue and the asking one two wake-ups per question while nothing happens.
    media_->setNowPlayingInfoLatency(0);
    media_->setIsPlayingLatency(0);
    install();
  }
}

Mac::~Mac() {
  // Running exchanges let go first, while their queue's executor is still the Mac's.
  network_.reset();
  platform::installMachine(nullptr);
  // Pending virtual work is released now, even while something still holds a facility (and so the clock).
  clock_->end();
}

void Mac::connectKeyboardToDesktop() {
  keyboard_->setSink(std::make_shared<DesktopInput>(applications_, accessibility_));
}

void Mac::install() {
  auto machine = std::make_shared<platform::Machine>();
  machine->pasteboard = pasteboard_;
  machine->screens = screens_;
  machine->workspace = workspace_;
  machine->sounds = sounds_;
  machine->audio = audio_;
  machine->media = media_;
  machine->permissions = permissions_;
  machine->network = network_->transport();
  machine->accessibility = accessibility_;
  machine->applications = applications_;
  machine->scripting = scripting_;
  machine->keyboard = keyboard_;
  machine->executor = clock_->executor();
  machine->hardware = hardware_;
  platform::installMachine(std::move(machine));
}

}  // namespace tavik::sim
