// Test support of the onboarding views: a simulated Mac, the Qt application, and window activation on the
// offscreen platform (activating one of our windows makes the application active; activating none makes
// another application the active one).
#pragma once

#include <QApplication>
#include <QWidget>

#include <optional>
#include <string>

#include "context/own_text_view_access.h"
#include "context/write_guard.h"
#include "support/qt_offscreen.h"
#include "support/sim_mac.h"

namespace tavik::testing {

class OnboardingUiTest : public SimMacTest {
 protected:
  OnboardingUiTest() { qtApplication(); }

  // Shows `window` and makes it the key window of the active application.
  static void activate(QWidget& window) {
    window.show();
    QApplication::setActiveWindow(&window);
    window.activateWindow();
    QApplication::processEvents();
  }
  // Another application comes to the front: none of our windows is active.
  static void deactivateApplication() {
    QApplication::setActiveWindow(nullptr);
    QApplication::processEvents();
  }
};

// A turn's insertion into the practice field, the field read right before it (as at the turn's stop).
inline std::optional<WriteResult> insertReadingFirst(const std::string& text, PreparedTextDelivery delivery) {
  return insertIntoOwnTextView(text, delivery, WriteGuard::inOwnView(WriteGuard::readOwnView(), delivery));
}

}  // namespace tavik::testing
