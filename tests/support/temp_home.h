// Test support: a temporary home directory for the duration of a test (the simulated Mac's home facility, for
// tests of real files that need no machine, and for a second home beside a machine's own).
#pragma once

#include "platform/sim/home.h"

namespace tavik::testing {

using TemporaryHome = sim::Home;

}  // namespace tavik::testing
