// The chunked session against the stand-in's chunk route in virtual time: the spans cut while appending and
// at the finish, answers that arrive out of order, the tail rules, the time-out and a cancel.
#include <gtest/gtest.h>

#include "audio/recognition_fixture.h"
#include "audio/tavik_chunked_nonstream_asr_session.h"
#include "platform/sim/virtual_time.h"

namespace tavik {
namespace {

class ChunkedSessionTest : public testing::RecognitionTest {
 protected:
  std::shared_ptr<TavikChunkedNonstreamASRSession> makeSession() {
    TavikChunkedNonstreamASRSession::Environment environment;
    environment.client = TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
    environment.recognitionTerms = [] { return std::vector<std::string>{"Tavik"}; };
    environment.currentSession = [this] { return signedInNow; };
    auto chunked = TavikChunkedNonstreamASRSession::create(session, {"Tavik"}, environment);
    chunked->setCallbacks({[this](const std::string& text, bool isFinal) {
                             transcripts.push_back({text, isFinal});
                           },
                           [this](const std::string& name) { metrics.mark(name); },
                           [this](const std::string& key, const AnyValue& v) { metrics.value(key, v); }});
    return chunked;
  }
  void finalize(TavikChunkedNonstreamASRSession& chunked) {
    chunked.requestFinalize(
        [this](const std::string& text, bool whole, const std::optional<RecognitionFailure>& failure) {
          finals.push_back(text);
          wholes.push_back(whole);
          failures.push_back(failure ? failure->label() : "");
        });
  }
  void delayChunks(double seconds, int times) {
    standin::Fault fault;
    fault.path = "/api/v1/voice/chunk";
    fault.delaySeconds = seconds;
    fault.times = times;
    service->addFault(fault);
  }
  std::optional<TavikAccountSession> signedInNow = session;
  std::vector<std::string> finals;
  std::vector<bool> wholes;           // of each final
  std::vector<std::string> failures;  // of each final: why it is not whole, as its label ("" for none)
};

TEST_F(ChunkedSessionTest, SpansWhileAppendingAndTheTailAtTheFinish) {
  struct Case {
    int64_t audioMs;
    std::vector<std::pair<std::string, std::string>> spans;  // main, sent
    std::string tailSkipped;
  };
  const std::vector<Case> cases = {
      {100, {}, "audio-too-short"},
      {150, {{"0-150", "0-150"}}, ""},
      {3000, {{"0-3000", "0-3000"}}, "tail-too-short"},
      {3100, {{"0-3000", "0-3000"}}, "tail-too-short"},
      {3200, {{"0-3000", "0-3000"}, {"3000-3200", "2400-3200"}}, ""},
      {7000, {{"0-3000", "0-3000"}, {"3000-6000", "2400-6000"}, {"6000-7000", "5400-7000"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audioMs);
    metrics.clear();
    finals.clear();
    auto chunked = makeSession();
    for (int64_t ms = 0; ms < c.audioMs; ms += 100)
      chunked->append(pcm(std::min<int64_t>(100, c.audioMs - ms)));
    finalize(*chunked);
    sim::runFor(20);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(metrics.integer("chunkedASRChunkCount"), static_cast<int64_t>(c.spans.size()));
    for (size_t i = 0; i < c.spans.size(); ++i) {
      EXPECT_EQ(metrics.text("chunkedASRChunk" + std::to_string(i) + "Main"), c.spans[i].first);
      EXPECT_EQ(metrics.text("chunkedASRChunk" + std::to_string(i) + "Sent"), c.spans[i].second);
    }
    EXPECT_EQ(metrics.text("chunkedASRTailSkippedReason"), c.tailSkipped);
    EXPECT_EQ(metrics.text("chunkedASRFinalizeReason"), "all-chunks-finished");
  }
  EXPECT_EQ(metrics.integer("chunkedASRTailDurationMs"), INT64_MIN);
}

// The recording's account signs out and another signs in between chunks: the chunk cut then is sent with no
// token (refused, a gap), none with the other's; the account signed in again (a newer token) gets the rest.
TEST_F(ChunkedSessionTest, EachChunkGoesWithTheRecordingsAccountOrNotAtAll) {
  auto chunked = makeSession();
  auto appendSeconds = [&](int seconds) {
    for (int i = 0; i < seconds * 10; ++i) chunked->append(pcm(100));
    sim::runFor(1);
  };
  appendSeconds(3);
  signedInNow = TavikAccountSession{"someone-else", "other@example.cn", "email", "other-token", 2};
  appendSeconds(3);
  TavikAccountSession again = session;
  again.token = "a-newer-token";
  signedInNow = again;
  appendSeconds(3);
  finalize(*chunked);
  sim::runFor(20);

  std::vector<std::string> signedWith;
  for (const sim::NetworkExchange& exchange : mac.network().exchanges("/api/v1/voice/chunk"))
    signedWith.push_back(exchange.request.headers.value("Authorization").value_or(""));
  EXPECT_EQ(signedWith, (std::vector<std::string>{"Bearer " + session.token, "Bearer a-newer-token"}));
  EXPECT_EQ(wholes, std::vector<bool>{false}) << "the chunk not sent leaves a gap";
}

TEST_F(ChunkedSessionTest, AnswersOutOfOrderAreStitchedInChunkOrder) {
  // Two characters a second: chunk 0 says 一二三四五六, chunk 1 (2.4-6 s) 五六七八九十 ...
  service->queueTranscript(*standin::Transcript::fromJSON(
      json::Json{{"text", "一二三四五六七八九十甲乙丙丁"}, {"charactersPerSecond", 2}}));
  delayChunks(2, 1);  // the first chunk's answer comes last
  auto chunked = makeSession();
  for (int i = 0; i < 70; ++i) chunked->append(pcm(100));
  finalize(*chunked);
  sim::runFor(0.5);
  ASSERT_FALSE(transcripts.empty());
  EXPECT_EQ(transcripts.front().first.find("一"), std::string::npos) << "partials cover only what answered";
  sim::runFor(20);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0], "一二三四五六七八九十甲乙丙丁");
  EXPECT_EQ(wholes, std::vector<bool>{true});
  EXPECT_EQ(metrics.integer("chunkedASRCompletedChunks"), 3);
  EXPECT_TRUE(transcripts.back().second);
}

TEST_F(ChunkedSessionTest, AChunkSlowerThanTheUploadDeadlineFailsAndLeavesAGap) {
  service->queueTranscript(*standin::Transcript::fromJSON(json::Json{{"text", "一二三"}}));
  delayChunks(120, 1);
  auto chunked = makeSession();
  for (int i = 0; i < 10; ++i) chunked->append(pcm(100));
  finalize(*chunked);
  sim::runFor(10);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0], "");
  EXPECT_EQ(metrics.text("chunkedASRFinalizeReason"), "all-chunks-finished");
  EXPECT_EQ(metrics.integer("chunkedASRFailedChunks"), 1);
  EXPECT_NE(metrics.text("chunkedASRChunk0Error"), "");
  EXPECT_EQ(wholes, std::vector<bool>{false}) << "the gap is told, not only left";
  EXPECT_EQ(failures, std::vector<std::string>{"answer-timed-out"});
  sim::runFor(120);
  EXPECT_EQ(finals.size(), 1u);
}

