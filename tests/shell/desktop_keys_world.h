// The world of the tests that type into the app's windows: the assembled app playing the keyboard scenario (an
// editor in front with "abc" in its field, signed in) with the desktop's window up.
#pragma once

// Before any Qt header (the cloud client's emit).
#include "e2e/e2e_world.h"

#include <QApplication>

#include <memory>
#include <vector>

#include "shell/ui/desktop_window.h"

namespace tavik::shell {

class DesktopKeysWorld : public testing::E2EWorld {
 protected:
  ~DesktopKeysWorld() override { desktop.reset(); }

  // `signedIn` false: the same signed out.
  void launch(bool signedIn = true) {
    desktop = std::make_unique<DesktopWindow>(mac, std::vector<platform::Path>{});
    desktop->show();
    shell::Scenario keyboard = load("keyboard_turns.json");
    keyboard.account.signedIn = signedIn;
    play(std::move(keyboard));
    sim::runFor(1.0);
    QApplication::processEvents();
  }

  std::unique_ptr<DesktopWindow> desktop;
};

}  // namespace tavik::shell
