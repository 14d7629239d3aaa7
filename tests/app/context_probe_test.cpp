// The program entry's flags and the context probe's summary.
#include "app/context_probe.h"

#include <gtest/gtest.h>

namespace tavik {
namespace {

TEST(ProgramEntryTest, ProbeFlags) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(probeFlagPosition(Args{"tavik"}), std::nullopt);
  EXPECT_EQ(probeFlagPosition(Args{"tavik", "--unknown", "x"}), std::nullopt);
  EXPECT_EQ(probeFlagPosition(Args{"tavik", "--PROBE-CONTEXT"}), std::nullopt) << "case-sensitive";
  EXPECT_EQ(probeFlagPosition(Args{"tavik", "--probe-recording-context", "a", "--probe-context", "b"}), 3u)
      << "--probe-context is looked for first";
  EXPECT_EQ(probeFlagPosition(Args{"tavik", "--probe-recording-context"}), 1u);
}

TEST(ContextProbeTest, TheEmptyContextSummary) {
  json::Json summary = contextProbeSummary(InputContext::empty(), false, false);
  EXPECT_EQ(summary.size(), 15u);
  EXPECT_EQ(summary["appName"], "");
  EXPECT_EQ(summary["source"], "none");
  EXPECT_EQ(summary["scene"], "general");
  EXPECT_EQ(summary["conversationContextHash"], "");
  EXPECT_EQ(summary["hasConversationContext"], false);
  EXPECT_EQ(summary["contextChars"], 0);
}

TEST(ContextProbeTest, ConversationHash) {
  EXPECT_EQ(probeConversationHash(" \t\r\n "), "cbf29ce484222325") << "white space only hashes as empty";
  EXPECT_EQ(probeConversationHash("a\r\nb\t\t c\n\n\n\nd"), probeConversationHash("a\nb c\n\nd"));
  std::string longText(5000, 'x');
  EXPECT_EQ(probeConversationHash("y" + longText), probeConversationHash(longText))
      << "only the last 3600 characters count";
}

TEST(ContextProbeTest, RunsTheCollectorAndAnswersTheStatus) {
  std::vector<std::string> args{"tavik", "--probe-context", "com.example.chat", "--probe-recording-context"};
  std::string asked;
  bool askedRecording = false;
  auto result = runContextProbe(args, 1, [&](const std::string& target, bool recording) {
    asked = target;
    askedRecording = recording;
    InputContext context;
    context.appName = "Chat";
    context.bundleIdentifier = target;
    context.conversationContext = "你好";
    context.source = "accessibility";
    return std::optional<InputContext>(context);
  });
  EXPECT_EQ(asked, "com.example.chat");
  EXPECT_TRUE(askedRecording);
  EXPECT_EQ(result.exitStatus, 0);
  auto summary = json::parse(result.output).value();
  EXPECT_EQ(summary["recordingMode"], true);
  EXPECT_EQ(summary["conversationContextChars"], 2);
  EXPECT_EQ(summary["timedOut"], false);
  EXPECT_EQ(result.output.back(), '\n');
  EXPECT_EQ(runContextProbe(args, 1, [&](const std::string&, bool) { return std::optional<InputContext>(); })
                .output,
            runContextProbe(args, 1, [&](const std::string&, bool) { return std::optional<InputContext>(); })
                .output)
      << "the same context prints byte-identical output";

  auto none =
      runContextProbe({"tavik", "--probe-recording-context"}, 1, [&](const std::string& target, bool r) {
        asked = target;
        askedRecording = r;
        return std::optional<InputContext>();
      });
  EXPECT_EQ(asked, "");
  EXPECT_FALSE(askedRecording) << "no target: the frontmost application with the flag clear";
  EXPECT_EQ(none.exitStatus, 2);
}

}  // namespace
}  // namespace tavik
