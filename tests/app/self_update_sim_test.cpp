// The self-update end to end in virtual time: the location guard, the manifest request to the web host and
// every way its answer ends, the wait for idle, the download from the stand-in, the Gatekeeper assessment,
// the install script started with the simulated Mac's tools, and the once-per-version flag.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/install_failure_report.h"
#include "app/update_checker.h"
#include "app/update_fixture.h"
#include "app/update_installer.h"
#include "app/update_schedule.h"
#include "cloud/cloud_client.h"
#include "cloud/fake_service.h"
#include "core/journal.h"
#include "platform/defaults.h"
#include "platform/system_tools.h"
#include "standin/service.h"
#include "support/kept_files.h"
#include "support/sim_mac.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

using platform::Path;
namespace files = platform::files;

constexpr const char* kStandin = "http://127.0.0.1:8787";

// The events whose name begins with "auto_update" or "update_install", in order.
std::vector<std::string> updateEvents() {
  std::vector<std::string> events;
  for (const auto& line : testing::journalLines()) {
    std::string event = line.value("event", "");
    if (event.starts_with("auto_update") || event.starts_with("update_install")) events.push_back(event);
  }
  return events;
}

json::Json lastValues(const std::string& event) {
  return testing::lastEventValues(event);
}

class SelfUpdateTest : public testing::SimMacTest {
 protected:
  void SetUp() override {
    mac.tools().putOnPath();
    mac.network().install(service);
    auto made = files::makeTemporaryDirectory("tavik-update");
    ASSERT_TRUE(made.hasValue());
    scratch = *made;
    applications = scratch / "Applications";
    bundle = applications / "Tavik.app";
    testing::makeTestApp(bundle, "1.0.0");
    installer = TavikUpdateInstaller::make(configuration());
    checker = TavikUpdateChecker::make(configuration(), installer);
  }
  void TearDown() override {
    launcher.waitAll();
    (void)files::remove(scratch);
  }

  UpdateConfiguration configuration() {
    UpdateConfiguration configuration;
    configuration.app.bundlePath = [this] { return bundle; };
    configuration.app.terminateApplication = [this] { ++terminations; };
    configuration.app.launchProcess = [this](platform::Process::Options options) {
      return launcher.launch(std::move(options));
    };
    configuration.app.applicationsDirectory = applications;
    configuration.hosts = UpdateHosts{*platform::URL::parse(kStandin), *platform::URL::parse(kStandin)};
    configuration.currentVersion = [] { return std::string("1.0.0"); };
    return configuration;
  }
  // The stand-in offers `version` with a disk image holding that version of the app; `alter` changes the
  // image's bytes first.
  void publish(const std::string& version, const std::function<std::string(std::string)>& alter = {},
               const std::string& appVersion = "") {
    Path content = scratch / ("image-" + version);
    testing::makeTestApp(content / "Tavik.app", appVersion.empty() ? version : appVersion);
    auto image = sim::Tools::diskImageBytes(content);
    ASSERT_TRUE(image.hasValue());
    service->setLatestVersion(version, std::string(kStandin) + "/downloads/Tavik-" + version + ".dmg",
                              alter ? alter(*image) : *image);
  }
  void check() {
    checker->checkForUpdates([this] {
      ++idleTests;
      return idle;
    });
  }
  std::string installedBinary() { return testing::testAppVersion(bundle); }
  // 2.0.0 published, found and installed: its script ran once, to its end, and the bundle is the new one.
  void installTheNextVersion() {
    publish("2.0.0");
    check();
    sim::runFor(0.25);
    ASSERT_EQ(launcher.launches.size(), 1u);
    EXPECT_EQ(launcher.waitForOnlyChild().exitStatus, 0);
    EXPECT_EQ(installedBinary(), "binary 2.0.0");
  }
  bool autoStarted(const std::string& version) {
    return platform::UserDefaults::standard().boolean(autoStartedDefaultsKey(version)).value_or(false);
  }

  sim::Home& home = mac.home();
  sim::Tools& tools = mac.tools();
  std::shared_ptr<standin::Service> service = *standin::Service::create({});
  testing::PlainLogCapture log{home.path() / "plain.log"};
  Path scratch;
  Path applications;
  Path bundle;
  bool idle = true;
  int idleTests = 0;
  int terminations = 0;
  testing::LaunchRecorder launcher;
  std::shared_ptr<TavikUpdateInstaller> installer;
  std::shared_ptr<TavikUpdateChecker> checker;
};

