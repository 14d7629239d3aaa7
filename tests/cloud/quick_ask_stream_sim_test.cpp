// The Quick Ask stream reader fed directly, piece by piece, under virtual time (events and the result are
// dispatched to the main queue).
#include "cloud/quick_ask_stream.h"

#include <gtest/gtest.h>

#include "cloud/cloud_client.h"
#include "platform/net/url_request.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

using platform::Error;
using platform::Expected;
using Kind = QuickAskStreamEvent::Kind;

class StreamRun {
 public:
  explicit StreamRun(int status = 200) {
    delegate_ = std::make_shared<QuickAskStreamDelegate>(
        platform::DispatchQueue::main(), [this](QuickAskStreamEvent event) { log.push_back(event); },
        [this](Expected<TextTaskResponse> result) {
          results.push_back(result);
          log.push_back(QuickAskStreamEvent{Kind::status, "<result>"});
        });
    delegate_->receiveResponse(status);
  }
  StreamRun& feed(std::string_view bytes) {
    delegate_->appendChunk(bytes);
    return *this;
  }
  void end(std::optional<Error> error = std::nullopt) {
    delegate_->complete(error);
    sim::runUntilIdle();
  }
  // The one result; fails the test when there is not exactly one.
  const Expected<TextTaskResponse>& result() const {
    EXPECT_EQ(results.size(), 1u);
    return results.front();
  }
  std::vector<QuickAskStreamEvent> events() const {
    std::vector<QuickAskStreamEvent> events;
    for (const auto& event : log) {
      if (event.text != "<result>") events.push_back(event);
    }
    return events;
  }

  std::vector<QuickAskStreamEvent> log;
  std::vector<Expected<TextTaskResponse>> results;

 private:
  std::shared_ptr<QuickAskStreamDelegate> delegate_;
};

class QuickAskStreamTest : public testing::SimMacTest {
 protected:
};

