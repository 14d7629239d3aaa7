// Every place that tells the person or a record how something went, on the assembled app, under every failure
// the service and the disk can give it (tests/README.md, "Rule: an outcome shown or recorded is decided from
// what happened"): the service answering 503, dropping the connection, answering 2xx with only its error, or
// not answering within the time-out; the disk full, or the file not a regular one. The oracle is the same for
// every row: nothing shown or recorded afterwards says it went well, and the place said that it did not.
#include "e2e/e2e_world.h"

#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <sstream>

#include "app/action_menu.h"
#include "base/text.h"
#include "dashboard/dashboard_window_controller.h"
#include "dashboard/dictionary_grid_view.h"
#include "dashboard/dictionary_term_button.h"
#include "hud/learning_panel.h"
#include "platform/files.h"
#include "platform/keyboard_event.h"
#include "shell/app_deliveries.h"
#include "support/qt_offscreen.h"

namespace tavik::testing {
namespace {

// The service's failures first, as ServiceFailure orders them.
enum class Failure { unavailable, dropped, errorIn2xx, timedOut, diskFull, notARegularFile };
static_assert(static_cast<int>(Failure::unavailable) == static_cast<int>(ServiceFailure::status503) &&
              static_cast<int>(Failure::dropped) == static_cast<int>(ServiceFailure::dropped) &&
              static_cast<int>(Failure::errorIn2xx) == static_cast<int>(ServiceFailure::errorIn2xx) &&
              static_cast<int>(Failure::timedOut) == static_cast<int>(ServiceFailure::tooSlow));

void PrintTo(Failure failure, std::ostream* out) {
  constexpr const char* kNames[] = {"503",      "dropped",  "errorIn2xx",
                                    "timedOut", "diskFull", "notARegularFile"};
  *out << kNames[static_cast<int>(failure)];
}

bool isServiceFailure(Failure failure) {
  return failure != Failure::diskFull && failure != Failure::notARegularFile;
}

constexpr Failure kServiceFailures[] = {Failure::unavailable, Failure::dropped, Failure::errorIn2xx,
                                        Failure::timedOut};
constexpr Failure kDiskFailures[] = {Failure::diskFull, Failure::notARegularFile};

// One place that reports an outcome.
enum class Place {
  dictionaryAdd,       // the dashboard's 添加 of a dictionary term
  termCardAccept,      // 加入词典 on a term card
  verificationCode,    // 发送验证码 in the account section
  quickAskFallback,    // a Quick Ask that streamed nothing and whose fallback failed (history)
  lastResultFeedback,  // the menu's Record Last Result Feedback (feedback.jsonl)
  turnRecords,         // a turn's history line and turn record
};

struct Row {
  Place place;
  Failure failure;
  std::string name;
  friend void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
};

std::vector<Row> rows() {
  struct PlaceRow {
    Place place;
    const char* name;
    bool service;
    bool disk;
  };
  const PlaceRow places[] = {
      {Place::dictionaryAdd, "dictionaryAdd", false, true},
      {Place::termCardAccept, "termCardAccept", false, true},
      {Place::verificationCode, "verificationCode", true, false},
      {Place::quickAskFallback, "quickAskFallback", true, false},
      {Place::lastResultFeedback, "lastResultFeedback", false, true},
      {Place::turnRecords, "turnRecords", false, true},
  };
  std::vector<Row> table;
  for (const PlaceRow& place : places) {
    std::vector<Failure> failures;
    if (place.service)
      failures.insert(failures.end(), std::begin(kServiceFailures), std::end(kServiceFailures));
    if (place.disk) failures.insert(failures.end(), std::begin(kDiskFailures), std::end(kDiskFailures));
    for (Failure failure : failures) {
      std::ostringstream name;
      name << place.name << "_";
      PrintTo(failure, &name);
      table.push_back({place.place, failure, name.str()});
    }
  }
  return table;
}

class OutcomesTest : public E2EWorld, public ::testing::WithParamInterface<Row> {
 protected:
  ~OutcomesTest() override { platform::files::setWriteFaultAfterBytesForTesting(std::nullopt); }

  TavikDashboardWindowController& dashboard() { return delegate().dashboard(); }
  TavikLearningPanel& panel() { return app->learningPanel(); }

