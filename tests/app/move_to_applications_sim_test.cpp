// The offer to move a copy started from a disk image into the Applications folder: when it is made, its
// alerts, the copy script really run with the simulated Mac's tools, the termination 0.3 s later, and a shell
// that cannot start.
#include "app/move_to_applications.h"

#include <gtest/gtest.h>

#include "app/update_fixture.h"
#include "app/update_scripts.h"
#include "platform/system_tools.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

using platform::Path;
namespace files = platform::files;

class ScriptedAlerts : public AppAlerts {
 public:
  int runModal(const AppAlert& alert) override {
    shown.push_back(alert);
    if (answers.empty()) return -1;
    int answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  std::vector<int> answers;
  std::vector<AppAlert> shown;
};

class MoveToApplicationsTest : public testing::SimMacTest {
 protected:
  void SetUp() override {
    mac.tools().putOnPath();
    auto made = files::makeTemporaryDirectory("tavik-move");
    ASSERT_TRUE(made.hasValue());
    scratch = *made;
    services.bundlePath = [this] { return bundle; };
    services.terminateApplication = [this] { ++terminations; };
    services.launchProcess = [this](platform::Process::Options options) {
      return launcher.launch(std::move(options));
    };
    services.applicationsDirectory = scratch / "Applications";
    services.volumesDirectory = scratch / "Volumes";
    ASSERT_TRUE(files::createDirectories(services.applicationsDirectory).hasValue());
    bundle = services.volumesDirectory / "Tavik" / "Tavik.app";
    testing::makeTestApp(bundle, "2.0.0");
  }
  void TearDown() override {
    launcher.waitAll();
    (void)files::remove(scratch);
  }
  Path destination() const { return services.applicationsDirectory / "Tavik.app"; }

  sim::Tools& tools = mac.tools();
  Path scratch;
  Path bundle;
  AppServices services;
  ScriptedAlerts alerts;
  int terminations = 0;
  testing::LaunchRecorder launcher;
};

TEST_F(MoveToApplicationsTest, OfferedOnlyToACopyOnADiskImage) {
  for (Path path : {destination(), scratch / "Downloads" / "Tavik.app", scratch / "VolumesX" / "Tavik.app"}) {
    bundle = path;
    EXPECT_FALSE(MoveToApplicationsOffer(services, alerts).offerMoveToApplications()) << path;
  }
  EXPECT_TRUE(alerts.shown.empty());
  EXPECT_TRUE(launcher.launches.empty());
}

TEST_F(MoveToApplicationsTest, LaterIsNotRemembered) {
  alerts.answers = {1, 1};
  MoveToApplicationsOffer offer{services, alerts};
  EXPECT_FALSE(offer.offerMoveToApplications());
  EXPECT_FALSE(offer.offerMoveToApplications());
  ASSERT_EQ(alerts.shown.size(), 2u);
  AppAlert expected;
  expected.messageText = "将 Tavik 移到应用程序";
  expected.informativeText = "建议先把 Tavik 安装到应用程序文件夹。这样启动台、搜索和自动更新都会更稳定。";
  expected.buttons = {"移到应用程序", "稍后"};
  EXPECT_EQ(alerts.shown[0], expected);
  EXPECT_TRUE(launcher.launches.empty());
  sim::runUntilIdle();
  EXPECT_EQ(terminations, 0);
}

TEST_F(MoveToApplicationsTest, AcceptingReplacesTheOlderCopyAndTerminates) {
  testing::makeTestApp(destination(), "1.0.0");
  alerts.answers = {0};
  MoveToApplicationsOffer offer{services, alerts};
  EXPECT_TRUE(offer.offerMoveToApplications());
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0].informativeText,
            "应用程序里已经有 Tavik。建议替换为当前版本，这样启动台、搜索和自动更新都会更稳定。");

  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0].executable, platform::systemToolPath(platform::SystemTool::zsh));
  EXPECT_EQ(
      launcher.launches[0].arguments,
      (std::vector<std::string>{"-c", moveScriptText(ScriptPaths::current(services.applicationsDirectory)),
                                "tavik-install", bundle.string(), destination().string()}));
  sim::runFor(0.29);
  EXPECT_EQ(terminations, 0);
  sim::runFor(0.02);
  EXPECT_EQ(terminations, 1);

  auto result = launcher.waitForOnlyChild();
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(testing::testAppVersion(destination()), "binary 2.0.0");
  EXPECT_EQ(tools.calls("open"), std::vector<std::string>{"open -a " + destination().string()});
}

