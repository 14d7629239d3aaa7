// build/tavik against a tavik-standin process of its own, its support folder on a small tmpfs that fills up
// after the launch (the recordings on a tmpfs of their own inside it, so the turns' recordings are written):
// three dictations into a field that drops the paste, each record and its correction refused, then the
// quit (SIGTERM), then the tmpfs freed and a launch again on the same home against the account's history.
// With the launch's reserve the quit sets the lines aside and the second launch writes them; without it
// they are let go, their recordings kept, and the account's copies come back through the merge. Either way
// no record names a recording that is gone and every turn is recorded once. Needs root (mount); skipped
// otherwise.
#include "shell/tavik_process.h"

#include <fcntl.h>
#include <sys/mount.h>

#include <set>

#include "core/history_set_aside.h"

namespace tavik::testing {
namespace {

const std::vector<std::string> kSpoken = {"今天下午三点开会", "周报明天交", "会议改到四点"};

class TavikFullDiskTest : public TavikProcessTest, public ::testing::WithParamInterface<bool> {
 protected:
  ~TavikFullDiskTest() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
  }

  platform::Path support() { return home / "Library" / "Application Support" / "Tavik"; }

  bool mountTmpfs(const platform::Path& at, const std::string& size) {
    if (!platform::files::createDirectories(at)) return false;
    const std::string options = "size=" + size + ",mode=0700";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
    mounted_.push_back(at);
    return true;
  }

  // Writes a filler into the support folder's tmpfs until it takes nothing more.
  void fill() {
    const int fd = ::open((support() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // The last pages: byte by byte.
    while (::write(fd, "x", 1) > 0) {
    }
    ::close(fd);
  }

  // The scenario: editor.json, its field dropping every paste, three dictations after the fill.
  Json turns() {
    Json world =
        json::parse(platform::files::readAll(testing::testDataPath("scenarios/editor.json")).value()).value();
    Json apps = world["apps"];
    apps[0]["windows"][0]["children"][0]["dropsPastes"] = true;
    Json timeline = Json::array();
    for (size_t i = 0; i < kSpoken.size(); ++i) {
      const double at = 4.0 + 7.0 * static_cast<double>(i);
      timeline.push_back({{"at", at}, {"tap", "Fn"}});
      timeline.push_back({{"at", at + 1.5}, {"tap", "Fn"}});
    }
    return {{"apps", apps},
            {"transcripts", kSpoken},
            {"timeline", timeline},
            {"events", {{{"at", 120}, {"do", "quit"}}}}};
  }

  std::vector<platform::Path> mounted_;
};

TEST_P(TavikFullDiskTest, RefusedLinesComeBackAtTheNextLaunchAndNoRecordNamesAMissingRecording) {
  const bool withReserve = GetParam();
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  Standin own = startStandin();
  ASSERT_TRUE(own.process && !own.url.empty());
  auto on = [&](const std::string& name, const Json& changes) {
    return against(own, scenario(name, changes));
  };
  // A first run on the new home signs in and makes the profile and the reserve; the support folder then moves
  // onto a 1 MB tmpfs, the recordings onto one of their own inside it.
  const platform::ProcessResult first = run(on("setup.json", {{"events", {{{"at", 3}, {"do", "quit"}}}}}));
  ASSERT_EQ(first.exitStatus, 0) << first.standardError;
  const platform::Path copy = folder() / "support-copy";
  fs::copy(support(), copy, fs::copy_options::recursive);
  fs::remove_all(support());
  ASSERT_TRUE(mountTmpfs(support(), "1m"));
  fs::copy(copy, support(), fs::copy_options::recursive);
  ASSERT_TRUE(mountTmpfs(support() / "audio", "16m"));
  const std::vector<std::string> arguments = on("full.json", turns());
  const platform::Path reserve = support() / history_aside::kReserveFileName;

  auto process = platform::Process::spawn(tavik(arguments));
  ASSERT_TRUE(process);
  // The launch made its reserve: the disk fills before the first turn.
  ASSERT_TRUE(waitForLaunch(home));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!platform::files::exists(reserve) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(platform::files::exists(reserve));
  if (!withReserve) {
    ASSERT_TRUE(platform::files::removeKept(reserve).hasValue());
  }
  fill();
  // Three records and three corrections refused.
  ASSERT_TRUE(waitForEvent("history_append_failed", 2 * kSpoken.size())) << [&] {
    std::string names;
    for (const std::string& name : events()) names += name + " ";
    return names;
  }();
  ASSERT_EQ(::kill((*process)->pid(), SIGTERM), 0);
  auto ended = (*process)->wait(kRunLimit);
  ASSERT_TRUE(ended);
  EXPECT_EQ(count(withReserve ? "history_lines_set_aside_at_quit" : "history_lines_lost_at_quit"), 1u);
  EXPECT_EQ(platform::files::exists(support() / history_aside::kSetAsideFileName), withReserve);
  EXPECT_TRUE(history().empty()) << "the disk took no line until the quit";

  // The disk freed; the app launched again on the same home, against the account's history.
  ASSERT_TRUE(platform::files::remove(support() / "filler").hasValue());
  const platform::ProcessResult again =
      runUntil(on("again.json", {{"events", {{{"at", 120}, {"do", "quit"}}}}}), [&] {
        // The set-aside lines written too: the account's copy, merged in at the launch, may hold the words
        // first on a loaded machine.
        const std::vector<std::string> texts = history();
        return std::all_of(kSpoken.begin(), kSpoken.end(),
                           [&](const std::string& words) {
                             return std::count(texts.begin(), texts.end(), words) == 1;
                           }) &&
               (!withReserve || count("history_lines_set_aside_written") > 0);
      });
  EXPECT_EQ(count("history_lines_set_aside_written"), withReserve ? 1u : 0u);
  std::set<std::string> recorded;
  std::map<std::string, std::string> statuses;  // the readers' merge: a correction after its record wins
  for (const Json& line : jsonLines("history.jsonl")) {
    const std::string id = json::getString(line, "id").value_or("");
    const std::string corrects = json::getString(line, "correctsID").value_or("");
    if (!corrects.empty() && statuses.contains(corrects))
      statuses[corrects] = json::getString(line, "status").value_or("");
    if (id.empty()) continue;
    statuses[id] = json::getString(line, "status").value_or("");
    EXPECT_TRUE(recorded.insert(id).second) << "recorded twice: " << id;
    const std::string audio = json::getString(line, "audioPath").value_or("");
    EXPECT_TRUE(!audio.empty() && platform::files::exists(platform::Path(audio))) << id << " " << audio;
  }
  EXPECT_EQ(recorded.size(), kSpoken.size());
  for (const auto& [id, status] : statuses)
    EXPECT_EQ(status, "copy-panel") << id << ": the correction came too";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(support() / "audio", error))
    EXPECT_TRUE(recorded.contains(entry.path().stem().string())) << "named by no record: " << entry.path();
  EXPECT_FALSE(platform::files::exists(support() / history_aside::kSetAsideFileName));
}

INSTANTIATE_TEST_SUITE_P(Reserve, TavikFullDiskTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("withReserve") : std::string("noReserve");
                         });

}  // namespace
}  // namespace tavik::testing
