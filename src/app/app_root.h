// `AppRoot`: the composition root's process-wide services — the account session store, the cloud
// client, the data store on both, the developer diagnostics store and the microphone-ready cue. main.cpp
// builds them once at start-up and installs them, after which each type's `shared()` returns the instance
// built here; everything else receives its collaborators from whoever builds it. Tests build their own
// components and install only what the code under test reaches through `shared()`.
//
// Thread: build and install on the main thread before any other work starts. Nothing here fails: the data
// store logs its own failures, and the service host falls back to the default one.
#pragma once

#include <memory>

#include "audio/tavik_audio_cue_player.h"
#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/developer_diagnostics_store.h"

namespace tavik {

struct AppRoot {
  std::shared_ptr<TavikAccountSessionStore> sessions;
  std::shared_ptr<TavikCloudClient> cloud;
  std::shared_ptr<TavikDataStore> data;
  std::shared_ptr<TavikDeveloperDiagnosticsStore> developerDiagnostics;
  std::shared_ptr<TavikAudioCuePlayer> audioCues;

  // Builds the services: the cloud client on `serviceBaseURL()` (read from the user defaults now), the data
  // store on it and on the session store. Nothing is sent yet: the launch starts the refresh of a signed-in
  // account's records once the application can hear a 401 answering it.
  static AppRoot make();
  // Makes each service the process-wide instance of its type.
  void install() const;
};

}  // namespace tavik
