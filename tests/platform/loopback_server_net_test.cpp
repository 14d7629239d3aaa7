// The loopback server's limits against raw sockets: connections beyond the maximum, requests that never
// finish arriving, bodies over their route's limit or beyond the shared budget, a client that never reads,
// a silent WebSocket, and a handler that blocks without holding up other connections. Nothing measures time:
// the limits are made short and each wait ends when the awaited thing has happened (a generous bound only
// keeps a broken build from hanging).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/net/loopback_server.h"
#include "platform/net/url_session.h"
#include "support/raw_connection.h"

namespace tavik {
namespace {

using platform::LoopbackServer;
using platform::ServiceReply;
using platform::ServiceRequest;
using testing::RawConnection;

constexpr int kGenerousMs = testing::kRawGenerousMs;

class LimitsService : public platform::ServiceHandler {
 public:
  std::atomic<int> handled{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> socketClosed;

  ServiceReply handle(const ServiceRequest& request) override {
    ++handled;
    if (request.url.path() == "/big")
      return ServiceReply::make(200, "text/plain", std::string(32 << 20, 'x'));
    if (request.url.path() == "/block") released.wait();
    return ServiceReply::make(200, "text/plain", "ok");
  }
  SocketOpening openSocket(const ServiceRequest&) override {
    struct Silent : platform::ServiceSocket {
      LimitsService* owner;
      explicit Silent(LimitsService* o) : owner(o) {}
      std::vector<platform::SocketAction> opened() override { return {}; }
      std::vector<platform::SocketAction> received(const platform::WebSocketMessage&) override { return {}; }
      void closed() override { owner->socketClosed.set_value(); }
    };
    return {std::make_shared<Silent>(this), {}};
  }
  uint64_t maxBodyBytes(const std::string&, const platform::URL& url) const override {
    return url.path() == "/small" ? 100 : kDefaultMaxBodyBytes;
  }
};

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

class LoopbackServerLimitsTest : public ::testing::Test {
 protected:
  std::shared_ptr<LimitsService> service_ = std::make_shared<LimitsService>();
  std::unique_ptr<LoopbackServer> server_;

  void start(LoopbackServer::Options options) {
    server_ = std::move(LoopbackServer::start(service_, options).value());
  }
  std::string get(const std::string& path) {
    RawConnection connection(server_->port());
    connection.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    return connection.readToEnd();
  }
  // Asks until the server serves again (a connection it holds is let go in its own time).
  bool servedAgain() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (startsWith(get("/small"), "HTTP/1.1 200")) return true;
    }
    return false;
  }
  void TearDown() override {
    service_->release.set_value();
    server_.reset();
  }
};

TEST_F(LoopbackServerLimitsTest, ConnectionsBeyondTheMaximumAreRefusedUntilOneEnds) {
  LoopbackServer::Options options;
  options.maxConnections = 2;
  start(options);
  auto first = std::make_unique<RawConnection>(server_->port());
  RawConnection second(server_->port());
  ASSERT_TRUE(first->connected() && second.connected());
  RawConnection third(server_->port());
  std::string refused = third.readToEnd();
  EXPECT_TRUE(startsWith(refused, "HTTP/1.1 503")) << refused;
  EXPECT_NE(refused.find("too many connections"), std::string::npos);
  EXPECT_EQ(service_->handled, 0);
  first.reset();
  EXPECT_TRUE(servedAgain());
}

TEST_F(LoopbackServerLimitsTest, ARequestThatNeverFinishesArrivingIsCut) {
  LoopbackServer::Options options;
  options.requestTimeout = 0.2;
  start(options);
  RawConnection silent(server_->port());
  RawConnection trickle(server_->port());
  trickle.send("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(silent.readToEnd(), "");
  EXPECT_EQ(trickle.readToEnd(), "");
  EXPECT_EQ(service_->handled, 0);
}

TEST_F(LoopbackServerLimitsTest, BodiesOverTheRouteLimitOrTheSharedBudgetAreRefusedBeforeTheyAreRead) {
  LoopbackServer::Options options;
  options.bodyBudget = 150;
  start(options);
  RawConnection large(server_->port());
  large.send("POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1000\r\n\r\n");
  std::string answer = large.readToEnd();
  EXPECT_TRUE(startsWith(answer, "HTTP/1.1 413")) << answer;
  EXPECT_NE(answer.find("larger than 100 bytes"), std::string::npos);

  // Two bodies of 100 bytes announced at once: only one fits the budget of 150, the other is refused.
  RawConnection a(server_->port());
  RawConnection b(server_->port());
  std::string head = "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n";
  a.send(head);
  b.send(head);
  RawConnection* refused = nullptr;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    if (a.readable(10)) refused = &a;
    if (b.readable(10)) refused = &b;
  }
  ASSERT_TRUE(refused);
  std::string busy = refused->readToEnd();
  EXPECT_TRUE(startsWith(busy, "HTTP/1.1 503")) << busy;
  EXPECT_NE(busy.find("Retry-After: 1"), std::string::npos);
  RawConnection& accepted = refused == &a ? b : a;
  accepted.send(std::string(100, 'z'));
  EXPECT_TRUE(startsWith(accepted.readToEnd(), "HTTP/1.1 200"));
  EXPECT_EQ(service_->handled, 1);
}

TEST_F(LoopbackServerLimitsTest, AClientThatNeverReadsLosesItsConnection) {
  LoopbackServer::Options options;
  options.maxConnections = 1;
  options.writeTimeout = 0.2;
  start(options);
  RawConnection stuck(server_->port());
  stuck.shrinkReceiveBuffer();
  stuck.send("GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(servedAgain()) << "the slot was freed by the write time-out";
}

TEST_F(LoopbackServerLimitsTest, ASilentWebSocketIsClosedAfterItsIdleTime) {
  LoopbackServer::Options options;
  options.socketIdleTimeout = 0.2;
  start(options);
  platform::URLRequest request(
      platform::URL::parse("ws://127.0.0.1:" + std::to_string(server_->port()) + "/live").value(), 30);
  auto socket = platform::URLSession::shared()->webSocketTask(request);
  socket->resume();
  auto closed = service_->socketClosed.get_future();
  EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(kGenerousMs)), std::future_status::ready);
  socket->cancel(platform::WebSocketCloseCode::goingAway);
}

TEST_F(LoopbackServerLimitsTest, AHandlerThatBlocksHoldsUpNoOtherConnection) {
  LoopbackServer::Options options;
  options.handlerThreads = 2;
  start(options);
  RawConnection blocked(server_->port());
  blocked.send("GET /block HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(startsWith(get("/quick"), "HTTP/1.1 200"));
  EXPECT_FALSE(blocked.readable(0));
  service_->release.set_value();
  service_->release = std::promise<void>();
  EXPECT_TRUE(startsWith(blocked.readToEnd(), "HTTP/1.1 200"));
}

}  // namespace
}  // namespace tavik