TEST_F(SelfUpdateTest, OnlyTheInstalledCopyChecks) {
  for (Path elsewhere : {Path("/Volumes/Tavik/Tavik.app"), scratch / "Downloads" / "Tavik.app",
                         applications / "Tavik Beta.app"}) {
    bundle = elsewhere;
    check();
    sim::runUntilIdle();
    EXPECT_EQ(lastValues("auto_update_skipped"),
              (json::Json{{"reason", "not_installed_app"}, {"bundlePath", elsewhere.string()}}));
  }
  EXPECT_TRUE(mac.network().exchanges().empty());
  // A path written another way still names the installed copy.
  bundle = applications / "." / "Tavik.app" / "";
  check();
  sim::runUntilIdle();
  EXPECT_EQ(mac.network().exchanges("/version.json").size(), 1u);
}

TEST_F(SelfUpdateTest, ChecksEightSecondsAfterLaunchAndEverySixHours) {
  auto checks = [] {
    auto events = updateEvents();
    return std::count(events.begin(), events.end(), "auto_update_check_start");
  };
  auto schedule = AutomaticUpdateSchedule::make(checker, [] { return true; });
  schedule->scheduleAutomaticUpdateCheck();
  sim::runFor(7.9);
  EXPECT_EQ(checks(), 0);
  sim::runFor(0.2);
  EXPECT_EQ(checks(), 1);
  sim::runFor(21600);
  EXPECT_EQ(checks(), 2);
  ASSERT_NE(schedule->automaticUpdateTimer(), nullptr);
  EXPECT_EQ(schedule->automaticUpdateTimer()->interval(), 21600);

  // Scheduling again replaces the timer: one check after 8 s, then one every 6 hours, not two.
  schedule->scheduleAutomaticUpdateCheck();
  sim::runFor(21600 + 8.1);
  EXPECT_EQ(checks(), 4);
  schedule.reset();
  sim::runFor(3 * 21600);
  EXPECT_EQ(checks(), 4);
}

TEST_F(SelfUpdateTest, ManifestIsAskedOfTheWebHostOncePerFlight) {
  mac.network().setLatency(0.5);
  const std::string sentAt = std::to_string(static_cast<int64_t>(platform::Clock::now()));
  check();
  check();  // while the first request is in flight: nothing
  EXPECT_TRUE(checker->isChecking());
  sim::runUntilIdle();
  EXPECT_FALSE(checker->isChecking());
  auto exchanges = mac.network().exchanges("/version.json");
  ASSERT_EQ(exchanges.size(), 1u);
  const auto& request = exchanges[0].request;
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url.queryItems(), (std::vector<platform::URLQueryItem>{{"t", sentAt}}));
  EXPECT_FALSE(request.headers.contains("Authorization"));
  EXPECT_EQ(updateEvents(), (std::vector<std::string>{"auto_update_check_start", "auto_update_check_done"}));
  EXPECT_EQ(lastValues("auto_update_check_start"), (json::Json{{"currentVersion", "1.0.0"}}));
}

