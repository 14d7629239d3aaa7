#include "refine/llm_debug_trace.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "platform/files.h"
#include "refine/worker_circuit_breaker.h"
#include "support/temp_home.h"

namespace tavik {
namespace {

using Reports = std::vector<std::pair<std::string, AnyValue>>;

Reports record(const AnyValue::Map& trace) {
  Reports reports;
  recordLLMDebugTrace(
      trace, [&](const std::string& key, const AnyValue& value) { reports.emplace_back(key, value); });
  return reports;
}

TEST(LLMDebugTraceTest, FullTraceReportsEveryValueInOrderAndPromptsOnlyByLength) {
  const AnyValue::Map trace = {
      {"routeTier", "fast"},
      {"modelRoute", "cleanup/primary"},
      {"model", "m-1"},
      {"systemPrompt", "系统提示词👨‍👩‍👧"},  // 6 characters: the family emoji is one
      {"userPrompt", "user"},
      {"modelRawResponse", "{\"text\":\"第一行\\n第二行\"}"},
      {"parsedModelJSON", AnyValue::Map{{"text", "ignored: parsedText wins"}}},
      {"parsedText", "第一行\n第二行"},
      {"finalText", "第一行。"},
      {"serverGuard", "passed"},
      {"clientGuard", "none"},
      {"unknownKey", "ignored"},
  };
  const Reports expected = {
      {"llmDebugTracePresent", true},
      {"llmDebugRouteTier", "fast"},
      {"llmDebugModelRoute", "cleanup/primary"},
      {"llmDebugModel", "m-1"},
      {"llmDebugSystemPromptChars", 6},
      {"llmDebugUserPromptChars", 4},
      {"llmDebugModelRawResponse", "{\"text\":\"第一行\\n第二行\"}"},
      {"llmDebugModelRawResponseChars", 19},
      {"llmDebugModelRawResponseHasActualNewline", false},
      {"llmDebugModelRawResponseHasEscapedNewline", true},
      {"llmDebugParsedText", "第一行\n第二行"},
      {"llmDebugParsedTextChars", 7},
      {"llmDebugParsedTextHasNewline", true},
      {"llmDebugFinalText", "第一行。"},
      {"llmDebugFinalTextChars", 4},
      {"llmDebugFinalTextHasNewline", false},
      {"llmDebugServerGuard", "passed"},
      {"llmDebugClientGuard", "none"},
  };
  EXPECT_EQ(record(trace), expected);
}

TEST(LLMDebugTraceTest, ValuesOfAnotherTypeAreNotReported) {
  const AnyValue::Map trace = {
      {"systemPrompt", 42},
      {"model", AnyValue()},
      {"finalText", AnyValue::List{"a"}},
      {"parsedModelJSON", "not a map"},
  };
  EXPECT_EQ(record(trace), (Reports{{"llmDebugTracePresent", true}}));
}

TEST(LLMDebugTraceTest, ParsedTextFallsBackThroughTheParsedModelAnswer) {
  struct Case {
    const char* name;
    AnyValue::Map trace;
    std::optional<std::string> parsed;
  };
  const std::vector<Case> cases = {
      {"only translatedText", {{"parsedModelJSON", AnyValue::Map{{"translatedText", "Hello"}}}}, "Hello"},
      {"text before cleanedSourceText",
       {{"parsedModelJSON", AnyValue::Map{{"cleanedSourceText", "source"}, {"text", "text"}}}},
       "text"},
      {"a non-text parsedText falls through",
       {{"parsedText", 7}, {"parsedModelJSON", AnyValue::Map{{"cleanedSourceText", "source"}}}},
       "source"},
      {"no text anywhere", {{"parsedModelJSON", AnyValue::Map{{"text", false}}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> parsed;
    int parsedReports = 0;
    for (const auto& [key, value] : record(c.trace)) {
      if (key.rfind("llmDebugParsedText", 0) == 0) ++parsedReports;
      if (key == "llmDebugParsedText") parsed = *value.textValue();
    }
    EXPECT_EQ(parsed, c.parsed);
    EXPECT_EQ(parsedReports, c.parsed ? 3 : 0);
  }
}

TEST(LLMDebugTraceTest, EmptyTraceReportsPresenceOnlyAndNoSetterReportsNothing) {
  EXPECT_EQ(record({}), (Reports{{"llmDebugTracePresent", true}}));
  recordLLMDebugTrace({{"model", "m"}}, nullptr);  // must not call anything
}

class WorkerCircuitBreakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logPath_ = home_.path() / "plain.log";
    setPlainLogPathForTesting(logPath_);
    resetWorkerFailureCount();
  }
  void TearDown() override { setPlainLogPathForTesting({}); }
  std::vector<std::string> loggedMessages() {
    std::vector<std::string> messages;
    const std::string text = platform::files::readAll(logPath_).valueOr("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      // "<date> <time> <zone> <message>"
      const std::string line = text.substr(start, end - start);
      messages.push_back(line.substr(26));
    }
    return messages;
  }

  testing::TemporaryHome home_;
  platform::Path logPath_;
};

TEST_F(WorkerCircuitBreakerTest, CountsConsecutiveFailuresAndStartsAgainAfterASuccess) {
  recordWorkerFailure(60000);
  recordWorkerFailure(60000);
  recordWorkerFailure(60000);
  EXPECT_EQ(workerFailureCount(), 3);
  resetWorkerFailureCount();
  recordWorkerFailure(30000);
  EXPECT_EQ(workerFailureCount(), 1);
  EXPECT_EQ(loggedMessages(), (std::vector<std::string>{
                                  "worker circuit breaker enabled failures=1 cooldownMs=60000",
                                  "worker circuit breaker enabled failures=2 cooldownMs=60000",
                                  "worker circuit breaker enabled failures=3 cooldownMs=60000",
                                  "worker circuit breaker enabled failures=1 cooldownMs=30000",
                              }));
}

}  // namespace
}  // namespace tavik
