// The world of the render checks: Qt on the offscreen platform, a simulated 1440 × 900 Mac with a menu bar,
// Shanghai's time zone (the dates the texts show), a plain log in the home and nobody signed in.
#pragma once

#include <unicode/timezone.h>

#include "core/account_session_store.h"
#include "core/log.h"
#include "support/qt_offscreen.h"
#include "support/sim_mac.h"

namespace tavik::testing {

class RenderCheckWorld : public SimMacTest {
 protected:
  RenderCheckWorld() {
    qtApplication();
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Shanghai"));
    mac.screens().attachWithMenuBar({0, 0, 1440, 900}, "Built-in Retina Display");
    setPlainLogPathForTesting(mac.home().path() / "plain.log");
    TavikAccountSessionStore::shared().clear();
  }
  ~RenderCheckWorld() override {
    TavikAccountSessionStore::shared().clear();
    setPlainLogPathForTesting({});
  }
};

}  // namespace tavik::testing
