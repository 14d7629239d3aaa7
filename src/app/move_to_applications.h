// The offer, made at launch, to move a copy started from a mounted disk image into the Applications folder:
// a modal alert, then a short shell script (update_scripts.h) that copies the bundle beside the installed
// copy, swaps it in, registers and opens it, while this instance terminates 0.3 s later. The application
// delegate owns it and calls `offerMoveToApplications` right after it set the regular activation policy;
// true means launch stops there.
//
// Thread: main thread only (the alerts are modal). Failure: a shell that cannot start shows the failure
// alert and launch goes on from the disk image. The script's own failures leave the installed copy as it was
// and reopen the copy on the disk image, whose launch shows the same alert with the reason the script left,
// in place of the offer.
#pragma once

#include "app/app_services.h"
#include "platform/error.h"
#include "platform/files.h"

namespace tavik {

inline constexpr double kMoveTerminateDelay = 0.3;

class MoveToApplicationsOffer {
 public:
  MoveToApplicationsOffer(AppServices services, AppAlerts& alerts);

  // True when the copy script was launched (the application is about to terminate).
  bool offerMoveToApplications();
  // Starts "zsh -c <script> tavik-install <source> <destination>" without waiting and schedules the
  // termination; the start error otherwise.
  platform::Expected<void> runMoveToApplicationsScript(const platform::Path& source,
                                                       const platform::Path& destination);

  // The alerts, for the UI layer's tests and previews.
  static AppAlert offerAlert(bool destinationExists);
  static AppAlert failureAlert(const std::string& errorDescription);

 private:
  AppServices services_;
  AppAlerts& alerts_;
};

}  // namespace tavik
