// The last stage of the simulated keyboard's route: the frontmost application's focused element. Key-downs
// edit the focused field as a person typing would (Command-V pastes the pasteboard's plain text, Command-A
// selects all, Delete, Return, typed characters); a left click focuses the field under the pointer in the
// frontmost application. Our own application is frontmost when the frontmost bundle identifier is ours.
//
// Thread: the main queue (the keyboard delivers there). Part of the simulated Mac:
// `Mac::connectKeyboardToDesktop` installs it as the keyboard's sink; the system's code never includes this
// header.
#pragma once

#include <memory>

#include "platform/sim/accessibility.h"
#include "platform/sim/applications.h"
#include "platform/sim/keyboard.h"

namespace tavik::sim {

class DesktopInput : public KeyEventSink {
 public:
  DesktopInput(std::shared_ptr<Applications> applications, std::shared_ptr<Accessibility> accessibility)
      : applications_(std::move(applications)), accessibility_(std::move(accessibility)) {}

  bool ownAppIsFrontmost() override;
  void deliverToFocusedElement(const platform::KeyboardEvent& event) override;

 private:
  const std::shared_ptr<Applications> applications_;
  const std::shared_ptr<Accessibility> accessibility_;
};

}  // namespace tavik::sim
