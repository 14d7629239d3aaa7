// The install and move scripts: their macOS texts against golden files, and real runs against a temporary
// Applications folder with the simulated Mac's tools (a disk image is a tar file there), each run as after the
// application that started it quit: a clean install, an image holding two applications, versions spelt two
// ways, the move from a disk image, and every way either script can stop (a broken image, a new copy that
// fails the check, a failing tool at each step, a logout), after which the old copy is back, reopened, and
// the report the next launch logs names the step; and an install log path that holds something other than a
// regular file.
//
// Golden files live in tests/data/app/; TAVIK_UPDATE_GOLDEN=1 rewrites them from the texts made.
#include "app/update_scripts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "app/install_failure_report.h"
#include "app/update_fixture.h"
#include "cloud/fake_service.h"
#include "platform/process.h"
#include "support/kept_files.h"
#include "support/sim_mac.h"
#include "support/test_data.h"

namespace tavik {
namespace {

using platform::Path;
namespace files = platform::files;

void expectGolden(const std::string& text, const std::string& name) {
  const Path file = testing::testDataPath("app/" + name);
  if (std::getenv("TAVIK_UPDATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(files::createDirectories(file.parent_path()).hasValue());
    ASSERT_TRUE(files::atomicReplace(file, text).hasValue()) << name;
    return;
  }
  auto stored = files::readAll(file);
  ASSERT_TRUE(stored.hasValue()) << "missing golden file " << file << " (TAVIK_UPDATE_GOLDEN=1 writes it)";
  EXPECT_EQ(*stored, text) << name << " (TAVIK_UPDATE_GOLDEN=1 rewrites the golden file)";
}

// Every file under `folder` by its relative path, with its content.
std::map<std::string, std::string> tree(const Path& folder) {
  std::map<std::string, std::string> contents;
  auto entries = files::list(folder, true);
  if (!entries) return contents;
  for (const auto& entry : *entries) {
    if (entry.isDirectory) continue;
    contents[entry.path.lexically_relative(folder).string()] = files::readAll(entry.path).valueOr("?");
  }
  return contents;
}

// What a folder holds, links not followed: each entry's relative path with its content, "<folder>" or
// "-> <target>".
std::map<std::string, std::string> state(const Path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code code;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, code);
       !code && it != std::filesystem::recursive_directory_iterator(); it.increment(code)) {
    const std::string name = it->path().lexically_relative(folder).string();
    if (it->is_symlink()) {
      entries[name] = "-> " + std::filesystem::read_symlink(it->path(), code).string();
    } else {
      entries[name] = it->is_directory() ? "<folder>" : files::readAll(it->path()).valueOr("?");
    }
  }
  return entries;
}

std::vector<std::string> names(const Path& folder) {
  std::vector<std::string> found;
  if (auto entries = files::list(folder)) {
    for (const auto& entry : *entries) found.push_back(entry.path.filename().string());
  }
  return found;
}

class UpdateScriptsTest : public testing::SimMacTest {
 protected:
  void SetUp() override {
    mac.tools().putOnPath();
    auto made = files::makeTemporaryDirectory("tavik-scripts");
    ASSERT_TRUE(made.hasValue());
    scratch = *made;
    applications = scratch / "Applications";
    ASSERT_TRUE(files::createDirectories(applications).hasValue());
  }
  void TearDown() override { (void)files::remove(scratch); }

  // A bundle with a few resources, so a copy can fail halfway through it.
  void makeApp(const Path& bundle, const std::string& version) {
    testing::makeTestApp(bundle, version, {"a.wav", "b.wav", "c.wav", "d.wav"});
  }
  // A disk image holding the given applications (name → version); `alter` changes its content first.
  Path makeImage(const std::map<std::string, std::string>& apps,
                 const std::function<void(const Path&)>& alter = {}) {
    Path content = scratch / "image-content";
    (void)files::remove(content);
    EXPECT_TRUE(files::createDirectories(content).hasValue());
    for (const auto& [name, version] : apps) makeApp(content / name, version);
    EXPECT_TRUE(files::atomicReplace(content / ".background", "art").hasValue());
    if (alter) alter(content);
    Path image = scratch / "Tavik-2.0.0.dmg";
    EXPECT_TRUE(sim::Tools::makeDiskImage(content, image).hasValue());
    return image;
  }

