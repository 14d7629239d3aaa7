// Test support for the recognition tests: a simulated Mac with the service stand-in on its network, a
// signed-in account, and a recorder of the marks and values a turn reports.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "audio/speech_engine.h"
#include "audio/tavik_asr_relay_client.h"
#include "core/account_session_store.h"
#include "standin/service.h"
#include "support/sim_mac.h"

namespace tavik::testing {

// Marks and values as a turn's metrics receive them (from any queue).
class MetricsRecorder {
 public:
  void mark(const std::string& name) {
    std::lock_guard lock(mutex_);
    marks_.push_back(name);
  }
  void value(const std::string& key, const AnyValue& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
  }
  bool hasMark(const std::string& name) {
    std::lock_guard lock(mutex_);
    return std::find(marks_.begin(), marks_.end(), name) != marks_.end();
  }
  std::optional<AnyValue> get(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? std::nullopt : std::optional<AnyValue>(it->second);
  }
  std::string text(const std::string& key) {
    auto v = get(key);
    return v && v->textValue() ? *v->textValue() : "";
  }
  int64_t integer(const std::string& key) {
    auto v = get(key);
    return v && v->integerValue() ? *v->integerValue() : INT64_MIN;
  }
  bool flag(const std::string& key) {
    auto v = get(key);
    return v && v->boolValue() && *v->boolValue();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    marks_.clear();
    values_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> marks_;
  std::map<std::string, AnyValue> values_;
};

class RecognitionTest : public SimMacTest {
 protected:
  explicit RecognitionTest(sim::MacOptions options = {}) : SimMacTest(options) {
    mac.network().install(service);
    signIn();
  }

  void signIn() { TavikAccountSessionStore::shared().save(session); }
  void signOut() { TavikAccountSessionStore::shared().clear(); }

  TavikASRRelayClient::Environment relayEnvironment(bool primary = false) const {
    TavikASRRelayClient::Environment environment;
    environment.endpoint = {"wss", "api.tavik.invalid"};
    environment.isPrimaryAccount = primary;
    return environment;
  }

  std::shared_ptr<TavikASRRelayClient> makeRelay(bool primary = false) {
    auto relay = TavikASRRelayClient::create(session, false, {"Tavik"}, InputContext::empty(),
                                             relayEnvironment(primary));
    relay->setCallbacks({[this](const std::string& text, bool isFinal) {
                           transcripts.push_back({text, isFinal});
                         },
                         [this](const std::string& name) { metrics.mark(name); },
                         [this](const std::string& key, const AnyValue& v) { metrics.value(key, v); },
                         nullptr});
    return relay;
  }

  // 16 kHz PCM16 silence of `ms` milliseconds.
  static std::string pcm(int64_t ms) { return std::string(static_cast<size_t>(ms * 32), '\0'); }

  json::Json relaySession(size_t index = 0) {
    json::Json sessions = service->snapshot()["relaySessions"];
    return index < sessions.size() ? sessions[index] : json::Json();
  }

  std::shared_ptr<standin::Service> service = standin::Service::create({}).value();
  json::Json account = service->createAccount("li@example.cn", "secret1");
  TavikAccountSession session{account["id"], "li@example.cn", "email", account["token"], 1};
  MetricsRecorder metrics;
  std::vector<std::pair<std::string, bool>> transcripts;
};

}  // namespace tavik::testing
