#include "app/app_root.h"

namespace tavik {

AppRoot AppRoot::make() {
  AppRoot services;
  services.sessions = std::make_shared<TavikAccountSessionStore>();
  services.cloud = TavikCloudClient::make(serviceBaseURL());
  services.data = TavikDataStore::make(services.cloud, *services.sessions);
  services.developerDiagnostics = std::make_shared<TavikDeveloperDiagnosticsStore>();
  services.audioCues = std::make_shared<TavikAudioCuePlayer>();
  return services;
}

void AppRoot::install() const {
  TavikAccountSessionStore::installShared(sessions);
  TavikCloudClient::installShared(cloud);
  TavikDataStore::installShared(data);
  TavikDeveloperDiagnosticsStore::installShared(developerDiagnostics);
  TavikAudioCuePlayer::installShared(audioCues);
}

}  // namespace tavik