  // Runs the Z shell as a script runs once the application that started it has quit: the pipes it was given
  // for its output have no reader any more, so a write to them raises SIGPIPE.
  platform::ProcessResult runShell(std::vector<std::string> arguments) {
    platform::Process::Options options;
    options.executable = "bash";
    options.arguments = {"-c", "exec 3> >(:); wait $!; exec \"$@\" >&3 2>&3 3>&-", "after-quit",
                         platform::systemToolPath(platform::SystemTool::zsh).string()};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment = {{"HOME", home.path().string()}};
    auto result = platform::Process::run(std::move(options));
    EXPECT_TRUE(result.hasValue());
    return result ? *result : platform::ProcessResult{};
  }
  platform::ProcessResult runInstall(const Path& image, const std::string& version = "2.0.0") {
    Path script = scratch / "install-tavik-update.sh";
    EXPECT_TRUE(
        files::atomicReplace(script, installScriptText(ScriptPaths::current(applications)), 0755).hasValue());
    return runShell({script.string(), image.string(), version});
  }
  platform::ProcessResult runMove(const Path& source) {
    return runShell({"-c", moveScriptText(ScriptPaths::current(applications)), "tavik-install",
                     source.string(), installed().string()});
  }
  Path installLogPath() { return home.path() / "Library" / "Logs" / "Tavik" / "update-install.log"; }
  std::string installLog() { return files::readAll(installLogPath()).valueOr(""); }
  Path installed() const { return applications / "Tavik.app"; }
  Path volumeApp() const { return scratch / "Volumes" / "Tavik" / "Tavik.app"; }

