// A bad-case report with the largest recording it may carry, sent by the reporter through the real client to
// the stand-in on a loopback port: 4,000,000 bytes of audio make a body of about 5.3 MB, which the service
// takes. Real threads; the main loop runs until the completion (a generous bound only keeps a broken build
// from hanging).
#include <gtest/gtest.h>

#include "cloud/cloud_client.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "core/developer_diagnostics_store.h"
#include "core/recording_file.h"
#include "learning/back_case_report.h"
#include "learning/learning_fixture.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/net/loopback_server.h"
#include "standin/service.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

class BackCaseNetTest : public testing::SimMacTest {
 protected:
  BackCaseNetTest() : SimMacTest(testing::realTime()) {}
  void TearDown() override { sessions.clear(); }

  std::shared_ptr<standin::Service> service = standin::Service::create({}).value();
  std::unique_ptr<platform::LoopbackServer> server =
      std::move(platform::LoopbackServer::start(service, {}).value());
  TavikAccountSessionStore sessions;
  std::shared_ptr<TavikCloudClient> client = TavikCloudClient::make(server->baseURL());
  std::shared_ptr<TavikDataStore> store = TavikDataStore::make(client, sessions);
  TavikDeveloperDiagnosticsStore diagnostics{mac.home().path() / "Library" / "Logs" / "Tavik"};
  std::shared_ptr<TavikBackCaseReporter> reporter =
      std::make_shared<TavikBackCaseReporter>(*store, client, sessions, diagnostics);
};

TEST_F(BackCaseNetTest, ARecordingOfFourMillionBytesReachesTheService) {
  json::Json account = service->createAccount("net@tavik.invalid", "secret1");
  sessions.save(TavikAccountSession{account["id"].get<std::string>(), "net@tavik.invalid", "email",
                                    account["token"].get<std::string>(), 1});
  TavikHistoryEntry entry = testing::pastedMeetingTurn();
  entry.id = "7C4E2B1A-3D5F-4A6B-9C8D-0E1F2A3B4C5D";  // a recording is named after its turn
  const platform::Path recording = recordingsFolder() / (entry.id + ".wav");
  ASSERT_TRUE(platform::files::createDirectories(recordingsFolder()));
  ASSERT_TRUE(platform::files::atomicReplace(recording, std::string(kMaxBackCaseAudioBytes, 'w')));
  entry.audioPath = recording.string();

  std::optional<std::optional<platform::Error>> outcome;
  reporter->submitHistoryBackCase(entry, "识别错了", true, [&](std::optional<platform::Error> error) {
    outcome = std::move(error);
    platform::quitMainLoop();
  });
  platform::DispatchQueue::main().asyncAfter(60, [] { platform::quitMainLoop(); });
  platform::runMainLoop();

  ASSERT_TRUE(outcome) << "no answer";
  EXPECT_FALSE(*outcome) << (*outcome)->message;
  const json::Json stored = service->snapshot()["backCases"];
  EXPECT_NE(stored.dump().find("\"audioBytes\":4000000"), std::string::npos) << stored.dump().substr(0, 400);
}

}  // namespace
}  // namespace tavik