TEST_F(SelfUpdateTest, ManifestAnswersThatOfferNothing) {
  auto fake = std::make_shared<testing::FakeService>();
  mac.network().install(fake);
  const std::string newer = std::string(R"({"latestVersion":"2.0.0","downloadUrl":")") + kStandin +
                            R"(/downloads/Tavik-2.0.0.dmg"})";
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* refusal;  // the plain-log reason, when the manifest is refused
  };
  const Case cases[] = {
      {"not JSON", 200, "<html>oops</html>", nullptr},
      {"server error", 500, "Internal Server Error", nullptr},
      {"a valid manifest on an error page", 404, newer, nullptr},
      {"a redirect", 302, newer, nullptr},
      {"no download URL", 200, R"({"latestVersion":"2.0.0"})", nullptr},
      {"the same version", 200,
       std::string(R"({"latestVersion":"1.0","downloadUrl":")") + kStandin + "/x.dmg\"}", nullptr},
      {"a path in the version", 200,
       std::string(R"({"latestVersion":"/../../../Preferences/victim","downloadUrl":")") + kStandin +
           "/x.dmg\"}",
       "version"},
      {"a pre-release version", 200,
       std::string(R"({"latestVersion":"2.0-beta","downloadUrl":")") + kStandin + "/x.dmg\"}", "version"},
      {"a foreign host", 200, R"({"latestVersion":"2.0.0","downloadUrl":"https://evil.example/Tavik.dmg"})",
       "download_url"},
      {"plain http elsewhere", 200,
       R"({"latestVersion":"2.0.0","downloadUrl":"http://www.api.tavik.invalid/T.dmg"})", "download_url"},
  };
  // A file the traversal would name: it must survive.
  Path victim = home.path() / "Library" / "Preferences" / "victim.dmg";
  ASSERT_TRUE(files::createDirectories(victim.parent_path()).hasValue());
  ASSERT_TRUE(files::atomicReplace(victim, "keep").hasValue());

  for (const Case& c : cases) {
    fake->reply("/version.json", platform::ServiceReply::make(c.status, "application/json", c.body));
    check();
    sim::runUntilIdle();
    EXPECT_EQ(lastValues("auto_update_check_done"),
              (json::Json{{"currentVersion", "1.0.0"}, {"httpStatus", c.status}, {"hasUpdate", false}}))
        << c.name;
    auto refusals = log.messagesStartingWith("update manifest refused reason=");
    if (c.refusal) {
      ASSERT_FALSE(refusals.empty()) << c.name;
      EXPECT_TRUE(refusals.back().starts_with(std::string("update manifest refused reason=") + c.refusal))
          << refusals.back();
    }
  }
  EXPECT_EQ(log.messagesStartingWith("update manifest refused").size(), 4u);
  EXPECT_EQ(idleTests, 0);
  EXPECT_TRUE(fake->requests("/downloads/Tavik-2.0.0.dmg").empty());
  EXPECT_TRUE(files::exists(victim));

  // The same server answering 200 with the newer manifest is an update.
  fake->reply("/version.json", platform::ServiceReply::json(200, newer));
  idle = false;
  check();
  sim::runFor(1);
  EXPECT_EQ(lastValues("auto_update_check_done"), (json::Json{{"currentVersion", "1.0.0"},
                                                              {"httpStatus", 200},
                                                              {"hasUpdate", true},
                                                              {"latestVersion", "2.0.0"}}));
}

TEST_F(SelfUpdateTest, TransportErrorEndsTheCheckAndTheNextOneRuns) {
  mac.network().setOffline(true);
  check();
  sim::runUntilIdle();
  EXPECT_EQ(updateEvents(),
            (std::vector<std::string>{"auto_update_check_start", "auto_update_check_failed"}));
  EXPECT_EQ(lastValues("auto_update_check_failed").value("reason", ""), "request_failed");
  EXPECT_FALSE(lastValues("auto_update_check_failed").value("message", "").empty());
  EXPECT_FALSE(checker->isChecking());
  mac.network().setOffline(false);
  check();
  sim::runUntilIdle();
  EXPECT_EQ(updateEvents().back(), "auto_update_check_done");
}

TEST_F(SelfUpdateTest, BusyUserIsAskedEveryFiveSecondsForTenMinutes) {
  publish("2.0.0");
  idle = false;
  check();
  sim::runFor(599.9);
  EXPECT_EQ(idleTests, 120);
  EXPECT_TRUE(lastValues("auto_update_deferred_timeout").is_null());
  sim::runFor(0.2);
  EXPECT_EQ(idleTests, 121);  // attempt 0 and 120 retries
  EXPECT_EQ(lastValues("auto_update_deferred_timeout"),
            (json::Json{{"latestVersion", "2.0.0"}, {"waitSeconds", 600}}));
  sim::runUntilIdle();
  EXPECT_EQ(idleTests, 121);
  EXPECT_TRUE(mac.network().exchanges("/downloads/Tavik-2.0.0.dmg").empty());
  EXPECT_FALSE(autoStarted("2.0.0"));

  // The next check starts over; the user is idle by its seventh test, and still when the script would start.
  check();
  sim::runFor(29);
  idle = true;
  sim::runFor(6);
  EXPECT_EQ(idleTests, 121 + 7 + 1);
  EXPECT_EQ(mac.network().exchanges("/downloads/Tavik-2.0.0.dmg").size(), 1u);
}