std::string withCRLF(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string kFixture =
    "event: status\n"
    "data: {\"stage\":\"search\",\"text\":\"  正在搜索  \"}\n"
    "\n"
    ": keep-alive comment\n"
    "event: question\n"
    "data: {\"question\":\"  北京天气？ \",\n"
    "data: \"searchDecision\":{\"needsSearch\":true,\"confidence\":0.8,\"elapsedMs\":12,\"status\":\"ok\"}}\n"
    "\n"
    "event: delta\n"
    "data: {\"text\":\"今天\"}\n"
    "\n"
    "event: delta\n"
    "data:\t{\"text\":\"晴 ☀️\"}\n"
    "\n"
    "event: final\n"
    "data: {\"text\":\"今天晴\",\"strategy\":\"final\"}\n"
    "\n";

const std::vector<QuickAskStreamEvent> kFixtureEvents = {
    QuickAskStreamEvent::status("  正在搜索  "),
    QuickAskStreamEvent::question("北京天气？"),
    QuickAskStreamEvent::answer("今天"),
    QuickAskStreamEvent::answer("今天晴 ☀️"),
};

void expectFixtureOutcome(const StreamRun& run, const std::string& where) {
  EXPECT_EQ(run.events(), kFixtureEvents) << where;
  ASSERT_EQ(run.results.size(), 1u) << where;
  ASSERT_TRUE(run.results[0].hasValue()) << where;
  EXPECT_EQ(run.results[0]->text, "今天晴") << where;
  EXPECT_EQ(run.results[0]->strategy, "final") << where;
}

TEST_F(QuickAskStreamTest, EverySplitPositionGivesTheSameEventsAndResult) {
  // Covers a carriage return and its line feed in two pieces, and every byte of each multi-byte character
  // (the Chinese text, the sun and its variation selector) in two pieces.
  for (const std::string& stream : {kFixture, withCRLF(kFixture)}) {
    for (size_t split = 0; split <= stream.size(); ++split) {
      StreamRun run;
      run.feed(std::string_view(stream).substr(0, split)).feed(std::string_view(stream).substr(split));
      run.end();
      expectFixtureOutcome(run, "split at " + std::to_string(split));
    }
  }
}

TEST_F(QuickAskStreamTest, ByteByByteDeliveryGivesTheSameEventsAndResult) {
  StreamRun run;
  for (char c : withCRLF(kFixture)) run.feed(std::string_view(&c, 1));
  run.end();
  expectFixtureOutcome(run, "byte by byte");
}

TEST_F(QuickAskStreamTest, PiecesWithoutAFinalAreNeverTheAnswer) {
  // Every way a stream can end after its pieces but before its final event: the pieces are emitted as they
  // came, and the result is what cut the stream, never the pieces as if they were the whole answer.
  Error lost{platform::kURLErrorDomain, platform::URLError::networkConnectionLost, "网络连接已中断。"};
  Error timedOut{platform::kURLErrorDomain, platform::URLError::timedOut, "请求超时。"};
  struct Cut {
    const char* name;
    std::string tail;
    std::optional<Error> transport;
    Error expected;
  };
  const Cut cuts[] = {
      {"body ends without final", "", std::nullopt,
       Error{"TavikCloudClient", -2, "AI 问答流式响应没有返回最终结果。"}},
      {"error event", "event: error\ndata: {\"error\":\"模型繁忙\"}\n\n", std::nullopt,
       Error{"TavikCloudClient", -3, "模型繁忙"}},
      {"connection lost", "", lost, lost},
      {"time limit", "", timedOut, timedOut},
      {"final cut off mid-event", "event: final\ndata: {\"text\":\"ab", lost, lost},
  };
  for (const Cut& cut : cuts) {
    StreamRun run;
    run.feed("event: question\ndata: {\"question\":\"Q\"}\n\n");
    run.feed("event: delta\ndata: {\"text\":\"a\"}\n\nevent: delta\ndata: {\"text\":\"b\"}\n\n");
    run.feed(cut.tail);
    run.end(cut.transport);
    EXPECT_EQ(run.events(), (std::vector<QuickAskStreamEvent>{QuickAskStreamEvent::question("Q"),
                                                              QuickAskStreamEvent::answer("a"),
                                                              QuickAskStreamEvent::answer("ab")}))
        << cut.name;
    ASSERT_EQ(run.results.size(), 1u) << cut.name;
    ASSERT_FALSE(run.results[0].hasValue()) << cut.name;
    EXPECT_EQ(run.results[0].error(), cut.expected) << cut.name;
  }
}

TEST_F(QuickAskStreamTest, AFinalWithTheServicesErrorOrWithoutAnAnswerIsNoAnswer) {
  // After pieces that stop mid-sentence, a final event that says it failed, or that holds nothing, must not
  // turn those pieces (or nothing) into the answer; an earlier complete final stays the answer.
  const Error busy{"TavikCloudClient", -3, "模型繁忙"};
  const Error noFinal{"TavikCloudClient", -2, "AI 问答流式响应没有返回最终结果。"};
  struct Case {
    const char* name;
    std::string finals;
    Expected<std::string> expected;
  };
  const Case cases[] = {
      {"final with an error and text", R"({"text":"关于明天","error":"模型繁忙"})", busy},
      {"final with only an error", R"({"error":"模型繁忙"})", busy},
      {"final with an empty text", R"({"text":""})", noFinal},
      {"final with a blank text", R"({"text":" \n "})", noFinal},
      {"final without any text", R"({"strategy":"final"})", noFinal},
      {"final whose answer is the cleaned text", R"({"cleanedSourceText":"明天晴"})", std::string("明天晴")},
      {"complete final, then an empty one",
       R"({"text":"明天晴"})"
       "\n\nevent: final\ndata: "
       R"({"text":""})",
       std::string("明天晴")},
      {"complete final, then one with an error",
       R"({"text":"明天晴"})"
       "\n\nevent: final\ndata: "
       R"({"error":"x"})",
       std::string("明天晴")},
  };
  for (const Case& c : cases) {
    StreamRun run;
    run.feed("event: delta\ndata: {\"text\":\"关于明\"}\n\n");
    run.feed("event: final\ndata: " + c.finals + "\n\n");
    run.end();
    ASSERT_EQ(run.results.size(), 1u) << c.name;
    const Expected<TextTaskResponse>& result = run.results[0];
    ASSERT_EQ(result.hasValue(), c.expected.hasValue()) << c.name;
    if (c.expected.hasValue()) {
      EXPECT_EQ(result->answer(), *c.expected) << c.name;
    } else {
      EXPECT_EQ(result.error(), c.expected.error()) << c.name;
    }
  }
}

TEST_F(QuickAskStreamTest, ALastEventWithoutItsEmptyLineCountsOnlyAtANormalEnd) {
  StreamRun normal;
  normal.feed("event: final\r\ndata: {\"text\":\"x\"}");
  normal.end();
  ASSERT_TRUE(normal.result().hasValue());
  EXPECT_EQ(normal.result()->text, "x");

  StreamRun cut;
  cut.feed("event: final\ndata: {\"text\":\"x\"}");
  Error lost{platform::kURLErrorDomain, platform::URLError::networkConnectionLost, "网络连接已中断。"};
  cut.end(lost);
  ASSERT_FALSE(cut.result().hasValue());
  EXPECT_EQ(cut.result().error(), lost);
}

TEST_F(QuickAskStreamTest, EndsWithoutAnAnswer) {
  struct Case {
    const char* name;
    std::string stream;
    std::optional<Error> transport;
    int code;
  };
  Error timedOut{platform::kURLErrorDomain, platform::URLError::timedOut, "请求超时。"};
  const Case cases[] = {
      {"blank pieces only", "event: delta\ndata: {\"text\":\"  \"}\n\n", std::nullopt, -2},
      {"blank pieces, transport error", "event: delta\ndata: {\"text\":\" \"}\n\n", timedOut,
       platform::URLError::timedOut},
      {"nothing at all", "", std::nullopt, -2},
      {"names differing in case", "event: Delta\ndata: {\"text\":\"a\"}\n\ndata: {\"text\":\"b\"}\n\n",
       std::nullopt, -2},
      {"stage alone", "event: delta\ndata: {\"stage\":\"x\"}\n\n", std::nullopt, -2},
      {"text of the wrong type", "event: delta\ndata: {\"text\":5}\n\n", std::nullopt, -2},
      {"indented data line", "event: delta\n data: {\"text\":\"a\"}\n\n", std::nullopt, -2},
  };
  for (const Case& c : cases) {
    StreamRun run;
    run.feed(c.stream);
    run.end(c.transport);
    ASSERT_EQ(run.results.size(), 1u) << c.name;
    ASSERT_FALSE(run.results[0].hasValue()) << c.name;
    EXPECT_EQ(run.results[0].error().code, c.code) << c.name;
    if (c.code == -2) {
      EXPECT_EQ(run.results[0].error().message, "AI 问答流式响应没有返回最终结果。");
    }
  }
}

TEST_F(QuickAskStreamTest, StatusAndQuestionEvents) {
  StreamRun run;
  run.feed("event: status\ndata: {\"text\":\"   \"}\n\n");
  run.feed("event: question\ndata: {\"question\":\"A\",\"searchDecision\":{\"confidence\":0.9}}\n\n");
  run.feed("event: question\ndata: {\"question\":\"B\"}\n\n");
  run.feed("event: delta\ndata: {\"text\":\"x\"}\n\n");
  run.end();
  EXPECT_EQ(run.events(), (std::vector<QuickAskStreamEvent>{QuickAskStreamEvent::question("A"),
                                                            QuickAskStreamEvent::question("B"),
                                                            QuickAskStreamEvent::answer("x")}));
}

TEST_F(QuickAskStreamTest, ErrorEvents) {
  StreamRun early;
  early.feed("event: error\ndata: {\"error\":\" 服务繁忙 \"}\n\n");
  early.feed("event: delta\ndata: {\"text\":\"late\"}\n\n");
  early.end();
  ASSERT_FALSE(early.result().hasValue());
  EXPECT_EQ(early.result().error(), (Error{"TavikCloudClient", -3, " 服务繁忙 "}));
  // The stream is still read after the result: a later piece is emitted, after the result.
  ASSERT_EQ(early.log.size(), 2u);
  EXPECT_EQ(early.log[0].text, "<result>");
  EXPECT_EQ(early.log[1], QuickAskStreamEvent::answer("late"));

  StreamRun numeric;
  numeric.feed("event: error\ndata: {\"error\":7}\n\nevent: final\ndata: {\"text\":\"ok\"}\n\n");
  numeric.end();
  EXPECT_EQ(numeric.result()->text, "ok");
}

TEST_F(QuickAskStreamTest, ACompleteFinalAnswerSurvivesALaterErrorOrTransportFailure) {
  const std::string final =
      "event: delta\ndata: {\"text\":\"partial\"}\n\nevent: final\ndata: {\"text\":\"完整\"}\n\n";
  StreamRun errorEvent;
  errorEvent.feed(final).feed("event: error\ndata: {\"error\":\"late failure\"}\n\n");
  errorEvent.end();
  ASSERT_TRUE(errorEvent.result().hasValue());
  EXPECT_EQ(errorEvent.result()->text, "完整");

  StreamRun dropped;
  dropped.feed(final);
  dropped.end(
      Error{platform::kURLErrorDomain, platform::URLError::networkConnectionLost, "网络连接已中断。"});
  ASSERT_TRUE(dropped.result().hasValue());
  EXPECT_EQ(dropped.result()->text, "完整");
}

TEST_F(QuickAskStreamTest, AnErrorStatusReadsTheBodyAsTheServersMessage) {
  StreamRun withMessage(429);
  withMessage.feed("{\"error\":").feed("\"请求过于频繁\"}");
  withMessage.end();
  EXPECT_EQ(withMessage.result().error(), (Error{"TavikCloudClient", 429, "请求过于频繁"}));

  StreamRun eventsInErrorBody(500);
  eventsInErrorBody.feed("event: delta\ndata: {\"text\":\"x\"}\n\n");
  eventsInErrorBody.end();
  EXPECT_TRUE(eventsInErrorBody.events().empty());
  EXPECT_EQ(eventsInErrorBody.result().error().code, 500);

  StreamRun empty(429);
  empty.end();
  EXPECT_EQ(empty.result().error().message, "账号服务返回异常：HTTP 429。");
}

TEST_F(QuickAskStreamTest, APieceThatIsNotUTF8IsDroppedWhole) {
  StreamRun run;
  run.feed("event: delta\ndata: {\"text\":\"a\"}\n\n");
  run.feed("event: delta\ndata: {\"text\":\"\xff\"}\n\nevent: delta\ndata: {\"text\":\"lost\"}\n\n");
  run.feed("event: delta\ndata: {\"text\":\"b\"}\n\n");
  run.end();
  EXPECT_EQ(run.events().back(), QuickAskStreamEvent::answer("ab"));
}

// A stream within its bound (the test sends a quarter of it, in the real client's 16 KB reads) made of the
// smallest answer pieces: every piece's event carries the whole answer so far, and while the caller's queue
// is busy they all wait there at once. What waits stays within four times the bound (and the last answer),
// not the square of the answer (about 270 MB here, 4.6 GB for the whole bound); the whole answer comes last.
TEST_F(QuickAskStreamTest, TheSmallestPiecesHoldNoMoreThanABoundOfAnswerWaiting) {
  const std::string piece(30, 'x');
  const std::string event = "event: delta\ndata: {\"text\":\"" + piece + "\"}\n\n";
  std::string stream;
  std::string answer;
  while (stream.size() + event.size() <= kQuickAskStreamAnswerBytes / 4) {
    stream += event;
    answer += piece;
  }
  stream += "event: final\ndata: {\"text\":\"ok\",\"strategy\":\"final\"}\n\n";
  StreamRun run;
  for (size_t at = 0; at < stream.size(); at += 16384) run.feed(std::string_view(stream).substr(at, 16384));
  run.end();
  uint64_t waiting = 0;
  for (const QuickAskStreamEvent& shown : run.events()) waiting += shown.text.size();
  EXPECT_LE(waiting, 4 * kQuickAskStreamAnswerBytes + answer.size());
  ASSERT_FALSE(run.events().empty());
  EXPECT_EQ(run.events().back(), QuickAskStreamEvent::answer(answer));
  ASSERT_TRUE(run.result().hasValue());
  EXPECT_EQ(run.result()->text, "ok");
}

}  // namespace
}  // namespace tavik
