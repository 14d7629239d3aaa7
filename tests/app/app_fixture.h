// Test support for the application's components: a fresh simulated Mac in virtual time, the plain log and
// the journals in its home, a session store of the test's own, and readers for the plain-log lines and the
// diagnostics events that were written.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_delegate_state.h"
#include "app/turn_entries.h"
#include "app/turn_state_log.h"
#include "base/json.h"
#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/journal.h"
#include "core/log.h"
#include "core/process_settings.h"
#include "platform/defaults.h"
#include "platform/files.h"
#include "platform/sim/virtual_time.h"
#include "support/sim_mac.h"

namespace tavik::testing {

class AppTest : public SimMacTest {
 protected:
  AppTest() : plainLogPath_(mac.home().path() / "plain.log") {
    setPlainLogPathForTesting(plainLogPath_);
    ProcessSettings settings;
    settings.diagnosticsRunID = "11111111-2222-4333-8444-555555555555";
    setProcessSettings(settings);
  }
  ~AppTest() override {
    TavikDataStore::installShared(nullptr);
    setProcessSettings(ProcessSettings{});
    setPlainLogPathForTesting({});
  }

  void signIn() { sessions.save({"user-1", "someone@tavik.invalid", "email", "token-1", 1767225600000}); }

  // The plain log's messages (the date cut off), in order.
  std::vector<std::string> plainLog() const {
    std::vector<std::string> lines;
    auto contents = platform::files::readAll(plainLogPath_);
    if (!contents) return lines;
    size_t start = 0;
    for (size_t end; (end = contents->find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = contents->substr(start, end - start);
      // "<yyyy-mm-dd hh:mm:ss +0000> <message>"
      lines.push_back(line.size() > 26 ? line.substr(26) : line);
    }
    return lines;
  }
  bool logged(const std::string& message) const {
    for (const auto& line : plainLog())
      if (line == message) return true;
    return false;
  }
  // Position of the first line equal to `message`, or -1.
  int logIndex(const std::string& message) const {
    auto lines = plainLog();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] == message) return static_cast<int>(i);
    return -1;
  }

  // The diagnostics events, parsed, in order.
  std::vector<json::Json> events() const {
    std::vector<json::Json> result;
    auto contents = platform::files::readAll(logsDirectory() / kDiagnosticsJournalName);
    if (!contents) return result;
    size_t start = 0;
    for (size_t end; (end = contents->find('\n', start)) != std::string::npos; start = end + 1) {
      if (auto parsed = json::parse(contents->substr(start, end - start))) result.push_back(*parsed);
    }
    return result;
  }
  std::vector<json::Json> events(const std::string& name) const {
    std::vector<json::Json> result;
    for (auto& event : events())
      if (event.value("event", "") == name) result.push_back(event);
    return result;
  }
  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (auto& event : events()) names.push_back(event.value("event", ""));
    return names;
  }
  // The values of the last event of that name (an empty object when there is none).
  json::Json lastValues(const std::string& name) const {
    auto found = events(name);
    if (found.empty()) return json::Json::object();
    return found.back().value("values", json::Json::object());
  }

  const platform::Path plainLogPath_;
  TavikAccountSessionStore sessions;

 private:
  // The composition root installs the process-wide data store in the app; the delegate's dashboard reads it.
  static std::shared_ptr<TavikDataStore> installDataStore(TavikAccountSessionStore& sessions) {
    auto store = TavikDataStore::make(
        TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid")), sessions);
    TavikDataStore::installShared(store);
    return store;
  }
  std::shared_ptr<TavikDataStore> dataStore_ = installDataStore(sessions);
};

}  // namespace tavik::testing