// Settings that could not be read yet say nothing of the version's once-only flag: the automatic install
// waits for them, as for a busy user, and once they read the flag holds (or, unset, the install goes on).
TEST_F(SelfUpdateTest, AnUnreadSettingsFileHoldsTheInstallUntilItsFlagIsKnown) {
  const Path settings =
      home.path() / "Library" / "Preferences" / (platform::UserDefaults::standard().domain() + ".json");
  for (const bool started : {true, false}) {
    SCOPED_TRACE(started);
    ASSERT_TRUE(files::remove(settings) || !files::exists(settings));
    ASSERT_TRUE(files::createDirectories(settings));
    {
      testing::TemporaryHome elsewhere;
      (void)platform::UserDefaults::standard().valuesKnown();
    }
    publish("2.0.0");
    check();
    sim::runFor(20);
    EXPECT_TRUE(mac.network().exchanges("/downloads/Tavik-2.0.0.dmg").empty());
    ASSERT_TRUE(files::remove(settings));
    ASSERT_TRUE(
        files::atomicReplace(settings, started ? R"({"tavik.update.autoStarted.2.0.0":true})" : "{}", 0600));
    sim::runFor(5.1);
    EXPECT_EQ(mac.network().exchanges("/downloads/Tavik-2.0.0.dmg").size(), started ? 0u : 1u);
  }
}

TEST_F(SelfUpdateTest, NewerVersionIsDownloadedAssessedAndInstalled) {
  publish("2.0.0");
  check();
  sim::runFor(0.1);

  EXPECT_EQ(updateEvents(), (std::vector<std::string>{"auto_update_check_start", "auto_update_check_done",
                                                      "update_install_start", "update_install_launched"}));
  EXPECT_EQ(lastValues("update_install_start"),
            (json::Json{{"latestVersion", "2.0.0"},
                        {"downloadUrl", std::string(kStandin) + "/downloads/Tavik-2.0.0.dmg"},
                        {"automatic", true}}));
  const Path folder = home.path() / "Library" / "Caches" / "Tavik" / "Updates";
  const Path image = folder / "Tavik-2.0.0.dmg";
  const Path script = folder / "install-tavik-update.sh";
  EXPECT_EQ(lastValues("update_install_launched"),
            (json::Json{{"latestVersion", "2.0.0"}, {"dmgPath", image.string()}, {"automatic", true}}));
  EXPECT_EQ(tools.calls("spctl"), std::vector<std::string>{"spctl --assess --type open --context "
                                                           "context:primary-signature " +
                                                           image.string()});
  EXPECT_TRUE(autoStarted("2.0.0"));
  EXPECT_EQ(files::permissions(script).valueOr(0), 0755u);
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0].executable, platform::systemToolPath(platform::SystemTool::zsh));
  EXPECT_EQ(launcher.launches[0].arguments,
            (std::vector<std::string>{script.string(), image.string(), "2.0.0"}));

  // The application terminates 0.2 s after the launch; the script replaces it meanwhile.
  EXPECT_EQ(terminations, 0);
  sim::runFor(0.15);
  EXPECT_EQ(terminations, 1);
  auto result = launcher.waitForOnlyChild();
  EXPECT_EQ(result.exitStatus, 0)
      << files::readAll(home.path() / "Library/Logs/Tavik/update-install.log").valueOr("");
  EXPECT_EQ(installedBinary(), "binary 2.0.0");
  EXPECT_EQ(tools.calls("open"), std::vector<std::string>{"open -a " + bundle.string()});

  // The version counts as started: a later check reports it and installs nothing.
  check();
  sim::runUntilIdle();
  EXPECT_EQ(lastValues("auto_update_check_done").value("hasUpdate", false), true);
  EXPECT_EQ(mac.network().exchanges("/downloads/Tavik-2.0.0.dmg").size(), 1u);
  EXPECT_EQ(launcher.launches.size(), 1u);
}

