// Test support for the journals: a simulated Mac in real time (its home holds the journals), the plain log
// redirected into the home, explicit process settings, nobody signed in, and readers for what was written. A
// test that reads timestamps switches the Mac to virtual time.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "core/account_session_store.h"
#include "core/journal.h"
#include "core/log.h"
#include "core/process_settings.h"
#include "support/sim_mac.h"

namespace tavik::testing {

class JournalTest : public SimMacTest {
 protected:
  JournalTest() : SimMacTest(realTime()) {
    setPlainLogPathForTesting(home.path() / "plain.log");
    setPrivacy(true);
    TavikAccountSessionStore::shared().clear();
  }
  ~JournalTest() override {
    TavikAccountSessionStore::shared().clear();
    setJournalRotationLimitsForTesting(std::nullopt, std::nullopt);
    setProcessSettings(ProcessSettings{});
    setPlainLogPathForTesting({});
  }

  // Redaction as given; both rotations on; a fixed run identifier.
  static void setPrivacy(bool on) {
    ProcessSettings settings;
    settings.diagnosticsRunID = "11111111-2222-4333-8444-555555555555";
    settings.diagnosticsPrivacyRedactionEnabled = on;
    settings.diagnosticsJournalRotationEnabled = true;
    settings.turnMetricsJournalRotationEnabled = true;
    setProcessSettings(settings);
  }

  static void signIn(const std::string& email) {
    TavikAccountSessionStore::shared().save({"user-1", email, "email", "token-1", 1767225600000});
  }

  platform::Path journalPath(const char* name) const { return logsDirectory() / name; }

  std::vector<std::string> journalTexts(const char* name) const {
    std::vector<std::string> lines;
    auto contents = platform::files::readAll(journalPath(name));
    if (!contents) return lines;
    size_t start = 0;
    for (size_t end; (end = contents->find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(contents->substr(start, end - start));
    }
    EXPECT_EQ(start, contents->size()) << "the journal must end with a line feed";
    return lines;
  }

  std::vector<json::Json> journal(const char* name) const {
    std::vector<json::Json> objects;
    for (const std::string& line : journalTexts(name)) {
      auto object = json::parseObject(line);
      EXPECT_TRUE(object.has_value()) << line;
      if (object) objects.push_back(*object);
    }
    return objects;
  }

  std::string plainLog() const { return platform::files::readAll(home.path() / "plain.log").valueOr(""); }

  sim::Home& home = mac.home();
};

}  // namespace tavik::testing