  // The service fails every request of `path` as the row says, until the test ends; a slow answer is past
  // every request's time-out.
  void failService(const std::string& path) {
    service->addFault(serviceFault(path, static_cast<ServiceFailure>(GetParam().failure), 120));
  }

  // The disk fails as the row says: every write from now on, or `file` (a profile file) is a folder.
  void failDisk(const std::string& file) {
    if (GetParam().failure == Failure::diskFull) {
      platform::files::setWriteFaultAfterBytesForTesting(0);
      return;
    }
    const platform::Path path = profileFile(file);
    ASSERT_FALSE(path.empty());
    (void)platform::files::remove(path);
    ASSERT_TRUE(platform::files::createDirectories(path / "in-the-way"));
  }
  void fail(const std::string& pathOrFile) {
    if (isServiceFailure(GetParam().failure)) {
      failService(pathOrFile);
    } else {
      failDisk(pathOrFile);
    }
  }
  // Undoes a full disk before the oracle reads the files.
  void diskBack() { platform::files::setWriteFaultAfterBytesForTesting(std::nullopt); }
  // The disk as it was: the folder in the way of `file` gone as well.
  void diskRepaired(const std::string& file) {
    diskBack();
    if (GetParam().failure == Failure::notARegularFile) (void)platform::files::remove(profileFile(file));
  }
  platform::Path profileFile(const std::string& file) {
    TavikDataStore& store = TavikDataStore::shared();
    return store.performSync([&] {
      platform::Path found;
      store.withProfileFile(file, [&](const platform::Path& at) { found = at; });
      return found;
    });
  }

  bool inDictionary(const std::string& term) {
    TavikDataStore& store = TavikDataStore::shared();
    for (const TavikDictionaryTerm& entry :
         store.performSync([&store] { return store.sortedDictionaryTerms(); }))
      if (entry.term == term) return true;
    return false;
  }
  bool onTheService(const std::string& term) {
    for (const json::Json& entry : service->snapshot().value("terms", json::Json::array()))
      if (entry.dump().find(term) != std::string::npos) return true;
    return false;
  }
  // The editor scenario's dictation: its timeline's Fn starts it, a second tap stops it, and it ends.
  // `whileRecording` runs before the stop.
  void dictateOnce(const std::function<void()>& whileRecording = nullptr) {
    play("editor.json");
    runNotingNotices(2.6);
    if (whileRecording) whileRecording();
    mac.keyboard().tap(platform::keycode::function);
    runNotingNotices(6.5);
    ASSERT_TRUE(state().isIdle());
  }
  // Runs for `seconds`, noting the title of every notice the learning panel shows meanwhile.
  void runNotingNotices(double seconds) {
    for (double ran = 0; ran < seconds; ran += 0.05) {
      sim::runFor(0.05);
      if (!app->hasLearningPanel() || !panel().isVisible()) continue;
      const Notice shown{panel().titleLabel.text, panel().messageLabel.text};
      if (noticesShown.empty() || noticesShown.back() != shown) noticesShown.push_back(shown);
    }
  }