// A FIFO at the install log's path, which nothing reads, would hold the detached script, and with it the
// update, forever: the app says the log is refused before it starts the script, and the script installs
// without a log. (This process holds the FIFO open, so a line written through it is seen, not waited on.)
TEST_F(SelfUpdateTest, AnInstallLogThatIsNotARegularFileIsRefusedAndTheInstallGoesOn) {
  const Path installLog = home.path() / "Library" / "Logs" / "Tavik" / "update-install.log";
  ASSERT_TRUE(testing::makeOtherKind(installLog, testing::OtherKind::fifo, {}));
  const int fifo = ::open(installLog.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  ASSERT_NO_FATAL_FAILURE(installTheNextVersion());
  char byte = 0;
  EXPECT_LT(::read(fifo, &byte, 1), 0) << "written through the FIFO";
  ::close(fifo);
  EXPECT_TRUE(testing::stillOtherKind(installLog, testing::OtherKind::fifo, {}));
  EXPECT_EQ(log.messagesStartingWith("update install log refused, the install logs nowhere " +
                                     installLog.string() + " is not a regular file of this user: a FIFO")
                .size(),
            1u);
}

// An install log an earlier build's script left readable by everyone (its lines say which versions were
// installed and from where) is the user's alone once the next install has written to it, as a new one is.
TEST_F(SelfUpdateTest, AnInstallLogLeftReadableByOthersIsMadeTheUsersOnly) {
  const Path installLog = home.path() / "Library" / "Logs" / "Tavik" / "update-install.log";
  ASSERT_TRUE(files::createDirectories(installLog.parent_path()));
  ASSERT_TRUE(files::atomicReplace(installLog, "an earlier update\n", 0644));
  ASSERT_NO_FATAL_FAILURE(installTheNextVersion());
  EXPECT_TRUE(files::readAll(installLog).valueOr("").starts_with("an earlier update\n"));
  EXPECT_EQ(files::permissions(installLog).valueOr(0), files::kKeptFileMode);
}

// The download replaces an older image of the same version, and nothing else: a folder at the image's name
// (with the user's files in it) is not emptied; the install fails and says why.
TEST_F(SelfUpdateTest, AFolderAtTheImagesNameIsNotEmptied) {
  const Path image = home.path() / "Library" / "Caches" / "Tavik" / "Updates" / "Tavik-2.0.0.dmg";
  ASSERT_TRUE(files::createDirectories(image));
  ASSERT_TRUE(files::atomicReplace(image / "kept.txt", "the user's", 0600));
  publish("2.0.0");
  check();
  sim::runUntilIdle();
  EXPECT_EQ(files::readAll(image / "kept.txt").valueOr(""), "the user's");
  const json::Json failed = lastValues("update_install_failed");
  const std::string message = failed.is_object() ? failed.value("message", "") : "";
  EXPECT_TRUE(message.starts_with("安装更新失败：")) << message;
  EXPECT_NE(message.find("is not a regular file of this user: a folder"), std::string::npos) << message;
  EXPECT_TRUE(launcher.launches.empty());
}

TEST_F(SelfUpdateTest, RefusedImageOrFailedDownloadLeavesTheVersionOpen) {
  publish("2.0.0");
  tools.setAssessmentRejects(true);
  check();
  sim::runUntilIdle();
  EXPECT_EQ(
      lastValues("update_install_failed"),
      (json::Json{{"message", "安装包没有通过 macOS 安全校验，已停止自动安装。"}, {"automatic", true}}));
  EXPECT_FALSE(installer->isInstalling());
  EXPECT_FALSE(autoStarted("2.0.0"));
  EXPECT_TRUE(launcher.launches.empty());
  EXPECT_EQ(terminations, 0);
  EXPECT_EQ(installedBinary(), "binary 1.0.0");

  // A dropped download fails with the transport's description.
  tools.setAssessmentRejects(false);
  standin::Fault drop;
  drop.path = "/downloads/Tavik-2.0.0.dmg";
  drop.drop = standin::Fault::Drop::beforeResponse;
  service->addFault(drop);
  check();
  sim::runUntilIdle();
  EXPECT_TRUE(lastValues("update_install_failed").value("message", "").starts_with("下载更新失败："));
  EXPECT_FALSE(autoStarted("2.0.0"));

  // Neither blocked the version: the next check installs it.
  check();
  sim::runUntilIdle();
  EXPECT_TRUE(autoStarted("2.0.0"));
  EXPECT_EQ(launcher.launches.size(), 1u);
}

// The user was idle when the download began and started a dictation before it ended: the script waits, and
// the application stays, until the turn is over; a quit meanwhile leaves the version to the next check.
TEST_F(SelfUpdateTest, TurnBegunWhileTheImageDownloadsHoldsTheInstallBack) {
  publish("2.0.0");
  mac.network().setLatency(3);
  check();
  while (mac.network().exchanges("/downloads/Tavik-2.0.0.dmg").empty()) sim::runFor(0.1);
  ASSERT_EQ(idleTests, 1);
  idle = false;
  sim::runFor(60);
  EXPECT_EQ(terminations, 0);
  EXPECT_TRUE(launcher.launches.empty());
  EXPECT_FALSE(autoStarted("2.0.0"));
  EXPECT_TRUE(lastValues("update_install_launched").is_null());

  idle = true;
  sim::runFor(5);
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_TRUE(autoStarted("2.0.0"));
  sim::runFor(0.2);
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(launcher.waitForOnlyChild().exitStatus, 0);
  EXPECT_EQ(installedBinary(), "binary 2.0.0");
}

// An image that passes the assessment but does not hold the version offered: the application has already
// quit when the script finds out, so the script puts the old copy back and reopens it, and that launch logs
// why the update failed.
TEST_F(SelfUpdateTest, BrokenImageReopensTheOldCopyAndTheNextLaunchReportsIt) {
  auto cutBefore = [](const std::string& entry) {
    return [entry](std::string bytes) {
      size_t header = bytes.find(entry);
      EXPECT_EQ(header % 512, 0u);
      return bytes.substr(0, header);
    };
  };
  struct Case {
    const char* name;
    std::function<std::string(std::string)> alter;
    std::string appVersion;
    const char* step;
  };
  const Case cases[] = {
      {"no application", cutBefore("./Tavik.app/"), "", "find_app"},
      {"cut at a tar block boundary", cutBefore("./Tavik.app/Contents/MacOS/tavik"), "", "check_executable"},
      {"another version than offered", {}, "1.9.9", "check_version"},
  };
  int version = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string offered = "2.0." + std::to_string(++version);
    publish(offered, c.alter, c.appVersion);
    // Each row is a fresh run: the last one ended with the application quitting.
    installer = TavikUpdateInstaller::make(configuration());
    checker = TavikUpdateChecker::make(configuration(), installer);
    launcher.waitAll();
    launcher.children.clear();
    tools.clearCalls();
    check();
    sim::runFor(1);
    EXPECT_EQ(lastValues("update_install_launched").value("latestVersion", ""), offered);
    EXPECT_EQ(terminations, version);
    ASSERT_FALSE(launcher.children.empty());
    EXPECT_NE(launcher.children.back()->wait()->exitStatus, 0);
    EXPECT_EQ(installedBinary(), "binary 1.0.0");
    EXPECT_EQ(tools.calls("open"), std::vector<std::string>{"open -a " + bundle.string()});

    // The reopened copy's launch.
    auto failure = takeInstallScriptFailure(InstallScript::update);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->step, c.step);
    auto reported = lastValues("update_install_failed");
    EXPECT_EQ(reported.value("latestVersion", ""), offered);
    EXPECT_EQ(reported.value("step", ""), c.step);
    EXPECT_EQ(reported.value("automatic", false), true);
    EXPECT_FALSE(
        log.messagesStartingWith("update install script failed step=" + std::string(c.step)).empty());
  }
}

