// A disk that refuses history lines until the quit, then a launch again on the same home with the disk free
// and the account's history merging back, on the assembled application in virtual time. Every turn pastes
// into a field that drops the paste, so each record is followed by a correction of its status ("pasted" →
// "copy-panel"). Whatever refused the lines (history.jsonl alone, a full disk with the launch's reserve, one
// whose reserve is too small for the lines, one with no reserve at all), after the second launch no record
// names a recording that is gone, no recording is left that no record names, every refused record and
// correction is in history.jsonl (set aside and written by the launch, or merged back from the account's
// copy), and the person is told what an earlier run could not keep.
//
// The world first: Qt's headers must come after the cloud client's (it declares a function named emit).
#include "e2e/e2e_world.h"

#include <optional>
#include <set>

#include "core/history_set_aside.h"
#include "core/recording_file.h"
#include "hud/learning_panel.h"
#include "platform/keyboard_event.h"
#include "support/write_fault.h"

namespace tavik {
namespace {

namespace keycode = platform::keycode;
using testing::ScopedWriteFault;

constexpr const char* kScenario =
    "../e2e/dictation_a_field_dropped_is_corrected_to_not_pasted_in_every_record.json";
const std::vector<std::string> kSpoken = {"今天下午三点开会", "周报明天交", "会议改到四点"};

// What refuses the history lines from the moment it is armed until the quit.
enum class Refusal {
  historyFile,           // history.jsonl is a folder: the rest of the disk takes writes
  fullDisk,              // nothing is written; removing a file gives its room back (the launch's reserve)
  fullDiskSmallReserve,  // the reserve holds less than the lines: only their count fits
  fullDiskNoReserve,     // full since before the launch: no reserve at all
};
// What the disk refuses: every turn's record and its correction, or only a correction (the record was
// written before the disk filled).
enum class Refused { recordsAndCorrections, correctionOnly };

struct Case {
  Refusal refusal;
  Refused refused;
  friend void PrintTo(const Case& c, std::ostream* out) {
    static const char* refusals[] = {"historyFile", "fullDisk", "fullDiskSmallReserve", "fullDiskNoReserve"};
    *out << refusals[static_cast<int>(c.refusal)]
         << (c.refused == Refused::recordsAndCorrections ? "_records" : "_correctionOnly");
  }
};

class RefusedHistoryRelaunchTest : public testing::E2EWorld, public ::testing::WithParamInterface<Case> {
 protected:
  struct Notice {
    std::string title, message;
  };

  platform::Path historyFile() {
    TavikDataStore& store = TavikDataStore::shared();
    platform::Path file;
    store.performSync(
        [&] { store.withProfileFile("history.jsonl", [&](const platform::Path& f) { file = f; }); });
    return file;
  }
  // history.jsonl moved away and a folder in its place; put back by `free`.
  platform::Path movedHistory() { return historyFile().string() + ".moved"; }

  void refuse(Refusal refusal) {
    switch (refusal) {
      case Refusal::historyFile:
        if (platform::files::exists(historyFile())) {
          ASSERT_TRUE(platform::files::move(historyFile(), movedHistory()).hasValue());
        }
        ASSERT_TRUE(platform::files::createDirectories(historyFile()).hasValue());
        return;
      case Refusal::fullDiskSmallReserve:
        if (platform::files::size(history_aside::reserveFile()).valueOr(0) > 64) {
          ASSERT_TRUE(platform::files::atomicReplace(history_aside::reserveFile(), std::string(64, '\0')));
        }
        break;
      case Refusal::fullDiskNoReserve:
        (void)platform::files::removeKept(history_aside::reserveFile());
        break;
      case Refusal::fullDisk:
        ASSERT_TRUE(platform::files::exists(history_aside::reserveFile())) << "the launch makes the reserve";
        break;
    }
    full_.emplace(0);
  }
  void free(Refusal refusal) {
    full_.reset();
    if (refusal != Refusal::historyFile) return;
    ASSERT_TRUE(platform::files::remove(historyFile()).hasValue());
    if (platform::files::exists(movedHistory())) {
      ASSERT_TRUE(platform::files::move(movedHistory(), historyFile()).hasValue());
    }
  }

