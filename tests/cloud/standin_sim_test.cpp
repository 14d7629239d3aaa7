// The cloud client against the stand-in's handlers in-process, through the simulated network in virtual time.
#include <gtest/gtest.h>

#include "cloud/standin_scenarios.h"
#include "standin/service.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

class SimStandin : public testing::StandinHarness {
 public:
  platform::URL baseURL() const override { return *platform::URL::parse("https://api.tavik.invalid"); }
  void runUntil(const std::function<bool()>&, double timeoutSeconds) override {
    sim::runUntilIdle(timeoutSeconds);
  }
  void wake() override {}
  std::string controlToken() const override { return "sim-control"; }
};

class StandinSimTest : public testing::SimMacTest {
 protected:
  void SetUp() override {
    standin::Service::Options options;
    options.controlToken = standin_.controlToken();
    auto service = standin::Service::create(options);
    ASSERT_TRUE(service.hasValue());
    mac.network().install(*service);
    mac.network().setLatency(0.02);
  }

  SimStandin standin_;
  testing::StandinScenarios scenarios_{standin_};
};

TEST_F(StandinSimTest, SignUpThenSignIn) {
  scenarios_.signUpThenSignIn();
}
TEST_F(StandinSimTest, TermsAndHistoryRoundTrip) {
  scenarios_.termsAndHistoryRoundTrip();
}
TEST_F(StandinSimTest, TextTask) {
  scenarios_.textTask();
}
TEST_F(StandinSimTest, QuickAskStream) {
  scenarios_.quickAskStream();
}
TEST_F(StandinSimTest, ChunkUploadAndHardDeadline) {
  scenarios_.chunkUploadAndHardDeadline();
}
TEST_F(StandinSimTest, DroppedConnections) {
  scenarios_.droppedConnections();
}

}  // namespace
}  // namespace tavik
