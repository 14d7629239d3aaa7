// Test support: a fresh simulated Mac for every test.
//
// Derive a fixture from `SimMacTest` (or use it as one): each test gets its own `mac` with a temporary home,
// virtual time from 2026-01-01T00:00:00Z and every facility in its initial state, and leaves nothing behind.
// A fixture that wants real time or another wall start passes `sim::MacOptions` to the constructor. Script
// the world and read what happened through `mac` (mac.screens(), mac.pasteboard(), mac.audio(), ...);
// `sim::runFor` and `sim::runUntilIdle` advance its clock.
#pragma once

#include <gtest/gtest.h>

#include "platform/sim/mac.h"

namespace tavik::testing {

class SimMacTest : public ::testing::Test {
 protected:
  SimMacTest() = default;
  explicit SimMacTest(sim::MacOptions options) : mac(options) {}

  sim::Mac mac;
};

// Real time: the platform's own threads and clock, for tests that wait for real work.
inline sim::MacOptions realTime() {
  return sim::MacOptions{.virtualTime = false};
}

}  // namespace tavik::testing
