// The recording-time context refresh plan in virtual time (labels, cancellation, stale sessions), the
// metric values of a context, and the probe's collection step.
#include <memory>

#include "base/hash.h"
#include "context/recording_context_refresh.h"
#include "context_fixture.h"
#include "core/turn_metrics.h"
#include "platform/dispatch.h"

namespace tavik {
namespace {

class FakeRecorder : public RecordingContextHost {
 public:
  std::string sessionID() override { return session; }
  bool isRecordingOrStarting() override { return recording; }
  InputContext currentContext() override { return current; }
  void setCurrentContext(const InputContext& context) override { current = context; }
  TurnMetrics* currentMetrics() override { return metrics.get(); }
  void enqueueRecordingContextCollection(const std::string& sessionID, const std::string& bundleIdentifier,
                                         const std::string&, const std::string& label,
                                         bool initial) override {
    collections.push_back(label + "@" + std::to_string(platform::Clock::monotonic() - start) +
                          (initial ? "*" : "") + (sessionID == session ? "" : "!") + "|" + bundleIdentifier);
  }

  std::string session = "S1";
  bool recording = true;
  InputContext current;
  std::unique_ptr<TurnMetrics> metrics = std::make_unique<TurnMetrics>();
  std::vector<std::string> collections;
  double start = platform::Clock::monotonic();
};

InputContext fastContext(std::string bundle) {
  InputContext c;
  c.appName = "Notes";
  c.bundleIdentifier = std::move(bundle);
  c.source = "frontmost-app-fast";
  return c;
}

class RefreshTest : public testing::ContextTest {
 protected:
  std::shared_ptr<FakeRecorder> host = std::make_shared<FakeRecorder>();
  RecordingContextRefresh refresh{host};
};

TEST_F(RefreshTest, RunsThePlanWithItsLabels) {
  refresh.handleHotwordContext("S1", fastContext(" com.apple.Notes "));
  EXPECT_EQ(host->current.source, "frontmost-app-fast");
  EXPECT_EQ(host->metrics->value("contextRefreshPlanMs"), AnyValue("0,550,1150,2000,3100"));
  EXPECT_EQ(host->metrics->value("asrHotwordsContextSource"), AnyValue("frontmost-app-fast"));
  mac.clock().runFor(5);
  EXPECT_EQ(host->collections, (std::vector<std::string>{"recording-initial@0.000000*|com.apple.Notes",
                                                         "recording-refresh-1@0.550000|com.apple.Notes",
                                                         "recording-refresh-2@1.150000|com.apple.Notes",
                                                         "recording-refresh-3@2.000000|com.apple.Notes",
                                                         "recording-refresh-4@3.100000|com.apple.Notes"}));
}

TEST_F(RefreshTest, StopCancelsTheRestAndLateItemsDoNothing) {
  refresh.handleHotwordContext("S1", fastContext("com.apple.Notes"));
  mac.clock().runFor(1);
  refresh.cancelRecordingContextRefreshes();
  mac.clock().runFor(5);
  EXPECT_EQ(host->collections.size(), 2u);

  // A new plan replaces the old one; items that fire after recording stopped or for another session do
  // nothing.
  refresh.scheduleRecordingContextRefreshes("S1", "com.apple.Notes", "Notes");
  refresh.scheduleRecordingContextRefreshes("S1", "com.apple.Notes", "Notes");
  mac.clock().runFor(0.6);
  EXPECT_EQ(host->collections.size(), 4u);
  host->recording = false;
  mac.clock().runFor(1);
  host->recording = true;
  host->session = "S2";
  mac.clock().runFor(5);
  EXPECT_EQ(host->collections.size(), 4u);
}

TEST_F(RefreshTest, FastContextAndSessions) {
  // Another session: nothing at all.
  refresh.handleHotwordContext("S0", fastContext("com.apple.Notes"));
  EXPECT_EQ(host->current.source, "none");
  EXPECT_FALSE(host->metrics->value("contextApp"));

  // No bundle identifier: adopted and reported, nothing scheduled.
  refresh.handleHotwordContext("S1", fastContext(""));
  EXPECT_EQ(host->metrics->value("contextApp"), AnyValue("Notes"));
  EXPECT_FALSE(host->metrics->value("contextRefreshPlanMs"));
  mac.clock().runFor(5);
  EXPECT_TRUE(host->collections.empty());

  // A collected context is not replaced by the fast one.
  host->current.source = "accessibility";
  refresh.handleHotwordContext("S1", fastContext("com.apple.Notes"));
  EXPECT_EQ(host->current.source, "accessibility");
}

TEST(RecordingContextSnapshot, MetricValues) {
  TurnMetrics metrics;
  InputContext c;
  c.appName = "Notes";
  c.textBeforeCursor = "你好 ";
  c.caretFrame = platform::Rect{412.7, 300.2, 2, 18};
  c.conversationContext = "a\r\n\r\n\r\nb  c";
  RecordingContextRefresh::updateRecordingContextSnapshot(&metrics, c);
  EXPECT_EQ(metrics.value("caretFrame"), AnyValue("412,300,2x18"));
  EXPECT_FALSE(metrics.value("focusedFrame"));
  EXPECT_EQ(metrics.value("textBeforeCursorChars"), AnyValue(int64_t{3}));
  EXPECT_EQ(metrics.value("conversationContextHash"), AnyValue(contextTextHash("a\n\nb c")));
  EXPECT_EQ(metrics.value("pasteTargetReason"), AnyValue("focused-caret"));
  RecordingContextRefresh::updateRecordingContextSnapshot(nullptr, c);  // no metrics: nothing
}

TEST_F(RefreshTest, ProbeCollectionStep) {
  loadText(R"({"apps": [{"bundle": "com.apple.Notes", "name": "Notes", "windows": [{"children": [
    {"id": "field", "role": "AXTextArea", "field": "plain", "value": "备忘"}]}], "focus": "field"}],
    "frontmost": "com.apple.Notes"})");
  struct Case {
    bool recording;
    std::string target;
    std::string source;
  };
  for (const Case& c : std::vector<Case>{{true, "com.example.absent", "none"},
                                         {false, "com.example.absent", "none"},
                                         {true, "", "accessibility"},
                                         {false, "com.apple.Notes", "accessibility"}}) {
    auto box = std::make_shared<ProbeResultBox>();
    platform::Semaphore semaphore;
    probeContextRun(c.recording, c.target, box, semaphore);
    EXPECT_TRUE(semaphore.wait(0));
    ASSERT_TRUE(box->context);
    EXPECT_EQ(box->context->source, c.source) << c.target;
  }
}

}  // namespace
}  // namespace tavik
