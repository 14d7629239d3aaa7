// The relay client over real sockets: the stand-in on a loopback port, real threads for the state queue and
// the network, and the main loop run by the test until the finish answers (limits are generous so a broken
// build fails, not hangs).
#include <gtest/gtest.h>

#include "audio/tavik_asr_relay_client.h"
#include "platform/dispatch.h"
#include "platform/net/loopback_server.h"
#include "standin/service.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

class RelayClientNetTest : public testing::SimMacTest {
 protected:
  RelayClientNetTest() : SimMacTest(testing::realTime()) {
    server = std::move(platform::LoopbackServer::start(service, {}).value());
  }

  std::shared_ptr<TavikASRRelayClient> makeRelay() {
    TavikASRRelayClient::Environment environment;
    environment.endpoint = {"ws", "127.0.0.1:" + std::to_string(server->port())};
    json::Json account = service->createAccount("net@example.cn", "secret1");
    return TavikASRRelayClient::create({account["id"], "net@example.cn", "email", account["token"], 1}, false,
                                       {"Tavik"}, InputContext::empty(), environment);
  }

  // Runs the main loop until `finished` is set (or a generous limit passes).
  void runMainLoopUntilFinished() {
    platform::DispatchQueue::main().asyncAfter(30, [] { platform::quitMainLoop(); });
    platform::runMainLoop();
  }

  std::shared_ptr<standin::Service> service = standin::Service::create({}).value();
  std::unique_ptr<platform::LoopbackServer> server;
};

TEST_F(RelayClientNetTest, AWholeTurnOverLoopbackSockets) {
  service->queueTranscript(*standin::Transcript::fromJSON("今天下午三点开会"));
  auto relay = makeRelay();
  // Shared: texts the server sends after the final reach the main queue after this test body.
  auto partials = std::make_shared<std::vector<std::string>>();
  relay->setCallbacks(
      {[partials](const std::string& text, bool) { partials->push_back(text); }, nullptr, nullptr, nullptr});
  relay->startRelay();
  for (int i = 0; i < 30; ++i) relay->enqueueAudio(std::string(3200, '\0'));  // 3 s, held until "ready"
  std::optional<std::string> finalText;
  relay->finish([&](const std::string& text) {
    finalText = text;
    platform::quitMainLoop();
  });
  runMainLoopUntilFinished();
  ASSERT_TRUE(finalText);
  EXPECT_EQ(*finalText, "今天下午三点开会");
  EXPECT_EQ(relay->finishResult().finishReason, "final-event");
  EXPECT_FALSE(partials->empty());
  json::Json session = service->snapshot()["relaySessions"][0];
  EXPECT_EQ(session["audioBytes"], 96000);
  EXPECT_EQ(session["audioFrames"], 15);  // 200-ms frames
  EXPECT_EQ(session["finish"]["audioChunks"], 30);
}

TEST_F(RelayClientNetTest, CancelWhileFinishingAnswersOnceOverLoopback) {
  service->queueTranscript(
      *standin::Transcript::fromJSON(json::Json{{"text", "一二三"}, {"finalDelayMs", 20000}}));
  auto relay = makeRelay();
  relay->startRelay();
  for (int i = 0; i < 10; ++i) relay->enqueueAudio(std::string(3200, '\0'));
  int completions = 0;
  relay->finish([&](const std::string&) {
    ++completions;
    platform::DispatchQueue::main().asyncAfter(0.3, [] { platform::quitMainLoop(); });
  });
  platform::DispatchQueue::main().asyncAfter(0.5, [relay] { relay->cancelRelay(); });
  runMainLoopUntilFinished();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(relay->finishReason(), "cancelled-during-finish");
}

}  // namespace
}  // namespace tavik