  sim::Home& home = mac.home();
  sim::Tools& tools = mac.tools();
  Path scratch;
  Path applications;
};

TEST_F(UpdateScriptsTest, MacTextsMatchTheGoldenFiles) {
  expectGolden(installScriptText(ScriptPaths::mac()), "install-tavik-update.sh");
  expectGolden(moveScriptText(ScriptPaths::mac()), "move-to-applications.sh");
}

TEST_F(UpdateScriptsTest, InstallReplacesTheAppAndOpensIt) {
  makeApp(installed(), "1.0.0");
  Path image = makeImage({{"Tavik.app", "2.0.0"}});

  auto result = runInstall(image);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError << installLog();
  EXPECT_EQ(testing::testAppVersion(installed()), "binary 2.0.0");
  EXPECT_EQ(tree(installed()).size(), 6u);
  // Nothing of the swap is left beside the application.
  EXPECT_EQ(names(applications), std::vector<std::string>{"Tavik.app"});

  const std::string dest = installed().string();
  EXPECT_EQ(tools.calls("pkill"),
            (std::vector<std::string>{
                "pkill -f ^" + applications.string() + "/Tavik.app/Contents/MacOS/(BrixVoiceInput|tavik)$",
                "pkill -f ^" + applications.string() + "/tavik.app/Contents/MacOS/(BrixVoiceInput|tavik)$"}));
  EXPECT_EQ(tools.calls("xattr"), std::vector<std::string>{"xattr -cr " + dest});
  EXPECT_EQ(tools.calls("lsregister"), std::vector<std::string>{"lsregister -f " + dest});
  EXPECT_EQ(tools.calls("open"), std::vector<std::string>{"open -a " + dest});
  EXPECT_EQ(tools.calls("sleep"), (std::vector<std::string>{"sleep 1", "sleep 1"}));
  // Mounted read-only and hidden at a fresh point under /tmp, and detached again on the way out.
  auto hdiutil = tools.calls("hdiutil");
  ASSERT_EQ(hdiutil.size(), 2u);
  const std::string prefix =
      "hdiutil attach " + image.string() + " -nobrowse -readonly -mountpoint /tmp/tavik-update-";
  ASSERT_TRUE(hdiutil[0].starts_with(prefix)) << hdiutil[0];
  const std::string mount = hdiutil[0].substr(hdiutil[0].find("/tmp/tavik-update-"));
  EXPECT_EQ(hdiutil[1], "hdiutil detach " + mount + " -quiet");
  EXPECT_FALSE(files::exists(mount));

  std::string log = installLog();
  EXPECT_NE(log.find("starting update from " + image.string()), std::string::npos) << log;
  EXPECT_NE(log.find("update complete"), std::string::npos) << log;
}

// The install log's path holding something other than a regular file of the user (a FIFO nothing reads, a
// folder, a link to a file elsewhere): the install goes on without writing through it or waiting on it, and
// the path keeps what it held. This process holds the FIFO open meanwhile, so a line written through it does
// not wait and can be seen (with nothing reading it, the script used to wait on its first line forever).
TEST_F(UpdateScriptsTest, AnInstallLogThatIsNotARegularFileIsNeitherWrittenThroughNorWaitedOn) {
  const Path log = home.path() / "Library" / "Logs" / "Tavik" / "update-install.log";
  const Path elsewhere = scratch / "elsewhere.log";
  for (testing::OtherKind kind : testing::allOtherKinds()) {
    SCOPED_TRACE(::testing::PrintToString(kind));
    makeApp(installed(), "1.0.0");
    ASSERT_TRUE(testing::makeOtherKind(log, kind, elsewhere, "kept\n"));
    const int fifo =
        kind == testing::OtherKind::fifo ? ::open(log.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;

    auto result = runInstall(makeImage({{"Tavik.app", "2.0.0"}}));
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(testing::testAppVersion(installed()), "binary 2.0.0");
    EXPECT_TRUE(testing::stillOtherKind(log, kind, elsewhere));
    if (kind == testing::OtherKind::linkElsewhere) {
      EXPECT_EQ(files::readAll(elsewhere).valueOr(""), "kept\n");
    }
    if (fifo >= 0) {
      char byte = 0;
      EXPECT_LT(::read(fifo, &byte, 1), 0) << "written through the FIFO";
      ::close(fifo);
    }
    (void)files::remove(log);
  }
}

TEST_F(UpdateScriptsTest, ImageContentDecidesWhatIsInstalled) {
  struct Case {
    std::map<std::string, std::string> apps;
    int exitStatus;
    std::string installedVersion;  // "" when the old one stays
  };
  const Case cases[] = {
      // "Tavik.app" is taken before any other application of the image.
      {{{"Another.app", "9.9.9"}, {"Tavik.app", "2.0.0"}}, 0, "2.0.0"},
      // Without it, the first application at the top level is installed under the installed name.
      {{{"Tavik Beta.app", "2.1.0"}}, 0, "2.1.0"},
      {{}, 2, ""},
  };
  for (const Case& c : cases) {
    (void)files::remove(installed());
    makeApp(installed(), "1.0.0");
    auto result = runInstall(makeImage(c.apps), c.installedVersion.empty() ? "2.0.0" : c.installedVersion);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << installLog();
    std::string expected =
        "binary " + (c.installedVersion.empty() ? std::string("1.0.0") : c.installedVersion);
    EXPECT_EQ(testing::testAppVersion(installed()), expected);
    EXPECT_EQ(names(applications), std::vector<std::string>{"Tavik.app"});
  }
  EXPECT_NE(installLog().find("missing app in dmg"), std::string::npos);
}

// The manifest and the bundle may spell one version differently: the update check counts "2.1" and "2.1.0"
// as one version, and so does the check of the new copy. Another version, or what the bundle calls something
// else ("2.0.0-beta"), stays out.
TEST_F(UpdateScriptsTest, NewCopyCarriesTheOfferedVersionHoweverItIsSpelt) {
  struct Case {
    const char* offered;
    const char* bundled;
    bool installs;
  };
  const Case cases[] = {
      {"2.0", "2.0.0", true},   {"2", "2.0.0", true},        {"2.0.0", "2.0", true},
      {"02.1.0", "2.01", true}, {"2.1", "2.10", false},      {"2.0.0", "2.0.0-beta", false},
      {"2.0.0", "", false},     {"2.0.0", "2.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.offered) + " offered, " + c.bundled + " in the image");
    (void)files::remove(installed());
    makeApp(installed(), "1.0.0");
    auto result = runInstall(makeImage({{"Tavik.app", c.bundled}}), c.offered);
    EXPECT_EQ(result.exitStatus, c.installs ? 0 : 3) << installLog();
    EXPECT_EQ(testing::testAppVersion(installed()),
              std::string("binary ") + (c.installs ? c.bundled : "1.0.0"));
  }
}

TEST_F(UpdateScriptsTest, MoveCopiesIntoApplicationsAndReplacesAnOlderCopy) {
  Path volume = scratch / "Volumes" / "Tavik";
  makeApp(volume / "Tavik.app", "2.0.0");

  // No copy yet, an older one to replace, and a link left where a copy was whose target is gone.
  enum class Before { nothing, olderCopy, goneLink };
  for (Before before : {Before::nothing, Before::olderCopy, Before::goneLink}) {
    std::filesystem::remove_all(installed());
    if (before == Before::olderCopy) makeApp(installed(), "1.0.0");
    if (before == Before::goneLink)
      std::filesystem::create_symlink(scratch / "gone" / "Tavik.app", installed());
    tools.clearCalls();
    auto result = runMove(volume / "Tavik.app");
    ASSERT_EQ(result.exitStatus, 0);
    EXPECT_EQ(state(installed()), state(volume / "Tavik.app"));
    EXPECT_EQ(names(applications), std::vector<std::string>{"Tavik.app"});
    EXPECT_EQ(tools.calls("open"), std::vector<std::string>{"open -a " + installed().string()});
  }
}

// Every step either script can stop at, by a broken image or source, by a failing tool, or by a logout's
// termination request. Whatever the step, the Applications folder is as it was, the copy that was running is
// reopened once the instance that started the script has had a second to quit, and the report names the step
// for the next launch, which logs it and removes it.
TEST_F(UpdateScriptsTest, EveryFailureKeepsTheOldCopyReopensItAndReportsTheStep) {
  struct Case {
    const char* name;
    InstallScript script;
    std::function<Path()> prepare;  // makes the image (install) and sets the fault; returns the image
    int exitStatus;
    const char* step;
    const char* logged = nullptr;  // what the install log holds besides the line saying where it stopped
  };
  auto image = [this](std::function<void(const Path&)> alter = {}) {
    return [this, alter] { return makeImage({{"Tavik.app", "2.0.0"}}, alter); };
  };
  auto failing = [this](const char* tool, int nth, std::function<Path()> then, const char* signal = "") {
    return [this, tool, nth, then, signal] {
      tools.setFailingCall(std::make_pair(std::string(tool), nth), signal);
      return then ? then() : Path();
    };
  };
  auto executable = [](const Path& content) {
    return content / "Tavik.app" / "Contents" / "MacOS" / "tavik";
  };
  // What the installed copy's place holds: a link whose target is gone.
  auto goneLink = [this](std::function<Path()> then) {
    return [this, then] {
      EXPECT_TRUE(files::remove(installed()).hasValue());
      std::filesystem::create_symlink(scratch / "gone" / "Tavik.app", installed());
      return then();
    };
  };
  auto plist = [](const std::string& identifier, const std::string& version, const std::string& executable) {
    return [=](const Path& content) {
      ASSERT_TRUE(files::atomicReplace(content / "Tavik.app" / "Contents" / "Info.plist",
                                       testing::testAppInfoPlist(identifier, version, executable))
                      .hasValue());
    };
  };
  const std::string ours = platform::kBundleIdentifier;
  const Case cases[] = {
      // (A log path that holds a folder or a FIFO is refused as a log: the install goes on logging nowhere.)
      {"the first wait fails", InstallScript::update, failing("sleep", 1, image()), 1, "prepare"},
      {"not a disk image", InstallScript::update,
       [this] {
         EXPECT_TRUE(files::atomicReplace(scratch / "Tavik-2.0.0.dmg", "<html>502</html>").hasValue());
         return scratch / "Tavik-2.0.0.dmg";
       },
       1, "attach"},
      {"no application", InstallScript::update, [this] { return makeImage({}); }, 2, "find_app"},
      {"no executable", InstallScript::update, image([](const Path& content) {
         ASSERT_TRUE(files::remove(content / "Tavik.app" / "Contents" / "MacOS" / "tavik").hasValue());
       }),
       3, "check_executable"},
      {"executable without the execute bit", InstallScript::update, image([](const Path& content) {
         ASSERT_TRUE(
             files::setPermissions(content / "Tavik.app" / "Contents" / "MacOS" / "tavik", 0644).hasValue());
       }),
       3, "check_executable"},
      {"executable is a folder", InstallScript::update, image([&](const Path& content) {
         ASSERT_TRUE(files::remove(executable(content)).hasValue());
         ASSERT_TRUE(files::createDirectories(executable(content)).hasValue());
       }),
       3, "check_executable"},
      {"executable is a link out of the bundle", InstallScript::update, image([&](const Path& content) {
         ASSERT_TRUE(files::atomicReplace(scratch / "elsewhere", "binary 2.0.0", 0755).hasValue());
         ASSERT_TRUE(files::remove(executable(content)).hasValue());
         std::filesystem::create_symlink(scratch / "elsewhere", executable(content));
       }),
       3, "check_executable"},
      {"MacOS folder is a link out of the bundle", InstallScript::update, image([&](const Path& content) {
         const Path folder = executable(content).parent_path();
         ASSERT_TRUE(files::move(folder, scratch / "elsewhere-MacOS", true).hasValue());
         std::filesystem::create_symlink(scratch / "elsewhere-MacOS", folder);
       }),
       3, "check_executable"},
      {"executable named outside its folder", InstallScript::update,
       image(plist(ours, "2.0.0", "../MacOS/tavik")), 3, "check_executable"},
      {"Info.plist cut short after its last key", InstallScript::update, image([](const Path& content) {
         const Path file = content / "Tavik.app" / "Contents" / "Info.plist";
         std::string text = files::readAll(file).valueOr("");
         ASSERT_TRUE(files::atomicReplace(file, text.substr(0, text.find("</dict>"))).hasValue());
       }),
       3, "check_executable"},
      {"no Info.plist", InstallScript::update, image([](const Path& content) {
         ASSERT_TRUE(files::remove(content / "Tavik.app" / "Contents" / "Info.plist").hasValue());
       }),
       3, "check_executable"},
      {"another application", InstallScript::update, image(plist("com.example.other", "2.0.0", "tavik")), 3,
       "check_identifier"},
      {"another version", InstallScript::update, image(plist(ours, "2.0.1", "tavik")), 3, "check_version"},
      {"image cut at a tar block boundary", InstallScript::update,
       [this] {
         Path whole = makeImage({{"Tavik.app", "2.0.0"}});
         std::string bytes = files::readAll(whole).valueOr("");
         // The cut falls where the executable's header block begins: what comes before unpacks cleanly.
         size_t header = bytes.find("./Tavik.app/Contents/MacOS/tavik");
         EXPECT_NE(header, std::string::npos);
         EXPECT_EQ(header % 512, 0u);
         EXPECT_TRUE(files::atomicReplace(whole, bytes.substr(0, header)).hasValue());
         return whole;
       },
       3, "check_executable"},
      {"stale copy cannot be cleared", InstallScript::update, failing("rm", 1, image()), 1, "copy"},
      {"copy fails halfway", InstallScript::update,
       [&] {
         tools.setCopyFailsAfterFiles(3);
         return image()();
       },
       1, "copy"},
      {"old copy cannot be moved aside", InstallScript::update, failing("mv", 1, image()), 1, "swap",
       "mv: simulated failure"},
      {"new copy cannot be moved in", InstallScript::update, failing("mv", 2, image()), 1, "swap"},
      {"new copy does not open", InstallScript::update, failing("open", 1, image()), 1, "open"},
      {"logout while it copies", InstallScript::update, failing("ditto", 1, image(), "TERM"), 143, "copy"},
      {"logout after the swap", InstallScript::update, failing("lsregister", 1, image(), "TERM"), 143,
       "swap"},
      {"move: copy fails halfway", InstallScript::move,
       [this] {
         tools.setCopyFailsAfterFiles(2);
         return Path();
       },
       1, "copy"},
      {"move: source without its executable", InstallScript::move,
       [this] {
         EXPECT_TRUE(files::remove(volumeApp() / "Contents" / "MacOS" / "tavik").hasValue());
         return Path();
       },
       3, "check_executable"},
      {"move: old copy cannot be moved aside", InstallScript::move, failing("mv", 1, {}), 1, "swap"},
      {"move: new copy cannot be moved in", InstallScript::move, failing("mv", 2, {}), 1, "swap"},
      {"move: new copy does not open", InstallScript::move, failing("open", 1, {}), 1, "open"},
      {"move: a link whose target is gone in its place, new copy does not open", InstallScript::move,
       goneLink(failing("open", 1, {})), 1, "open"},
      {"move: hang-up while it copies", InstallScript::move, failing("ditto", 1, {}, "HUP"), 129, "copy"},
  };
  testing::PlainLogCapture log{home.path() / "plain.log"};
  // The report and the log are the user's alone, like every file the app keeps, under the usual umask too.
  const mode_t umask = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(installed());
    (void)files::remove(volumeApp());
    (void)files::remove(installLogPath());
    makeApp(installed(), "1.0.0");
    makeApp(volumeApp(), "2.0.0");
    tools.setFailingCall(std::nullopt);
    tools.setCopyFailsAfterFiles(std::nullopt);
    tools.clearCalls();

    const bool update = c.script == InstallScript::update;
    Path prepared = c.prepare();
    const auto before = state(applications);
    auto result = update ? runInstall(prepared) : runMove(volumeApp());
    EXPECT_EQ(result.exitStatus, c.exitStatus) << installLog();

    EXPECT_EQ(state(applications), before);
    const Path reopened = update ? installed() : volumeApp();
    auto calls = tools.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"sleep 1", "open -a " + reopened.string()}));
    auto attached = tools.calls("hdiutil attach");
    EXPECT_EQ(tools.calls("hdiutil detach").size(), attached.size());
    if (update && c.step != std::string("prepare")) {
      std::string stopped = "update stopped with status " + std::to_string(c.exitStatus) + " at " + c.step;
      EXPECT_NE(installLog().find(stopped), std::string::npos) << installLog();
      EXPECT_EQ(installLog().find("update complete"), std::string::npos);
      EXPECT_EQ(files::permissions(installLogPath()).valueOr(0), files::kKeptFileMode);
      if (c.logged) {
        EXPECT_NE(installLog().find(c.logged), std::string::npos) << installLog();
      }
    }
    EXPECT_EQ(
        files::permissions(home.path() / kUpdatesFolder / installFailureReportName(c.script)).valueOr(0),
        files::kKeptFileMode);

