// The post-paste edit observer on the simulated desktop in virtual time: the user edits the pasted text, the
// observer sees it, the analysis goes to the stand-in and a term card appears (a click adds the term, no
// click adds nothing); the end by app switch, by Return in WeCom (post-send resolution), by the 60 s limit;
// the duplicate guard; the WeChat shadow copy under key sequences with input-method composition.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "context/context_collector.h"
#include "core/log.h"
#include "learning/edit_observer.h"
#include "learning/learning_fixture.h"
#include "platform/sim/desktop_scenario.h"

namespace tavik::testing {
namespace {

class FakeObserverHost : public EditObserverHost {
 public:
  void logState(const std::string& event, DiagnosticLevel, const DiagnosticValues& fields) override {
    events.push_back({event, fields});
  }
  void showConfirmCard(TavikConfirmCard card) override { cards.push_back(std::move(card)); }
  void showNotice(const std::string& title, const std::string& message) override {
    notices.push_back(title + "|" + message);
  }
  void refreshDashboard() override { ++refreshes; }

  std::vector<DiagnosticValues> named(const std::string& name) const {
    std::vector<DiagnosticValues> found;
    for (const auto& [event, fields] : events) {
      if (event == name) found.push_back(fields);
    }
    return found;
  }

  std::vector<std::pair<std::string, DiagnosticValues>> events;
  std::vector<TavikConfirmCard> cards;
  std::vector<std::string> notices;
  int refreshes = 0;
};

constexpr std::string_view kDesk = R"({"apps": [
  {"bundle": "com.example.notes", "name": "Notes", "windows": [{"children": [
    {"id": "note", "role": "AXTextArea", "field": "plain", "value": "请把这个发给泰维克团队的同事"}]}], "focus": "note"},
  {"bundle": "com.tencent.WeWorkMac", "name": "企业微信", "windows": [{"children": [
    {"id": "input", "role": "AXTextArea", "field": "plain", "value": ""}]}], "focus": "input"},
  {"bundle": "com.tencent.xinWeChat", "name": "微信", "windows": [{"children": [
    {"id": "chat", "role": "AXGroup"}]}], "focus": "chat"},
  {"bundle": "com.example.other", "name": "Other", "windows": [{"children": []}]}],
  "frontmost": "com.example.notes"})";

constexpr const char* kPasted = "请把这个发给泰维克团队的同事";
constexpr const char* kEdited = "请把这个发给Tavik团队的同事";

class EditObserverTest : public LearningTest {
 protected:
  EditObserverTest() { setPlainLogPathForTesting(mac.home().path() / "plain.log"); }
  ~EditObserverTest() override { setPlainLogPathForTesting({}); }

  void SetUp() override {
    auto loaded = sim::loadDesktopScenario(mac, kDesk);
    ASSERT_TRUE(loaded.hasValue()) << loaded.error().message;
    desk = *loaded;
    signIn();
  }

  std::shared_ptr<EditObserver> makeObserver(EditObserver::Readers readers = {}) {
    auto analyzer = std::make_shared<TavikFeedbackAnalyzer>(client, *store, sessions);
    auto learning = std::make_shared<TavikEditLearning>(*store, client, sessions);
    return EditObserver::create(
        host, analyzer, learning,
        [this](std::function<void(const platform::AppKitEvent&)> handler) {
          keyHandler = std::move(handler);
          return std::make_shared<int>(0);
        },
        std::move(readers));
  }
  InputContext contextOf(const std::string& bundle) {
    return ContextCollector::collect(bundle, false).value_or(InputContext::empty());
  }
  // A key-down in another application, as the passive global monitor hears it.
  void press(uint16_t keyCode, std::string characters = "", uint64_t flags = 0) {
    platform::AppKitEvent event;
    event.type = 10;
    event.keyCode = keyCode;
    event.characters = std::move(characters);
    event.modifierFlags = flags;
    ASSERT_TRUE(keyHandler);
    keyHandler(event);
  }
  void editNote() {
    const int32_t pid = desk.pid("com.example.notes");
    auto& ax = mac.accessibility();
    // The user selects the transliteration, deletes it and types the product name.
    ax.setAttribute(pid, desk.element("note"), "AXSelectedTextRange", platform::TextRange{6, 3});
    ASSERT_TRUE(ax.editFocusedField(pid, sim::FieldAction::deleteBackward));
    ASSERT_TRUE(ax.editFocusedField(pid, sim::FieldAction::typeText, "Tavik"));
  }
  size_t analysisRequests() { return bodies("/api/v1/text/process").size(); }
  std::vector<std::string> dictionaryTerms() {
    return store->performSync([&] {
      std::vector<std::string> terms;
      for (const auto& term : store->loadDictionary().terms) terms.push_back(term.term);
      return terms;
    });
  }

