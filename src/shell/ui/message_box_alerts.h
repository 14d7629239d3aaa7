// Modal alerts of the application framework shown as Qt message boxes: the buttons in order, the first the
// default one. Thread: main thread only (the box runs its own event loop until the user chooses). Once the
// display has gone (shell/display_loss.h) no box is shown, and none of the buttons is the answer (-1).
#pragma once

#include "app/app_services.h"

namespace tavik::shell {

class MessageBoxAlerts final : public AppAlerts {
 public:
  int runModal(const AppAlert& alert) override;
};

}  // namespace tavik::shell