    // The next launch logs the report once.
    auto failure = takeInstallScriptFailure(c.script);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->step, c.step);
    EXPECT_EQ(failure->exitStatus, c.exitStatus);
    EXPECT_EQ(failure->version, "2.0.0");
    auto event = testing::lastEventValues(update ? "update_install_failed" : "move_to_applications_failed");
    EXPECT_EQ(event.value("step", ""), c.step);
    EXPECT_EQ(event.value("exitStatus", 0), c.exitStatus);
    EXPECT_EQ(event.value("message", ""), (update ? "安装更新失败：" : "") + failure->reason());
    const std::string line =
        (update ? "update install script failed step=" : "move to applications script failed step=") +
        std::string(c.step);
    EXPECT_FALSE(log.messagesStartingWith(line).empty());
    EXPECT_FALSE(takeInstallScriptFailure(c.script).has_value());
  }
  ::umask(umask);
}

TEST_F(UpdateScriptsTest, SuccessLeavesNoReportAndNoOldCopy) {
  makeApp(installed(), "1.0.0");
  makeApp(volumeApp(), "2.0.0");
  ASSERT_EQ(runInstall(makeImage({{"Tavik.app", "2.0.0"}})).exitStatus, 0) << installLog();
  ASSERT_EQ(runMove(volumeApp()).exitStatus, 0);
  EXPECT_EQ(names(applications), std::vector<std::string>{"Tavik.app"});
  EXPECT_FALSE(takeInstallScriptFailure(InstallScript::update).has_value());
  EXPECT_FALSE(takeInstallScriptFailure(InstallScript::move).has_value());
}

