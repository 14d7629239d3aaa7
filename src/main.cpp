// The entry function of Tavik and its composition root: it builds the process-wide services
// (app/app_root.h) and installs them; every later component is built here too and given its
// collaborators. The application delegate that drives a turn is not assembled yet.
#include <cstdio>

#include "app/app_root.h"

int main(int /*argc*/, char** /*argv*/) {
  const tavik::AppRoot root = tavik::AppRoot::make();
  root.install();
  std::fprintf(stderr,
               "tavik: the application is not assembled yet; only its libraries and tests are built.\n");
  return 1;
}