  sim::DesktopHandles desk;
  FakeObserverHost host;
  std::function<void(const platform::AppKitEvent&)> keyHandler;
};

TEST_F(EditObserverTest, EditSeenAnalysedAndTheCardAddsTheTermOnlyOnClick) {
  auto observer = makeObserver();
  observer->startPostPasteEditObserver("T-1", "请把这个发给泰维克团队的同事", kPasted,
                                       contextOf("com.example.notes"), std::nullopt);
  ASSERT_EQ(host.named("edit_observer_started").size(), 1u);
  EXPECT_EQ(host.named("edit_observer_started")[0].at("returnCommits"), AnyValue(false));
  editNote();
  sim::runFor(0.3);
  EXPECT_EQ(observer->lastCandidate(), kEdited);
  EXPECT_EQ(observer->lastCandidateSource(), "focused-ax-value");

  ASSERT_TRUE(mac.applications().activate(desk.pid("com.example.other")));
  sim::runFor(0.1);
  EXPECT_TRUE(observer->isObserving());  // the finish waits 0.18 s
  sim::runUntilIdle();
  EXPECT_FALSE(observer->isObserving());
  ASSERT_EQ(analysisRequests(), 1u);
  const json::Json request = bodies("/api/v1/text/process")[0];
  EXPECT_EQ(request["task"], "feedback_analysis");
  EXPECT_EQ(request["diffHint"]["newSegment"], "Tavik");
  EXPECT_EQ(request["userEditedOutput"], kEdited);
  ASSERT_EQ(host.cards.size(), 1u);
  EXPECT_EQ(host.cards[0].title, "加入这个词？");
  EXPECT_EQ(host.cards[0].message, "Tavik 根据你的修改建议加入：Tavik");
  EXPECT_EQ(feedback().back().status, "llm-suggested-dictionary-terms");
  EXPECT_TRUE(dictionaryTerms().empty());  // no click, no term

  host.cards[0].confirmAction();
  sim::runUntilIdle();  // the term is saved on the store's queue; its notice comes back after
  EXPECT_EQ(dictionaryTerms(), std::vector<std::string>{"Tavik"});
  EXPECT_EQ(host.notices, std::vector<std::string>{"已加入词典|已加入词典：Tavik"});
  EXPECT_EQ(feedback().back().status, "llm-edit-dictionary-confirmed");
  EXPECT_EQ(host.named("edit_observer_llm_terms_confirmed").size(), 1u);
}

// The account changes while an edit is on its way: while it is observed, while its analysis is under way
// (the service answers 3 s later) or before the card is clicked. Nothing of the edit lands in the profile
// signed in now, nor goes to the service under its account: the edit belongs to the account that pasted.
enum class AccountChange { anotherSignsIn, signOut };
enum class ChangeMoment { whileObserved, whileAnalysed, beforeTheClick };

struct AccountChangeCase {
  AccountChange change;
  ChangeMoment moment;
  friend void PrintTo(const AccountChangeCase& c, std::ostream* out) {
    static const char* const moments[] = {"WhileObserved", "WhileAnalysed", "BeforeTheClick"};
    *out << (c.change == AccountChange::signOut ? "SignOut" : "AnotherSignsIn") << "_"
         << moments[static_cast<int>(c.moment)];
  }
};

class EditAcrossAccountsTest : public EditObserverTest,
                               public ::testing::WithParamInterface<AccountChangeCase> {};

