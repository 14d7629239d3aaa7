// The fixture of the HUD panel tests: Qt on the offscreen platform and a fresh simulated Mac (virtual time, an
// empty desktop).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include "support/qt_offscreen.h"
#include "support/sim_mac.h"

namespace tavik {

// The Mac (the base) and the application exist before, and outlive, the panels of a test.
class HudTest : public testing::SimMacTest {
 protected:
  QApplication& app_ = testing::qtApplication();
};

}  // namespace tavik