TEST_F(ChunkedSessionTest, CancelDropsLaterAudioAndAnswersButAWaitingFinalizeStillCompletes) {
  delayChunks(1, 1);
  auto chunked = makeSession();
  for (int i = 0; i < 30; ++i) chunked->append(pcm(100));
  finalize(*chunked);
  chunked->cancel("cancel");
  chunked->append(pcm(3000));
  sim::runFor(5);
  ASSERT_EQ(finals.size(), 1u);
  EXPECT_EQ(finals[0], "");
  EXPECT_EQ(metrics.text("chunkedASRCancelReason"), "cancel");
  EXPECT_EQ(chunked->counters().completedChunks, 0);
  EXPECT_EQ(wholes, std::vector<bool>{false});
  EXPECT_EQ(failures, std::vector<std::string>{""}) << "a cancel is no failed recognition";
  EXPECT_TRUE(transcripts.empty() || transcripts.back().second);
}

// A recording that is not whole says why by its earliest failed chunk, in chunk order, whenever that chunk's
// answer came; one whose every chunk answered, if only with empty texts, heard nothing and failed nothing.
TEST_F(ChunkedSessionTest, ARecordingNotWholeSaysWhyByItsEarliestFailedChunk) {
  auto fault = [](json::Json fields) {
    fields["path"] = "/api/v1/voice/chunk";
    return *standin::Fault::fromJSON(fields);
  };
  struct Case {
    const char* name;
    std::vector<standin::Fault> faults;  // in the order the chunks' requests meet them
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"every chunk refused", {fault({{"status", 503}, {"times", 0}})}, "refused-503"},
      {"the first chunk past its deadline, the second refused at once",
       {fault({{"delayMs", 120000}, {"times", 1}}), fault({{"status", 503}, {"times", 1}})},
       "answer-timed-out"},
      {"every connection dropped",
       {fault({{"drop", "before-response"}, {"times", 0}})},
       "closed-before-transcript"},
      {"the service's fallback answer",
       {fault(
           {{"body", {{"text", ""}, {"source", "fallback"}, {"reason", "upstream_timeout"}}}, {"times", 0}})},
       "service-error"},
      {"every chunk answered empty", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    finals.clear();
    wholes.clear();
    failures.clear();
    service->clearFaults();
    for (const standin::Fault& f : c.faults) service->addFault(f);
    service->queueTranscript(*standin::Transcript::fromJSON(json::Json{{"text", ""}}));
    auto chunked = makeSession();
    for (int i = 0; i < 70; ++i) chunked->append(pcm(100));
    finalize(*chunked);
    sim::runFor(20);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0], "");
    EXPECT_EQ(failures, std::vector<std::string>{c.failure});
    EXPECT_EQ(wholes, std::vector<bool>{c.failure.empty()});
  }
}

}  // namespace
}  // namespace tavik