TEST_P(EditAcrossAccountsTest, NothingOfTheEditReachesTheAccountSignedInSince) {
  const AccountChangeCase& c = GetParam();
  standin::Fault slow;
  slow.path = "/api/v1/text/process";
  slow.delaySeconds = 3;
  standin->addFault(slow);
  std::string secondToken;
  auto changeAccount = [&] {
    if (c.change == AccountChange::signOut) return sessions.clear();
    signIn("second@example.com");
    secondToken = sessions.currentSession()->token;
  };

  auto observer = makeObserver();
  observer->startPostPasteEditObserver("T-1", kPasted, kPasted, contextOf("com.example.notes"), std::nullopt);
  editNote();
  sim::runFor(0.3);
  if (c.moment == ChangeMoment::whileObserved) changeAccount();
  ASSERT_TRUE(mac.applications().activate(desk.pid("com.example.other")));
  sim::runFor(1);
  if (c.moment == ChangeMoment::whileAnalysed) changeAccount();
  sim::runUntilIdle();
  if (c.moment == ChangeMoment::beforeTheClick) {
    ASSERT_EQ(host.cards.size(), 1u);
    changeAccount();
    host.cards[0].confirmAction();
    sim::runUntilIdle();
  } else {
    EXPECT_TRUE(host.cards.empty()) << "a card for another account's edit";
  }

  EXPECT_TRUE(feedback().empty()) << feedback().front().newSegment.value_or("");
  EXPECT_TRUE(dictionaryTerms().empty());
  EXPECT_TRUE(host.notices.empty());
  if (c.moment == ChangeMoment::whileObserved) {
    EXPECT_EQ(analysisRequests(), 0u);
  }
  for (const sim::NetworkExchange& exchange : mac.network().exchanges()) {
    EXPECT_TRUE(secondToken.empty() ||
                exchange.request.headers.value("Authorization") != "Bearer " + secondToken)
        << exchange.request.url.path() << " sent for the second account";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EditAcrossAccountsTest,
    ::testing::Values(AccountChangeCase{AccountChange::anotherSignsIn, ChangeMoment::whileObserved},
                      AccountChangeCase{AccountChange::anotherSignsIn, ChangeMoment::whileAnalysed},
                      AccountChangeCase{AccountChange::anotherSignsIn, ChangeMoment::beforeTheClick},
                      AccountChangeCase{AccountChange::signOut, ChangeMoment::whileObserved},
                      AccountChangeCase{AccountChange::signOut, ChangeMoment::whileAnalysed}));

TEST_F(EditObserverTest, DuplicateEditIsAnalysedOnce) {
  auto observer = makeObserver();
  for (int round = 0; round < 2; ++round) {
    mac.applications().activate(desk.pid("com.example.notes"));
    mac.accessibility().setAttribute(desk.pid("com.example.notes"), desk.element("note"), "AXValue",
                                     std::string(kPasted));
    sim::runUntilIdle();
    observer->startPostPasteEditObserver("T-1", kPasted, kPasted, contextOf("com.example.notes"),
                                         std::nullopt);
    editNote();
    sim::runFor(0.3);
    mac.applications().activate(desk.pid("com.example.other"));
    sim::runUntilIdle();
  }
  EXPECT_EQ(analysisRequests(), 1u);
  EXPECT_EQ(host.named("edit_observer_analysis_duplicate_skipped").size(), 1u);
}

TEST_F(EditObserverTest, SixtySecondsEndTheObservationWithoutAnalysis) {
  auto observer = makeObserver();
  observer->startPostPasteEditObserver("T-1", kPasted, kPasted, contextOf("com.example.notes"), std::nullopt);
  editNote();
  sim::runFor(59.9);
  EXPECT_TRUE(observer->isObserving());
  sim::runFor(0.5);
  EXPECT_FALSE(observer->isObserving());
  auto timeouts = host.named("edit_observer_timeout_cancelled_without_commit");
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(timeouts[0].at("hasCandidate"), AnyValue(true));
  EXPECT_EQ(analysisRequests(), 0u);
}

TEST_F(EditObserverTest, EscapeAndANewPasteStopSilently) {
  auto observer = makeObserver();
  observer->startPostPasteEditObserver("T-1", kPasted, kPasted, contextOf("com.example.notes"), std::nullopt);
  press(platform::keycode::escape);
  sim::runUntilIdle();
  EXPECT_FALSE(observer->isObserving());
  observer->startPostPasteEditObserver("T-2", kPasted, kPasted, contextOf("com.example.notes"), std::nullopt);
  editNote();
  sim::runFor(0.3);
  observer->startPostPasteEditObserver("T-3", kPasted, kPasted, contextOf("com.example.notes"), std::nullopt);
  EXPECT_EQ(observer->editObservationTurnID(), "T-3");
  EXPECT_FALSE(observer->lastCandidate());
  sim::runFor(1);
  EXPECT_EQ(analysisRequests(), 0u);
  observer->startPostPasteEditObserver("T-4", "。。", "。 。", contextOf("com.example.notes"), std::nullopt);
  EXPECT_EQ(host.named("edit_observer_not_started_short_final").size(), 1u);
}

TEST_F(EditObserverTest, ThePlatformsGlobalMonitorHearsTheKeys) {
  auto analyzer = std::make_shared<TavikFeedbackAnalyzer>(client, *store, sessions);
  auto learning = std::make_shared<TavikEditLearning>(*store, client, sessions);
  auto observer = EditObserver::create(host, analyzer, learning, nullptr);
  observer->startPostPasteEditObserver("T-1", kPasted, kPasted, contextOf("com.example.notes"), std::nullopt);
  mac.keyboard().tap(platform::keycode::escape);
  sim::runUntilIdle();
  EXPECT_FALSE(observer->isObserving());
}

TEST_F(EditObserverTest, ReturnInWeComFindsTheSentMessage) {
  const std::string pasted = "今天下午三点开会";
  EditObserver::Readers readers;
  bool sent = false;
  readers.collect = [&](const std::string& bundle) -> std::optional<InputContext> {
    std::optional<InputContext> fresh = ContextCollector::collect(bundle, false);
    if (fresh && sent) fresh->conversationContext = "1. 我：\n今天下午四点开会\n2. 张三：\n好的\n";
    return fresh;
  };
  auto observer = makeObserver(readers);
  mac.applications().activate(desk.pid("com.tencent.WeWorkMac"));
  sim::runUntilIdle();
  InputContext paste = contextOf("com.tencent.WeWorkMac");
  ASSERT_TRUE(paste.returnCommits());
  observer->startPostPasteEditObserver("T-9", pasted, pasted, paste, std::nullopt);
  sim::runFor(0.1);
  press(platform::keycode::returnKey, "\r");
  sim::runFor(0.2);  // the commit read and the first attempt find nothing: the list is not drawn yet
  sent = true;
  sim::runUntilIdle();
  EXPECT_EQ(host.named("edit_observer_final_candidate_missing").size(), 1u);
  auto retries = host.named("edit_observer_post_send_b_retry");
  ASSERT_EQ(retries.size(), 1u);
  EXPECT_EQ(retries[0].at("delayMs"), AnyValue(int64_t{120}));
  auto resolved = host.named("edit_observer_post_send_b_resolved");
  ASSERT_EQ(resolved.size(), 1u);
  EXPECT_EQ(resolved[0].at("attempt"), AnyValue(int64_t{2}));
  ASSERT_EQ(analysisRequests(), 1u);
  EXPECT_EQ(bodies("/api/v1/text/process")[0]["userEditedOutput"], "今天下午四点开会");
}

TEST_F(EditObserverTest, WeChatShadowCopyUnderKeySequences) {
  InputContext paste;
  paste.appName = "微信";
  paste.bundleIdentifier = "com.tencent.xinWeChat";
  paste.focusedRole = "AXGroup";
  paste.source = "accessibility";
  const std::string pasted = "明天上午十点见面";
  auto observer = makeObserver();
  mac.applications().activate(desk.pid("com.tencent.xinWeChat"));
  sim::runUntilIdle();

  // Delete twice, then Return: the shortened copy is offered as the candidate.
  observer->startPostPasteEditObserver("W-1", pasted, pasted, paste, std::nullopt);
  ASSERT_EQ(host.named("edit_observer_shadow_tracking_wechat").size(), 1u);
  press(platform::keycode::deleteKey);
  press(platform::keycode::deleteKey);
  sim::runFor(0.1);
  EXPECT_EQ(observer->shadow().text, "明天上午十点");
  press(platform::keycode::returnKey, "\r");
  EXPECT_EQ(observer->lastCandidateSource(), "return-key");
  sim::runUntilIdle();
  EXPECT_EQ(bodies("/api/v1/text/process").back()["userEditedOutput"], "明天上午十点");

  // An input method composes "sidian" and commits with the space; then a full-width comma alone does not
  // make the copy trustworthy again, so Return offers nothing.
  observer->startPostPasteEditObserver("W-2", pasted, pasted, paste, std::nullopt);
  for (const char* key : {"s", "i", " ", "，"}) {
    press(0, key);
    sim::runFor(0.1);
  }
  EXPECT_FALSE(observer->shadow().trustworthy);
  EXPECT_TRUE(observer->sawIMEComposition());
  press(platform::keycode::returnKey, "\r");
  // Skipped after the comma's insertion and again at Return.
  EXPECT_EQ(host.named("edit_observer_shadow_candidate_skipped").size(), 2u);
  EXPECT_FALSE(observer->lastCandidate());
  sim::runUntilIdle();

  // A Shift-held character never reaches the copy: untrusted until a Chinese character arrives.
  observer->startPostPasteEditObserver("W-3", pasted, pasted, paste, std::nullopt);
  press(0, "A", modifier::shift);
  EXPECT_FALSE(observer->shadow().trustworthy);
  press(platform::keycode::deleteKey);
  press(0, "面");
  sim::runFor(0.1);
  EXPECT_TRUE(observer->shadow().trustworthy);
  // Shift+Return neither finishes nor rescans.
  press(platform::keycode::returnKey, "\r", modifier::shift);
  sim::runFor(0.1);
  EXPECT_TRUE(observer->isObserving());
}

}  // namespace
}  // namespace tavik::testing
