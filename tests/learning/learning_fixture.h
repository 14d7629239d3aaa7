// Test support for learning from edits: the service stand-in on the simulated network, a data store on the
// temporary home with its own session store, a cloud client, virtual time, and readers for what the
// profile's feedback.jsonl and the service received.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "standin/service.h"
#include "support/sim_mac.h"

namespace tavik::testing {

// A pasted turn as a bad case reports it, with its recording at `audioPath`.
inline TavikHistoryEntry pastedMeetingTurn(std::optional<std::string> audioPath = std::nullopt) {
  TavikHistoryEntry e;
  e.id = "H-1";
  e.createdAtMs = 1'767'225'600'000;
  e.rawText = "今天下午三点开会";
  e.finalText = "今天下午三点开会。";
  e.appName = "备忘录";
  e.status = "pasted";
  e.audioPath = std::move(audioPath);
  return e;
}

class LearningTest : public SimMacTest {
 protected:
  LearningTest() { mac.network().install(standin); }
  void TearDown() override { sessions.clear(); }

  void signIn(const std::string& email = "writer@example.com") {
    json::Json account = standin->createAccount(email, "secret-pw");
    sessions.save(TavikAccountSession{json::getString(account, "id").value_or(""), email, "email",
                                      json::getString(account, "token").value_or(""), 1});
  }
  std::vector<TavikFeedbackEntry> feedback() {
    return store->performSync(
        [&] { return store->readFeedbackLines(store->profileFileURL(kFeedbackFileName), 1000); });
  }
  std::vector<json::Json> bodies(const std::string& path) {
    std::vector<json::Json> result;
    for (const sim::NetworkExchange& exchange : mac.network().exchanges(path)) {
      result.push_back(json::parse(exchange.request.body).value_or(nullptr));
    }
    return result;
  }

  std::shared_ptr<standin::Service> standin = *standin::Service::create({});
  TavikAccountSessionStore sessions;
  std::shared_ptr<TavikCloudClient> client =
      TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
  std::shared_ptr<TavikDataStore> store = TavikDataStore::make(client, sessions);
};

}  // namespace tavik::testing
