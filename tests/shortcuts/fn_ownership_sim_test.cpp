// Fn key ownership over the "com.apple.HIToolbox" domain: acquire, enforcement, release, and the two guards
// (a failed acquisition rolls back; a crash is recovered at the next launch).
#include "shortcuts/fn_exclusive_ownership_controller.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

#include "platform/bundle.h"
#include "platform/defaults.h"
#include "platform/files.h"
#include "platform/notifications.h"
#include "shortcuts/shortcut_fixture.h"

namespace tavik {
namespace {

class FnOwnershipTest : public testing::ShortcutSimTest {
 protected:
  FnOwnershipTest() { platform::clearPostedDistributedNotifications(); }
  ~FnOwnershipTest() override {
    platform::PreferenceDomain::setSynchronizeFailsForTesting(kHIToolboxDomain, false);
  }

  static void setUsage(const std::optional<nlohmann::json>& value) {
    platform::PreferenceDomain(kHIToolboxDomain).setValue(kAppleFnUsageTypeKey, value);
  }
  static std::optional<nlohmann::json> usage() {
    return platform::PreferenceDomain(kHIToolboxDomain).copyValue(kAppleFnUsageTypeKey);
  }
};

TEST_F(FnOwnershipTest, AcquireEnforceAndRestoreTheUsersValue) {
  setUsage(nlohmann::json("2"));  // a string value is read as 2 and restored as the number 2
  auto controller = FnExclusiveOwnershipController::make();
  controller->acquire(activeShortcutsByAction(), "launch");
  ASSERT_TRUE(controller->acquired());
  EXPECT_EQ(usage(), nlohmann::json(0));
  EXPECT_EQ(platform::postedDistributedNotificationRecords().at(1),
            (platform::DistributedNotification{"com.apple.HIToolbox.AppleFnUsageTypeChanged",
                                               platform::bundleIdentifier()}));

  controller->acquire(activeShortcutsByAction(), "shortcut-changed");  // only re-enforces
  setUsage(nlohmann::json(3));                                         // the user changes the setting
  wait(2.1);
  EXPECT_EQ(usage(), nlohmann::json(0));
  EXPECT_EQ(controller->originalUsage(), (StoredUsage{true, 2}));

  controller->release("application-will-terminate");
  EXPECT_EQ(usage(), nlohmann::json(2));
  EXPECT_EQ(diagnosticNames(),
            (std::vector<std::string>{"fn_exclusive_acquire_start", "fn_exclusive_acquired",
                                      "fn_exclusive_reenforced", "fn_exclusive_restored"}));
}

TEST_F(FnOwnershipTest, AbsentBeforeIsRemovedAgainAndAnOutsideChangeIsLeftAlone) {
  auto controller = FnExclusiveOwnershipController::make();
  controller->acquire(activeShortcutsByAction(), "launch");
  controller->release("application-will-terminate");
  EXPECT_EQ(usage(), std::nullopt);

  controller->acquire(activeShortcutsByAction(), "launch");
  setUsage(nlohmann::json(1));
  controller->release("application-will-terminate");
  EXPECT_EQ(usage(), nlohmann::json(1));
  EXPECT_EQ(diagnosticNames().back(), "fn_exclusive_restore_skipped_user_changed");
  controller->release("deinit");
  EXPECT_EQ(diagnosticNames().back(), "fn_exclusive_release_skipped");
}

TEST_F(FnOwnershipTest, NoFnShortcutsReleasesAtOnce) {
  setUsage(nlohmann::json(1));
  auto controller = FnExclusiveOwnershipController::make();
  controller->acquire(activeShortcutsByAction(), "launch");
  // One, two and three taps of Control and Option: no two actions may share a shortcut.
  constexpr uint64_t kControlOption = TavikDictationShortcut::kControl | TavikDictationShortcut::kOption;
  store(TavikShortcutAction::dictation, modifierTap(kControlOption, 1));
  store(TavikShortcutAction::translation, modifierTap(kControlOption, 2));
  store(TavikShortcutAction::cipher, modifierTap(kControlOption, 3));
  controller->acquire(activeShortcutsByAction(), "shortcut-changed");
  EXPECT_FALSE(controller->acquired());
  EXPECT_EQ(usage(), nlohmann::json(1));
  EXPECT_EQ(diagnostics().back().values["reason"], "shortcut-changed-no-fn-shortcuts");
}

TEST_F(FnOwnershipTest, AFailedAcquisitionPutsBackWhatItWrote) {
  setUsage(nlohmann::json(1));
  platform::PreferenceDomain::setSynchronizeFailsForTesting(kHIToolboxDomain, true);
  auto controller = FnExclusiveOwnershipController::make();
  controller->acquire(activeShortcutsByAction(), "launch");
  EXPECT_FALSE(controller->acquired());
  // The 0 landed although the synchronisation failed; the user's 1 is back.
  EXPECT_EQ(usage(), nlohmann::json(1));
  EXPECT_EQ(diagnosticNames(),
            (std::vector<std::string>{"fn_exclusive_acquire_start", "fn_exclusive_acquire_failed",
                                      "fn_exclusive_acquire_rolled_back"}));
  EXPECT_FALSE(platform::UserDefaults::standard().contains(kFnOwnershipSavedUsageKey));
}

TEST_F(FnOwnershipTest, TheNextLaunchAfterACrashRestoresTheSavedValue) {
  setUsage(nlohmann::json(2));
  // An earlier run acquires ownership and dies without releasing it (a child process that exits at once).
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto crashed = FnExclusiveOwnershipController::make();
    crashed->acquire(activeShortcutsByAction(), "launch");
    _exit(crashed->acquired() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(usage(), nlohmann::json(0));

  auto relaunched = FnExclusiveOwnershipController::make();
  relaunched->acquire(activeShortcutsByAction(), "launch");
  // Recovered first, so the value saved again is the user's 2, not our own 0.
  EXPECT_EQ(relaunched->originalUsage(), (StoredUsage{true, 2}));
  relaunched->release("application-will-terminate");
  EXPECT_EQ(usage(), nlohmann::json(2));
}

// A launch after a crash whose settings file cannot be read yet: the record of the user's value reads as
// absent, and the value in the system's settings is our own 0. Nothing is acquired (nor written) until the
// file reads; then the user's value is given back and saved again, instead of our 0 being saved as the
// user's and the record lost.
TEST_F(FnOwnershipTest, ALaunchWaitsForSettingsThatCouldNotBeRead) {
  setUsage(nlohmann::json(0));
  const platform::Path settings =
      home_ / "Library" / "Preferences" / (platform::UserDefaults::standard().domain() + ".json");
  ASSERT_TRUE(platform::files::createDirectories(settings));
  auto relaunched = FnExclusiveOwnershipController::make();
  relaunched->acquire(activeShortcutsByAction(), "launch");
  wait(5);
  EXPECT_FALSE(relaunched->acquired());
  EXPECT_EQ(usage(), nlohmann::json(0));
  EXPECT_TRUE(diagnosticNames().empty());
  const std::vector<std::string> lines = logLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "fn exclusive acquire deferred, settings not read reason=launch"),
            1)
      << "said once while tried every 2 s";

  ASSERT_TRUE(platform::files::remove(settings));
  ASSERT_TRUE(platform::files::atomicReplace(
      settings, R"({"tavik.fnOwnership.savedUsage.v1":{"exists":true,"value":2}})", 0600));
  wait(2.1);
  ASSERT_TRUE(relaunched->acquired());
  EXPECT_EQ(relaunched->originalUsage(), (StoredUsage{true, 2}));
  EXPECT_EQ(platform::UserDefaults::standard().object(kFnOwnershipSavedUsageKey),
            (nlohmann::json{{"exists", true}, {"value", 2}}));
  relaunched->release("application-will-terminate");
  EXPECT_EQ(usage(), nlohmann::json(2));
}

}  // namespace
}  // namespace tavik
