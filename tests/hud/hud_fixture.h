// The fixture of the HUD panel tests: Qt on the offscreen platform, virtual time, and an empty simulated
// desktop.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/sim/sim_screens.h"
#include "platform/sim/virtual_time.h"
#include "support/qt_offscreen.h"

namespace tavik {

class HudTest : public ::testing::Test {
 protected:
  // Declared first so the application exists before, and time and screens outlive, the panels of a test.
  QApplication& app_ = testing::qtApplication();
  sim::VirtualTime time_;
  sim::ScopedScreens screens_;
};

}  // namespace tavik
