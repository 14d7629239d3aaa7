// Test support: a data store on a temporary home, with its own session store and a cloud client whose
// requests go to a fake service through the simulated network, under virtual time, and the plain log
// captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "cloud/cloud_client.h"
#include "cloud/fake_service.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "support/sim_mac.h"
#include "support/temp_home.h"

namespace tavik::testing {

inline TavikAccountSession testSession(std::string userID, std::string email) {
  std::string token = "token-" + email;
  return TavikAccountSession{std::move(userID), std::move(email), "email", std::move(token), 1};
}

inline TavikHistoryEntry historyEntry(std::string id, int64_t createdAtMs, std::string finalText = "文本") {
  TavikHistoryEntry entry;
  entry.id = std::move(id);
  entry.createdAtMs = createdAtMs;
  entry.rawText = finalText;
  entry.finalText = std::move(finalText);
  entry.mode = "dictation";
  entry.status = "pasted";
  return entry;
}

class StoreTest : public SimMacTest {
 protected:
  StoreTest() { mac.network().install(service); }
  explicit StoreTest(sim::MacOptions options) : SimMacTest(options) { mac.network().install(service); }

  void makeStore() { store = TavikDataStore::make(client, sessions); }
  void SetUp() override { makeStore(); }
  void signIn(const std::string& userID, const std::string& email) {
    sessions.save(testSession(userID, email));
  }
  platform::Path support() const { return home.path() / "Library" / "Application Support" / "Tavik"; }

  sim::Home& home = mac.home();
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  PlainLogCapture log{home.path() / "plain.log"};
  TavikAccountSessionStore sessions;
  std::shared_ptr<TavikCloudClient> client =
      TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
  std::shared_ptr<TavikDataStore> store;
};

}  // namespace tavik::testing
