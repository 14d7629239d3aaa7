// The paste verification: the check's decisions (pass, mismatch with the copy panel, the chat cases that are
// suppressed, the not-actionable case, the hand-over to the edit observer) and the hand-off that gathers the
// evidence 1.8 s after a paste on the simulated desktop, a long paste included.
#include <memory>

#include "base/text.h"
#include "context/field_text.h"
#include "context/paste_verification.h"
#include "context_fixture.h"
#include "learning/paste_verification_handoff.h"
#include "platform/dispatch.h"

namespace tavik {
namespace {

struct LoggedEvent {
  std::string name;
  DiagnosticValues values;
};

class FakeHost : public PasteVerificationHost {
 public:
  void logState(std::string_view event, DiagnosticLevel, const DiagnosticValues& values) override {
    logged.push_back({std::string(event), values});
  }
  std::string editObservationTurnID() override { return observedTurn; }
  void storeEditObservationCandidate(const std::string& candidate, const InputContext& context,
                                     const std::string& source) override {
    storedCandidate = candidate;
    storedApp = context.appName;
    storedSource = source;
  }
  void showResultCopyPanel(const std::string& text, const std::string& title, const std::string& message,
                           bool canCopy) override {
    panels.push_back(text + "|" + title + "|" + message + "|" + (canCopy ? "copy" : "no-copy"));
  }
  platform::DispatchQueue& contextQueue() override { return queue; }

  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& e : logged) result.push_back(e.name);
    return result;
  }
  const DiagnosticValues& values(const std::string& name) const {
    for (const auto& e : logged)
      if (e.name == name) return e.values;
    static const DiagnosticValues none;
    return none;
  }

  std::string observedTurn = "T1";
  std::vector<LoggedEvent> logged;
  std::vector<std::string> panels;
  std::string storedCandidate, storedApp, storedSource;
  platform::DispatchQueue queue{"com.dorvanthel.app.context"};
};

InputContext contextOf(std::string app, std::string bundle, std::string role = "AXGroup") {
  InputContext c;
  c.appName = std::move(app);
  c.bundleIdentifier = std::move(bundle);
  c.focusedRole = std::move(role);
  c.source = "accessibility";
  return c;
}

const InputContext kWeChat = contextOf("微信", "com.tencent.xinWeChat");
const InputContext kWeCom = contextOf("企业微信", "com.tencent.WeWorkMac");
const InputContext kFeishu = contextOf("飞书", "com.bytedance.feishu");
const InputContext kNotes = contextOf("Notes", "com.apple.Notes", "AXTextArea");
const InputContext kFinder = contextOf("Finder", "com.apple.finder", "AXList");

PasteVerificationEvidence evidence(const InputContext& baseline, const InputContext& front) {
  PasteVerificationEvidence e;
  e.turnID = "T1";
  e.baselineInput = baseline.inputBoxIdentifier();
  e.finalText = "今天下午三点开会";
  e.baselineContext = baseline;
  e.frontContext = front;
  return e;
}

TEST(PasteVerificationCheck, Outcomes) {
  struct Case {
    const char* name;
    InputContext baseline;
    InputContext front;
    std::vector<std::string> events;
    bool panel;
  };
  InputContext feishuWithText = kFeishu;
  feishuWithText.textBeforeCursor = "别的字";
  const std::vector<Case> cases = {
      {"text field lost the text",
       kNotes,
       kNotes,
       {"paste_verification_mismatch", "copy_panel_fallback_after_paste_mismatch"},
       true},
      {"WeChat still in front",
       kWeChat,
       kWeChat,
       {"paste_verification_mismatch", "paste_verification_chat_mismatch_unreadable_suppressed"},
       false},
      {"WeChat, the user switched away",
       kWeChat,
       kNotes,
       {"paste_verification_mismatch", "paste_verification_chat_mismatch_actionable",
        "copy_panel_fallback_after_paste_mismatch"},
       true},
      {"WeCom still in front",
       kWeCom,
       kWeCom,
       {"paste_verification_mismatch", "paste_verification_chat_bundle_mismatch_unreadable_suppressed"},
       false},
      {"Feishu, nothing readable",
       kFeishu,
       kFeishu,
       {"paste_verification_mismatch", "paste_verification_mismatch_not_actionable"},
       false},
      {"Feishu with near-cursor text",
       feishuWithText,
       feishuWithText,
       {"paste_verification_mismatch", "copy_panel_fallback_after_paste_mismatch"},
       true},
      {"non-text element, no front app",
       kFinder,
       InputContext::empty(),
       {"paste_verification_mismatch", "paste_verification_mismatch_not_actionable"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    pasteVerificationCheck(host, evidence(c.baseline, c.front));
    EXPECT_EQ(host.names(), c.events);
    EXPECT_EQ(host.panels.size(), c.panel ? 1u : 0u);
  }

  FakeHost host;
  pasteVerificationCheck(host, evidence(kNotes, InputContext::empty()));
  EXPECT_EQ(host.panels.at(0),
            "今天下午三点开会|可能没有粘贴成功|没有在当前输入框确认到这段文本，可复制后手动粘贴。|copy");
  const DiagnosticValues& mismatch = host.values("paste_verification_mismatch");
  EXPECT_EQ(mismatch.at("verificationDelayMs"), AnyValue(int64_t{1800}));
  EXPECT_EQ(mismatch.at("expectedChars"), AnyValue(int64_t{8}));
  EXPECT_EQ(mismatch.at("frontReason"), AnyValue("none"));
  EXPECT_EQ(mismatch.at("frontFieldChars"), AnyValue(int64_t{0}));
}

TEST(PasteVerificationCheck, PassesAndHandsTheCandidateToTheObserver) {
  FakeHost host;
  PasteVerificationEvidence e = evidence(kNotes, kNotes);
  e.verifiedContext = kNotes;
  e.matchedCandidate.emplace(kNotes, "今天下午四点开会");
  pasteVerificationCheck(host, e);
  EXPECT_EQ(host.names(),
            (std::vector<std::string>{"edit_observer_candidate_observed", "paste_verification_passed"}));
  EXPECT_EQ(host.storedCandidate, "今天下午四点开会");
  EXPECT_EQ(host.storedSource, "paste-verification");
  EXPECT_EQ(host.values("paste_verification_passed").at("reason"), AnyValue("focused-text-role"));
  EXPECT_TRUE(host.panels.empty());

  // The observer watches another turn now: no hand-over, the check still runs.
  FakeHost later;
  later.observedTurn = "T2";
  pasteVerificationCheck(later, e);
  EXPECT_EQ(later.names(), (std::vector<std::string>{"paste_verification_passed"}));
  EXPECT_TRUE(later.storedCandidate.empty());
}

class PasteHandoffTest : public testing::ContextTest {
 protected:
  void SetUp() override {
    desk = loadText(R"({"apps": [
      {"bundle": "com.apple.Notes", "name": "Notes", "windows": [{"frame": [0, 0, 800, 600], "children": [
        {"id": "field", "role": "AXTextArea", "field": "plain", "value": "", "frame": [10, 10, 700, 500]}]}],
       "focus": "field"}],
      "frontmost": "com.apple.Notes"})");
  }
  void typeIntoField(const std::string& text) {
    mac.accessibility().edit(desk.pid("com.apple.Notes"), desk.element("field"), sim::FieldAction::typeText,
                             text);
  }

  sim::DesktopHandles desk;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
};

