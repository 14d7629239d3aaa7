// The install and move scripts: their macOS texts against golden files, and real runs against a temporary
// Applications folder with the simulated Mac's tools (a disk image is a tar file there): a clean install,
// a copy that fails halfway, an image holding two applications or none, an install log path that holds
// something other than a regular file, and the move from a disk image.
//
// Golden files live in tests/data/app/; TAVIK_UPDATE_GOLDEN=1 rewrites them from the texts made.
#include "app/update_scripts.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "app/update_fixture.h"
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

  // A bundle with an executable that says which version it is and a few resources, so a copy can fail
  // halfway through it.
  void makeApp(const Path& bundle, const std::string& version) {
    ASSERT_TRUE(files::createDirectories(bundle / "Contents" / "MacOS").hasValue());
    ASSERT_TRUE(files::createDirectories(bundle / "Contents" / "Resources").hasValue());
    ASSERT_TRUE(files::atomicReplace(bundle / "Contents" / "Info.plist", "version " + version).hasValue());
    ASSERT_TRUE(
        files::atomicReplace(bundle / "Contents" / "MacOS" / "tavik", "binary " + version, 0755).hasValue());
    for (const char* resource : {"a.wav", "b.wav", "c.wav", "d.wav"}) {
      ASSERT_TRUE(
          files::atomicReplace(bundle / "Contents" / "Resources" / resource, version + resource).hasValue());
    }
  }
  // A disk image holding the given applications (name → version).
  Path makeImage(const std::map<std::string, std::string>& apps) {
    Path content = scratch / "image-content";
    (void)files::remove(content);
    EXPECT_TRUE(files::createDirectories(content).hasValue());
    for (const auto& [name, version] : apps) makeApp(content / name, version);
    EXPECT_TRUE(files::atomicReplace(content / ".background", "art").hasValue());
    Path image = scratch / "Tavik-2.0.0.dmg";
    EXPECT_TRUE(sim::Tools::makeDiskImage(content, image).hasValue());
    return image;
  }

  platform::ProcessResult runShell(std::vector<std::string> arguments) {
    platform::Process::Options options;
    options.executable = platform::systemToolPath(platform::SystemTool::zsh);
    options.arguments = std::move(arguments);
    options.environment = {{"HOME", home.path().string()}};
    auto result = platform::Process::run(std::move(options));
    EXPECT_TRUE(result.hasValue());
    return result ? *result : platform::ProcessResult{};
  }
  platform::ProcessResult runInstall(const Path& image) {
    Path script = scratch / "install-tavik-update.sh";
    EXPECT_TRUE(
        files::atomicReplace(script, installScriptText(ScriptPaths::current(applications)), 0755).hasValue());
    return runShell({script.string(), image.string()});
  }
  platform::ProcessResult runMove(const Path& source) {
    return runShell({"-c", moveScriptText(ScriptPaths::current(applications)), "tavik-install",
                     source.string(), installed().string()});
  }
  std::string installLog() {
    return files::readAll(home.path() / "Library" / "Logs" / "Tavik" / "update-install.log").valueOr("");
  }
  Path installed() const { return applications / "Tavik.app"; }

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

TEST_F(UpdateScriptsTest, CopyFailingHalfwayKeepsTheInstalledApp) {
  makeApp(installed(), "1.0.0");
  const auto before = tree(installed());
  Path image = makeImage({{"Tavik.app", "2.0.0"}});
  tools.setCopyFailsAfterFiles(3);

  auto result = runInstall(image);
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_EQ(tree(installed()), before);
  EXPECT_EQ(names(applications), std::vector<std::string>{"Tavik.app"});
  EXPECT_TRUE(tools.calls("open").empty());
  std::string log = installLog();
  EXPECT_NE(log.find("No space left on device"), std::string::npos) << log;
  EXPECT_NE(log.find("update stopped with status"), std::string::npos) << log;
  EXPECT_EQ(log.find("update complete"), std::string::npos) << log;
  EXPECT_EQ(tools.calls("hdiutil").size(), 2u);  // still detached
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
    auto result = runInstall(makeImage(c.apps));
    EXPECT_EQ(result.exitStatus, c.exitStatus) << installLog();
    std::string expected =
        "binary " + (c.installedVersion.empty() ? std::string("1.0.0") : c.installedVersion);
    EXPECT_EQ(testing::testAppVersion(installed()), expected);
    EXPECT_EQ(names(applications), std::vector<std::string>{"Tavik.app"});
  }
  EXPECT_NE(installLog().find("missing app in dmg"), std::string::npos);
}

TEST_F(UpdateScriptsTest, MoveCopiesIntoApplicationsAndReplacesAnOlderCopy) {
  Path volume = scratch / "Volumes" / "Tavik";
  makeApp(volume / "Tavik.app", "2.0.0");

  // No copy yet, then an older one to replace.
  for (bool older : {false, true}) {
    (void)files::remove(installed());
    if (older) makeApp(installed(), "1.0.0");
    auto result = runMove(volume / "Tavik.app");
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(tree(installed()), tree(volume / "Tavik.app"));
    EXPECT_EQ(names(applications), std::vector<std::string>{"Tavik.app"});
  }
  EXPECT_EQ(tools.calls("open"),
            (std::vector<std::string>{"open -a " + installed().string(), "open -a " + installed().string()}));
}

TEST_F(UpdateScriptsTest, MoveFailingHalfwayKeepsTheOlderCopy) {
  Path volume = scratch / "Volumes" / "Tavik";
  makeApp(volume / "Tavik.app", "2.0.0");
  makeApp(installed(), "1.0.0");
  const auto before = tree(installed());
  tools.setCopyFailsAfterFiles(2);

  auto result = runMove(volume / "Tavik.app");
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_NE(result.standardError.find("No space left on device"), std::string::npos) << result.standardError;
  EXPECT_EQ(tree(installed()), before);
  EXPECT_EQ(names(applications), std::vector<std::string>{"Tavik.app"});
  EXPECT_TRUE(tools.calls("open").empty());
}

}  // namespace
}  // namespace tavik