  size_t recordingCount() {
    auto listed = platform::files::list(recordingsFolder(), false);
    return listed ? listed->size() : 0;
  }
  // A dictation of `words` into the dropping field: Fn now and 3 s later. A full disk is armed only once the
  // turn's recording is in the archive (a full disk from the start would refuse the recording as well, and
  // there would be none to lose).
  // With `untilRecorded`, it returns as soon as the turn's record is in history.jsonl (its correction to come).
  void dictate(const std::string& words, std::optional<Refusal> armAfterTheRecording,
               bool untilRecorded = false) {
    standin::Transcript spoken;
    spoken.text = words;
    service->queueTranscript(spoken);
    const size_t before = recordingCount();
    using A = shell::ScenarioStep::Action;
    full_.reset();
    keys.push_back(shell::ScenarioRunner::start(
        mac.keyboard(), {{0, A::tap, keycode::function}, {3, A::tap, keycode::function}}));
    for (int i = 0; i < 1000 && recordingCount() == before; ++i) sim::runFor(0.01);
    ASSERT_EQ(recordingCount(), before + 1) << recentEvents(20);
    if (armAfterTheRecording) refuse(*armAfterTheRecording);
    if (!untilRecorded) return runWatchingNotices(12);
    const size_t recorded = history().size();
    for (int i = 0; i < 200 && history().size() == recorded; ++i) runWatchingNotices(0.05);
  }

  void runWatchingNotices(double seconds) {
    TavikLearningPanel& panel = app->learningPanel();
    for (double t = 0; t < seconds; t += 0.05) {
      sim::runFor(0.05);
      const bool shown = panel.isVisible() && !panel.primaryButton->isVisible();
      if (shown && (!noticeUp_ || notices.back().title != panel.titleLabel.text ||
                    notices.back().message != panel.messageLabel.text))
        notices.push_back({panel.titleLabel.text, panel.messageLabel.text});
      noticeUp_ = shown;
    }
  }
  // Before a relaunch: the notices heard so far are forgotten, and a notice up then is heard as new.
  void forgetNotices() {
    notices.clear();
    noticeUp_ = false;
  }
  bool toldOf(const std::string& title) {
    return std::any_of(notices.begin(), notices.end(), [&](const Notice& n) { return n.title == title; });
  }

  std::vector<std::shared_ptr<shell::ScenarioRunner>> keys;
  std::vector<Notice> notices;  // cleared only through forgetNotices()