TEST_F(PasteHandoffTest, VerifiesAfterTheDelayFromTheFieldsText) {
  const InputContext pasteContext = collectFront();
  typeIntoField("前面的字。今天下午三点开会，记得带电脑。");
  schedulePasteVerification(host, "T1", "今天下午三点开会，记得带电脑", pasteContext);
  mac.clock().runFor(1.79);
  EXPECT_TRUE(host->logged.empty());
  mac.clock().runFor(0.02);
  EXPECT_EQ(host->names(), (std::vector<std::string>{"paste_verification_passed"}));
  EXPECT_EQ(host->values("paste_verification_passed").at("app"), AnyValue("Notes"));
}

TEST_F(PasteHandoffTest, MismatchOffersTheCopyPanel) {
  const InputContext pasteContext = collectFront();
  typeIntoField("完全不同的内容");
  schedulePasteVerification(host, "T1", "今天下午三点开会", pasteContext);
  mac.clock().runFor(2);
  EXPECT_EQ(host->names(), (std::vector<std::string>{"paste_verification_mismatch",
                                                     "copy_panel_fallback_after_paste_mismatch"}));
}

TEST_F(PasteHandoffTest, ShortKeysAreNeverVerified) {
  for (const char* text : {"好", "。，！", " a "}) {
    schedulePasteVerification(host, "T1", text, collectFront());
  }
  mac.clock().runFor(3);
  EXPECT_TRUE(host->logged.empty());
}

TEST_F(PasteHandoffTest, AHostThatIsGoneDropsTheVerification) {
  schedulePasteVerification(host, "T1", "今天下午三点开会", collectFront());
  host.reset();
  mac.clock().runFor(3);  // nothing to crash on
}

// A correct paste far longer than the text a context keeps around the caret still verifies.
TEST_F(PasteHandoffTest, ALongCorrectPasteVerifies) {
  const InputContext pasteContext = collectFront();
  std::string longText;
  for (int i = 0; longText.size() < 6000; ++i) longText += "第" + std::to_string(i) + "句话说明了情况，";
  longText = text::prefixGraphemes(longText, 2000);
  ASSERT_EQ(text::graphemeCount(longText), 2000u);
  typeIntoField("开头。" + longText);
  const InputContext after = collectFront();
  ASSERT_EQ(draftMergeCompareKey(after.nearCursorText()).find(draftMergeCompareKey(longText)),
            std::string::npos)
      << "the context alone does not show the whole paste";
  schedulePasteVerification(host, "T1", longText, pasteContext);
  mac.clock().runFor(2);
  EXPECT_EQ(host->names().back(), "paste_verification_passed");
  EXPECT_TRUE(host->panels.empty());

  // The tail missing (the paste was cut short) is still a mismatch.
  auto cut = std::make_shared<FakeHost>();
  schedulePasteVerification(cut, "T1", longText + "最后一句没有到达", pasteContext);
  mac.clock().runFor(2);
  EXPECT_EQ(cut->values("paste_verification_mismatch").at("expectedChars"), AnyValue(int64_t{2008}));
  EXPECT_EQ(cut->panels.size(), 1u);
}

}  // namespace
}  // namespace tavik