TEST_F(MoveToApplicationsTest, ShellThatCannotStartShowsTheFailureAndLaunchGoesOn) {
  launcher.failure = platform::Error{"TavikProcess", 2, "No such file or directory"};
  alerts.answers = {0, 0};
  MoveToApplicationsOffer offer{services, alerts};
  EXPECT_FALSE(offer.offerMoveToApplications());
  ASSERT_EQ(alerts.shown.size(), 2u);
  AppAlert expected;
  expected.messageText = "移动失败";
  expected.informativeText = "请手动把 Tavik 拖到“应用程序”文件夹。No such file or directory";
  expected.buttons = {"好的"};
  expected.style = AppAlert::Style::warning;
  EXPECT_EQ(alerts.shown[1], expected);
  sim::runUntilIdle();
  EXPECT_EQ(terminations, 0);
}

// The script stops after the instance on the disk image has quit: the older copy stays, the copy on the disk
// image is reopened, and its launch shows why in place of the offer; a launch from anywhere else only logs it.
TEST_F(MoveToApplicationsTest, FailedMoveReopensTheDiskImageCopyWhichShowsWhy) {
  testing::makeTestApp(destination(), "1.0.0");
  tools.setFailingCall(std::make_pair(std::string("open"), 1));
  alerts.answers = {0};
  EXPECT_TRUE(MoveToApplicationsOffer(services, alerts).offerMoveToApplications());
  sim::runUntilIdle();
  EXPECT_EQ(terminations, 1);
  EXPECT_NE(launcher.waitForOnlyChild().exitStatus, 0);
  EXPECT_EQ(testing::testAppVersion(destination()), "binary 1.0.0");
  EXPECT_EQ(tools.calls("open"),
            (std::vector<std::string>{"open -a " + destination().string(), "open -a " + bundle.string()}));

  // The reopened copy's launch.
  alerts.shown.clear();
  alerts.answers = {0};
  EXPECT_FALSE(MoveToApplicationsOffer(services, alerts).offerMoveToApplications());
  ASSERT_EQ(alerts.shown.size(), 1u);
  EXPECT_EQ(alerts.shown[0], MoveToApplicationsOffer::failureAlert("无法打开新版本。"));
  EXPECT_EQ(testing::lastEventValues("move_to_applications_failed"),
            (json::Json{{"message", "无法打开新版本。"}, {"step", "open"}, {"exitStatus", 1}}));
  EXPECT_EQ(launcher.launches.size(), 1u);
  // Reported once: the launch after it offers the move again.
  alerts.answers = {1};
  EXPECT_FALSE(MoveToApplicationsOffer(services, alerts).offerMoveToApplications());
  EXPECT_EQ(alerts.shown.back().messageText, "将 Tavik 移到应用程序");

  // A failure reported to a launch from elsewhere is logged without an alert.
  tools.setFailingCall(std::make_pair(std::string("ditto"), 2));
  alerts.answers = {0};
  EXPECT_TRUE(MoveToApplicationsOffer(services, alerts).offerMoveToApplications());
  launcher.waitAll();
  const size_t shown = alerts.shown.size();
  bundle = destination();
  EXPECT_FALSE(MoveToApplicationsOffer(services, alerts).offerMoveToApplications());
  EXPECT_EQ(alerts.shown.size(), shown);
  EXPECT_EQ(testing::lastEventValues("move_to_applications_failed").value("step", ""), "copy");
}

}  // namespace
}  // namespace tavik