TEST_F(SelfUpdateTest, InstallerChecksWhatItIsHanded) {
  installer->install({"../../Preferences/x", std::string(kStandin) + "/downloads/x.dmg", {}, {}});
  EXPECT_EQ(lastValues("update_install_failed").value("message", ""), "安装更新失败：版本号无效。");
  installer->install({"2.0.0", "https://evil.example/Tavik-2.0.0.dmg", {}, {}});
  EXPECT_EQ(lastValues("update_install_failed").value("message", ""), "下载地址无效。");
  installer->install({"2.0.0", "not a url", {}, {}});
  EXPECT_EQ(lastValues("update_install_failed").value("message", ""), "下载地址无效。");
  sim::runUntilIdle();
  EXPECT_TRUE(mac.network().exchanges().empty());
  EXPECT_FALSE(installer->isInstalling());
}

TEST_F(SelfUpdateTest, WebHostFollowsTheServiceSetting) {
  auto& defaults = platform::UserDefaults::standard();
  EXPECT_EQ(serviceWebBaseURL().string(), "https://www.api.tavik.invalid");
  defaults.setString(kServiceHostDefaultsKey, kStandin);
  EXPECT_EQ(serviceWebBaseURL().string(), kStandin);  // the stand-in serves the manifest itself
  defaults.setString(kServiceHostDefaultsKey, "api.example.com:8443");
  EXPECT_EQ(serviceWebBaseURL().string(), "https://www.api.example.com:8443");
  defaults.setString(kServiceWebHostDefaultsKey, "http://127.0.0.1:9000");
  EXPECT_EQ(serviceWebBaseURL().string(), "http://127.0.0.1:9000");
  defaults.setString(kServiceWebHostDefaultsKey, "http://web.example.com");  // plain http off loopback
  EXPECT_EQ(serviceWebBaseURL().string(), "https://www.api.example.com:8443");
}

}  // namespace
}  // namespace tavik