 private:
  std::optional<ScopedWriteFault> full_;
  bool noticeUp_ = false;
};

TEST_P(RefusedHistoryRelaunchTest, NoRecordNamesAMissingRecordingAndNothingRefusedIsLostUntold) {
  const Case c = GetParam();
  play(kScenario);
  runWatchingNotices(8);  // the scenario's own turn, pasted, recorded and corrected on a disk that takes all
  ASSERT_EQ(history().size(), 1u) << recentEvents(30);
  const bool diskRefusal = c.refusal != Refusal::historyFile;

  std::vector<std::string> turnIDs;
  if (c.refused == Refused::recordsAndCorrections) {
    if (!diskRefusal) refuse(c.refusal);
    for (const std::string& words : kSpoken)
      dictate(words, diskRefusal ? std::optional(c.refusal) : std::nullopt);
    ASSERT_EQ(turnRecords().size(), 1 + kSpoken.size()) << recentEvents(30);
    ASSERT_EQ(history().size(), diskRefusal ? 1u : 0u) << "the disk took none of the records";
  } else {
    dictate(kSpoken[0], std::nullopt, /*untilRecorded=*/true);
    ASSERT_EQ(history().size(), 2u) << recentEvents(30);
    ASSERT_EQ(history()[1].status, "pasted") << "the correction comes later";
    // Until the correction's write: the record is in, its correction refused.
    refuse(c.refusal);
    for (int i = 0; i < 400 && diagnostics("turn_status_corrected").size() < 2; ++i) runWatchingNotices(0.05);
    ASSERT_EQ(diagnostics("turn_status_corrected").size(), 2u) << recentEvents(30);
    runWatchingNotices(1);
  }
  for (const json::Json& turn : turnRecords()) turnIDs.push_back(turn.value("id", ""));
  EXPECT_TRUE(toldOf("历史记录没有保存")) << "the refusal is told as it happens";

  endProcess();
  free(c.refusal);
  forgetNotices();
  keys.clear();
  relaunchApp();
  runWatchingNotices(10);

  // What the quit set aside is told as written; what it let go, as not kept.
  const bool setAside = c.refusal == Refusal::historyFile || c.refusal == Refusal::fullDisk;
  // A correction let go whose record was written has no other copy that reaches the local record: told.
  const bool correctionLost = c.refused == Refused::correctionOnly && !setAside;

  // Every turn is in history once, corrected, and every record's recording is there.
  const std::vector<TavikHistoryEntry> records = history();
  std::set<std::string> recorded;
  for (const TavikHistoryEntry& record : records) {
    EXPECT_TRUE(recorded.insert(record.id).second) << "a turn recorded twice: " << record.id;
    const bool lost = correctionLost && record.id == turnIDs.back();
    EXPECT_EQ(record.status, lost ? "pasted" : "copy-panel") << record.id << " " << record.finalText;
    ASSERT_TRUE(record.audioPath.has_value()) << record.id;
    EXPECT_TRUE(platform::files::exists(platform::Path(*record.audioPath))) << *record.audioPath;
  }
  for (const std::string& id : turnIDs)
    EXPECT_TRUE(recorded.contains(id)) << "turn " << id << " not recorded";
  // No recording is left that no record names.
  for (const platform::files::Entry& entry :
       platform::files::list(recordingsFolder(), false).valueOr(std::vector<platform::files::Entry>{}))
    EXPECT_TRUE(recorded.contains(entry.path.stem().string())) << entry.path.string();
  EXPECT_FALSE(platform::files::exists(history_aside::setAsideFile()));

  EXPECT_EQ(toldOf("历史记录已补上"), setAside);
  EXPECT_EQ(toldOf("上次的历史记录没有保存"), c.refusal == Refusal::fullDiskSmallReserve);
  EXPECT_EQ(diagnostics("history_lines_lost_at_quit").size(), setAside ? 0u : 1u);
}

// The disk still full at the next launch, and a turn made then: the lines set aside wait (neither lost nor
// written twice) through that run and its quit, and the launch after the disk freed writes them once; every
// turn is in history once, with its recording.
class StillFullAtTheNextLaunchTest : public RefusedHistoryRelaunchTest {};

TEST_F(StillFullAtTheNextLaunchTest, TheSetAsideLinesWaitAndAreWrittenOnce) {
  play(kScenario);
  runWatchingNotices(8);
  ASSERT_EQ(history().size(), 1u) << recentEvents(30);
  for (const std::string& words : kSpoken) dictate(words, Refusal::fullDisk);
  endProcess();
  ASSERT_TRUE(platform::files::exists(history_aside::setAsideFile()));
  const std::string setAside = platform::files::readAll(history_aside::setAsideFile()).valueOr("");

  // Relaunched on the disk still full (no room for a reserve either); a turn made then is refused as well.
  keys.clear();
  refuse(Refusal::fullDiskNoReserve);
  relaunchApp();
  runWatchingNotices(10);
  EXPECT_FALSE(toldOf("历史记录已补上"));
  dictate("还是写不进去", Refusal::fullDiskNoReserve);
  endProcess();
  EXPECT_TRUE(platform::files::readAll(history_aside::setAsideFile()).valueOr("").starts_with(setAside))
      << "the lines set aside are still there";

  free(Refusal::fullDisk);
  forgetNotices();
  keys.clear();
  relaunchApp();
  runWatchingNotices(10);
  EXPECT_TRUE(toldOf("历史记录已补上"));
  std::set<std::string> recorded;
  for (const TavikHistoryEntry& record : history()) {
    EXPECT_TRUE(recorded.insert(record.id).second) << "a turn recorded twice: " << record.id;
    ASSERT_TRUE(record.audioPath.has_value()) << record.id;
    EXPECT_TRUE(platform::files::exists(platform::Path(*record.audioPath))) << *record.audioPath;
  }
  EXPECT_EQ(recorded.size(), 2 + kSpoken.size()) << recentEvents(30);
  EXPECT_FALSE(platform::files::exists(history_aside::setAsideFile()));
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (Refusal refusal :
       {Refusal::historyFile, Refusal::fullDisk, Refusal::fullDiskSmallReserve, Refusal::fullDiskNoReserve}) {
    cases.push_back({refusal, Refused::recordsAndCorrections});
    // A correction alone, on a disk with no room even for its count, has no place to wait: the account's
    // copy of the record is corrected, but a local record that is there is not replaced by the merge.
    if (refusal != Refusal::fullDiskNoReserve) cases.push_back({refusal, Refused::correctionOnly});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Refusals, RefusedHistoryRelaunchTest, ::testing::ValuesIn(allCases()));

}  // namespace
}  // namespace tavik