TEST_F(UpdateScriptsTest, ReportIsReadWithoutTrustingIt) {
  const Path report = updatesFolder() / installFailureReportName(InstallScript::update);
  ASSERT_TRUE(files::createDirectories(report.parent_path()).hasValue());
  ASSERT_TRUE(
      files::atomicReplace(report, "status=12x\nstep=../../etc\nversion=/../../x\nother=1\n").hasValue());
  auto failure = takeInstallScriptFailure(InstallScript::update);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->step, "unknown");
  EXPECT_EQ(failure->exitStatus, 0);
  EXPECT_EQ(failure->version, "");
  EXPECT_FALSE(testing::lastEventValues("update_install_failed").contains("latestVersion"));
  EXPECT_FALSE(files::exists(report));
}

// What the launch finds where a report goes may be no report at all: a FIFO, a folder or a link to a file
// elsewhere is neither read through (a FIFO nothing writes to would hold the launch), nor removed, nor taken
// for a failure. Each runs in a child that is ended if it waits.
TEST_F(UpdateScriptsTest, AReportThatIsNotARegularFileIsNeitherWaitedOnNorTaken) {
  const Path report = updatesFolder() / installFailureReportName(InstallScript::update);
  const Path elsewhere = scratch / "elsewhere.failed";
  for (testing::OtherKind kind : testing::allOtherKinds()) {
    SCOPED_TRACE(::testing::PrintToString(kind));
    ASSERT_TRUE(testing::makeOtherKind(report, kind, elsewhere, "status=1\nstep=copy\nversion=2.0.0\n"));
    const Path taken = scratch / "taken.txt";
    (void)files::remove(taken);
    EXPECT_TRUE(testing::finishesInAChild([&] {
      (void)files::append(taken, takeInstallScriptFailure(InstallScript::update) ? "taken" : "none");
    }));
    EXPECT_EQ(files::readAll(taken).valueOr(""), "none");
    EXPECT_TRUE(testing::stillOtherKind(report, kind, elsewhere));
    std::filesystem::remove_all(report);
  }
}

}  // namespace
}  // namespace tavik