  struct Notice {
    std::string title, message;
    bool operator==(const Notice&) const = default;
  };
  std::vector<Notice> noticesShown;
};

TEST_P(OutcomesTest, NothingSaysItWentWellAfterAFailure) {
  const Row& row = GetParam();
  switch (row.place) {
    case Place::dictionaryAdd: {
      play("editor.json");
      sim::runFor(1);
      fail(kDictionaryFileName);
      dashboard().selectSection(TavikDashboardSection::dictionary);
      dashboard().dictionaryField->setText(QString::fromUtf8("章玮"));
      dashboard().addDictionaryTermPressed();
      sim::runFor(1);
      diskBack();
      const std::string status = dashboard().dictionaryStatusLabel->text().toStdString();
      EXPECT_FALSE(status.starts_with("已加入")) << status;
      EXPECT_TRUE(status.starts_with("没能加入：章玮")) << status;
      EXPECT_FALSE(inDictionary("章玮"));
      EXPECT_FALSE(onTheService("章玮")) << "a term that is not in the dictionary is not uploaded";
      EXPECT_EQ(dashboard().dictionaryField->text().toStdString(), "章玮") << "kept for another try";
      break;
    }
    case Place::termCardAccept: {
      play("term_card.json",
           [this](const shell::ScenarioEvent& event) { return shell::playAppEvent(*app, event, nullptr); });
      for (int i = 0; i < 400 && panel().titleLabel.text != "加入这个词？"; ++i) sim::runFor(0.05);
      ASSERT_EQ(panel().titleLabel.text, "加入这个词？") << recentEvents(20);
      sim::runFor(0.6);  // the card's click delay
      fail(kDictionaryFileName);
      click(panel().primaryButton);
      sim::runFor(0.3);
      const std::string title = panel().titleLabel.text;
      diskBack();
      EXPECT_NE(title, "已加入词典");
      EXPECT_NE(title, "已加入多个词");
      EXPECT_EQ(title, "没能加入词典");
      EXPECT_FALSE(inDictionary("章玮"));
      EXPECT_EQ(diagnostics("edit_observer_llm_terms_confirmed").size(), 0u);
      // Nothing offered is lost: the card comes back and adds the term once the dictionary can be written.
      diskRepaired(kDictionaryFileName);
      for (int i = 0; i < 200 && panel().titleLabel.text != "加入这个词？"; ++i) sim::runFor(0.05);
      ASSERT_EQ(panel().titleLabel.text, "加入这个词？");
      sim::runFor(0.6);
      click(panel().primaryButton);
      sim::runFor(0.3);
      EXPECT_EQ(panel().titleLabel.text, "已加入词典");
      EXPECT_TRUE(inDictionary("章玮"));
      break;
    }
    case Place::verificationCode: {
      play("signed_out.json");
      sim::runFor(1);
      fail("/api/auth/email/code");
      dashboard().selectSection(TavikDashboardSection::account);
      dashboard().accountEmailField->setText(QString::fromUtf8("new@tavik.invalid"));
      dashboard().sendAccountVerificationCode();
      sim::runFor(25);
      const std::string status = dashboard().accountStatusLabel->text().toStdString();
      EXPECT_NE(status, "验证码已发送，10 分钟内有效。");
      EXPECT_NE(status, "正在发送验证码...") << "the answer, or its absence, was told";
      EXPECT_FALSE(status.empty());
      break;
    }
    case Place::quickAskFallback: {
      play("../outcomes/quick_ask.json");
      standin::StreamScript cut;
      cut.errorMessage = "模型繁忙";
      cut.errorAfterDeltas = 0;
      cut.sendFinal = false;
      service->scriptNextStream(cut);
      fail("/api/v1/text/process");
      sim::runFor(40);
      for (const TavikHistoryEntry& entry : history())
        EXPECT_FALSE(entry.status == "answer-panel" && text::trim(entry.finalText).empty())
            << "an empty answer recorded as answered";
      break;
    }
    case Place::lastResultFeedback: {
      dictateOnce();
      ASSERT_FALSE(state().lastFinalText.empty());
      fail(kFeedbackFileName);
      delegate().performMenuCommand(ActionMenuCommand::recordLastResultFeedback);
      runNotingNotices(0.5);
      diskBack();
      for (const Notice& notice : noticesShown) EXPECT_NE(notice.title, "已记录到本机反馈");
      break;
    }
    case Place::turnRecords: {
      dictateOnce([this] { fail(kHistoryFileName); });
      diskBack();
      bool told = false;
      for (const Notice& notice : noticesShown)
        told = told || (notice.title + notice.message).find("历史") != std::string::npos;
      EXPECT_TRUE(told) << "the person is told that the history could not be saved";
      break;
    }
  }
}

// A dictionary file that is there but cannot be read (here a folder in its place) is no empty dictionary: the
// section says it could not be read, never "还没有词典词" nor a count of none.
class DictionaryShownTest : public OutcomesTest {
 protected:
  // A term of the user's merged in, as a launch or a sign-in merges the account's: the save that sets a damaged
  // file aside.
  static void mergeATermIn() {
    TavikDictionaryTerm term;
    term.term = "语音输入";
    term.source = "manual";
    TavikDataStore::shared().migrateLocalProfile({term});
    sim::runFor(1);
  }
  // What the dictionary section says once it has read the file again.
  std::string dictionaryStatus() {
    dashboard().refresh();
    sim::runFor(1);
    return dashboard().dictionaryStatusLabel->text().toStdString();
  }
};
TEST_F(DictionaryShownTest, AnUnreadDictionaryIsNotShownAsEmpty) {
  play("editor.json");
  sim::runFor(1);
  const platform::Path file = profileFile(kDictionaryFileName);
  (void)platform::files::remove(file);
  ASSERT_TRUE(platform::files::createDirectories(file / "in-the-way"));
  dashboard().selectSection(TavikDashboardSection::dictionary);
  sim::runFor(1);
  const std::string status = dashboard().dictionaryStatusLabel->text().toStdString();
  EXPECT_TRUE(status.starts_with("词典文件读不出来")) << status;
  for (const QLabel* label : dashboard().dictionaryGrid->findChildren<QLabel*>())
    EXPECT_FALSE(label->text().startsWith(QString::fromUtf8("还没有词典词"))) << label->text().toStdString();
}

// A dictionary.json as damaged as `content`, and how the name of the copy it is set aside as goes on after
// "dictionary.json".
struct DamagedDictionary {
  const char* name;
  std::string content;
  std::string copy;
};

// A dictionary.json that does not decode, or holds a term that does not, is set aside by the save that
// merges the account's terms in (at launch, at a sign-in): the section says so and names the copy, in place
// of the count, and still shows the terms the file holds now. It used to say nothing: the person saw only the
// account's terms and never learnt where the rest went.
TEST_F(DictionaryShownTest, ADictionarySetAsideIsToldWithTheCopysName) {
  const std::vector<DamagedDictionary> cases = {
      {"does not decode", "{\"terms\":[{\"term\":\"章玮\"", ".corrupt-"},
      {"a term that does not read", "{\"candidates\":{},\"terms\":[{\"term\":5}]}", ".unreadable-"},
  };
  play("editor.json");
  sim::runFor(1);
  const platform::Path file = profileFile(kDictionaryFileName);
  dashboard().selectSection(TavikDashboardSection::dictionary);
  for (const DamagedDictionary& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::files::atomicReplace(file, c.content));
    mergeATermIn();
    const std::string status = dictionaryStatus();
    EXPECT_TRUE(status.starts_with("词典文件有读不出的内容，已另存为 dictionary.json" + c.copy)) << status;
    bool termShown = false;
    for (const auto* button : dashboard().dictionaryGrid->findChildren<TavikDictionaryTermButton*>())
      termShown |= button->dictionaryTerm && button->dictionaryTerm->term == "语音输入";
    EXPECT_TRUE(termShown);
  }
}

// Before any save sets it aside (the save comes with the service's terms, which may not come for a long
// while): a dictionary.json that does not decode is told as it is on disk, and the save that then sets it aside
// names the copy; a file damaged again after that is told again. It used to show as the terms left (none for a
// file that does not decode at all), with nothing said.
TEST_F(DictionaryShownTest, ADictionaryThatDoesNotDecodeIsToldBeforeASaveSetsItAside) {
  const std::vector<DamagedDictionary> cases = {
      {"empty", "", ".corrupt-"},
      {"cut short", "{\"terms\":[{\"term\":\"章玮\"", ".corrupt-"},
      {"a list", "[]", ".corrupt-"},
      {"terms that are no list", "{\"terms\":5}", ".corrupt-"},
      {"a term that does not read", "{\"candidates\":{},\"terms\":[{\"term\":5}]}", ".unreadable-"},
  };
  play("editor.json");
  sim::runFor(1);
  const platform::Path file = profileFile(kDictionaryFileName);
  dashboard().selectSection(TavikDashboardSection::dictionary);
  for (const DamagedDictionary& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(platform::files::atomicReplace(file, c.content));
    const std::string before = dictionaryStatus();
    EXPECT_TRUE(before.starts_with("词典文件有读不出的内容，已原样保留")) << before;
    mergeATermIn();
    const std::string after = dictionaryStatus();
    EXPECT_TRUE(after.starts_with("词典文件有读不出的内容，已另存为 dictionary.json" + c.copy)) << after;
  }
}

// The analysis of the user's edit (the term card scenario: 张伟 changed to 章玮, then another application):
// whatever the service answers to it, the edit's feedback record, and its upload, claim an analysis only when
// the answer held one (`TextTaskResponse::unusableReason`). A 2xx holding only the service's error, nothing,
// blank texts or only a kind and a confidence is no analysis: "captured-edit-feedback-no-llm", as after a 503,
// with no "Tavik 分析" note and no card.
struct AnalysisAnswer {
  const char* name;
  std::optional<int> status;  // a refusal's status; none: 200 with `body`
  json::Json body;
  bool usable;
  friend void PrintTo(const AnalysisAnswer& answer, std::ostream* out) { *out << answer.name; }
};

class EditAnalysisAnswerTest : public E2EWorld, public ::testing::WithParamInterface<AnalysisAnswer> {};

TEST_P(EditAnalysisAnswerTest, TheEditsRecordClaimsAnAnalysisOnlyWhenTheAnswerHeldOne) {
  const AnalysisAnswer& answer = GetParam();
  play("term_card.json");
  sim::runFor(6.5);  // the dictation is pasted; the edit and the switch come at 7 s and 9 s
  standin::Fault fault;
  fault.path = "/api/v1/text/process";
  fault.times = 0;
  fault.status = answer.status.value_or(200);
  if (answer.status) {
    fault.message = "服务繁忙";
  } else {
    fault.body = answer.body;
  }
  service->addFault(fault);
  bool cardShown = false;
  for (double t = 0; t < 20; t += 0.05) {
    sim::runFor(0.05);
    cardShown = cardShown || (app->hasLearningPanel() && app->learningPanel().isVisible() &&
                              app->learningPanel().titleLabel.text == "加入这个词？");
  }
  TavikDataStore& store = TavikDataStore::shared();
  const std::vector<TavikFeedbackEntry> lines = store.performSync([&store] {
    std::vector<TavikFeedbackEntry> read;
    store.withProfileFile(kFeedbackFileName,
                          [&](const platform::Path& file) { read = store.readFeedbackLines(file, 100); });
    return read;
  });
  ASSERT_EQ(lines.size(), 1u) << recentEvents(30);
  std::vector<std::string> uploaded;
  std::function<void(const json::Json&)> collect = [&](const json::Json& value) {
    if (value.is_object() && value.contains("status") && value.contains("editedText"))
      uploaded.push_back(value.value("status", ""));
    if (value.is_object() || value.is_array())
      for (const auto& member : value) collect(member);
  };
  collect(service->snapshot()["learning"]);
  EXPECT_EQ(uploaded, std::vector<std::string>{lines[0].status});
  if (answer.usable) {
    EXPECT_NE(lines[0].status, "captured-edit-feedback-no-llm");
    EXPECT_TRUE(text::contains(lines[0].strategySuggestion, "Tavik 分析")) << lines[0].strategySuggestion;
    return;
  }
  EXPECT_EQ(lines[0].status, "captured-edit-feedback-no-llm");
  EXPECT_FALSE(text::contains(lines[0].strategySuggestion, "Tavik 分析：")) << lines[0].strategySuggestion;
  EXPECT_FALSE(text::contains(lines[0].strategySuggestion, "Tavik 已分析")) << lines[0].strategySuggestion;
  EXPECT_FALSE(cardShown) << "no term is proposed without an analysis";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, EditAnalysisAnswerTest,
    ::testing::Values(
        AnalysisAnswer{"refused503", 503, {}, false},
        AnalysisAnswer{"onlyAnError", std::nullopt, {{"error", "模型繁忙"}}, false},
        AnalysisAnswer{"emptyObject", std::nullopt, json::Json::object(), false},
        AnalysisAnswer{"blankTexts",
                       std::nullopt,
                       {{"summary", " "}, {"strategy", ""}, {"dictionary_terms", {" ", ""}}},
                       false},
        AnalysisAnswer{"onlyAKindAndAConfidence",
                       std::nullopt,
                       {{"likely_issue", "proper-noun"}, {"confidence", 0.9}},
                       false},
        AnalysisAnswer{
            "anErrorBesideASummary", std::nullopt, {{"error", "模型繁忙"}, {"summary", "专有名词"}}, false},
        AnalysisAnswer{"aSummary", std::nullopt, {{"summary", "专有名词"}, {"confidence", 0.6}}, true}),
    [](const ::testing::TestParamInfo<AnalysisAnswer>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(PlacesAndFailures, OutcomesTest, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

}  // namespace
}  // namespace tavik::testing
