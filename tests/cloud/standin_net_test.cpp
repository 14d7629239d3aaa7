// The cloud client against the tavik-standin executable over real sockets on loopback.
#include <gtest/gtest.h>

#include <mutex>

#include "cloud/standin_scenarios.h"
#include "platform/process.h"
#include "support/test_data.h"

namespace tavik {
namespace {

class LoopbackStandin : public testing::StandinHarness {
 public:
  // Starts the executable on a free port and reads the address it prints.
  static std::unique_ptr<LoopbackStandin> start() {
    auto standin = std::make_unique<LoopbackStandin>();
    platform::Semaphore listening;
    platform::Process::Options options;
    options.executable = testing::buildPath("tavik-standin");
    options.arguments = {"--port", "0", "--control"};
    auto process = platform::Process::spawn(options, [&standin, &listening](std::string_view output) {
      std::lock_guard guard(standin->outputLock_);
      standin->output_ += output;
      // "... listening on <url>", then "... control token: <token>".
      auto line = [&](std::string_view prefix) -> std::optional<std::string> {
        size_t at = standin->output_.find(prefix);
        size_t end = at == std::string::npos ? at : standin->output_.find('\n', at);
        if (end == std::string::npos) return std::nullopt;
        return standin->output_.substr(at + prefix.size(), end - at - prefix.size());
      };
      std::optional<std::string> url = line("listening on ");
      std::optional<std::string> token = line("control token: ");
      if (url && token && !standin->base_) {
        standin->base_ = platform::URL::parse(*url);
        standin->token_ = *token;
        listening.signal();
      }
    });
    if (!process) return nullptr;
    standin->process_ = std::move(*process);
    if (!listening.wait(20)) return nullptr;
    return standin;
  }
  ~LoopbackStandin() override {
    if (process_) {
      process_->kill();
      process_->wait(10);
    }
  }

  platform::URL baseURL() const override {
    std::lock_guard guard(outputLock_);
    return base_.value_or(platform::URL());
  }
  void runUntil(const std::function<bool()>& done, double timeoutSeconds) override {
    double deadline = platform::Clock::monotonic() + timeoutSeconds;
    while (!done()) {
      double left = deadline - platform::Clock::monotonic();
      if (left <= 0) return;
      auto guard = platform::WorkItem::make([] { platform::quitMainLoop(); });
      platform::DispatchQueue::main().asyncAfter(left, guard);
      platform::runMainLoop();
      guard->cancel();
    }
  }
  void wake() override { platform::quitMainLoop(); }
  std::string controlToken() const override {
    std::lock_guard guard(outputLock_);
    return token_;
  }

 private:
  mutable std::mutex outputLock_;
  std::string output_;
  std::optional<platform::URL> base_;
  std::string token_;
  std::unique_ptr<platform::Process> process_;
};

class StandinNetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin_ = LoopbackStandin::start(); }
  static void TearDownTestSuite() { standin_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(standin_) << "tavik-standin did not start";
    ASSERT_EQ(standin_->baseURL().scheme(), "http");
    standin_->control("POST", "/standin/reset");
    scenarios_.emplace(*standin_);
  }

  static std::unique_ptr<LoopbackStandin> standin_;
  testing::TemporaryHome home_;
  std::optional<testing::StandinScenarios> scenarios_;
};

std::unique_ptr<LoopbackStandin> StandinNetTest::standin_;

TEST_F(StandinNetTest, SignUpThenSignIn) {
  scenarios_->signUpThenSignIn();
}
TEST_F(StandinNetTest, TermsAndHistoryRoundTrip) {
  scenarios_->termsAndHistoryRoundTrip();
}
TEST_F(StandinNetTest, TextTask) {
  scenarios_->textTask();
}
TEST_F(StandinNetTest, QuickAskStream) {
  scenarios_->quickAskStream();
}
TEST_F(StandinNetTest, ChunkUploadAndHardDeadline) {
  scenarios_->chunkUploadAndHardDeadline();
}
TEST_F(StandinNetTest, DroppedConnections) {
  scenarios_->droppedConnections();
}

}  // namespace
}  // namespace tavik
