// The launch never holds the main thread on the data store's queue. On the real platform every read there
// runs behind the one before it, and at launch the first is the dashboard's figures, read far back in the
// history file: a main thread that syncs onto the queue then waits for all of it. So, for a signed-in account
// with a long history, a dictionary and one more term on the service, the launch (the dashboard shown, the
// start-up refresh merging the service's term) and then the dashboard's refresh and every section make no
// sync from the main thread onto that queue, and still show what the files and the service hold.
#include "app_world.h"

#include <QApplication>

#include "core/data_store.h"
#include "core/record_json.h"
#include "dashboard/dictionary_term_button.h"
#include "platform/files.h"
#include "platform/net/service_handler.h"

namespace tavik {
namespace {

class LaunchStoreWaitsTest : public testing::AppWorld {
 protected:
  // Writes the account's files as an earlier run left them, and one term only the service holds.
  void keepProfile(shell::AssembledApp& assembled) {
    const TavikAccountSession session = assembled.root.sessions->currentSession().value();
    std::string history;
    for (int i = 0; i < 3000; ++i) {
      TavikHistoryEntry entry;
      entry.id = "kept-" + std::to_string(i);
      entry.createdAtMs = platform::Clock::nowMs() - (3000 - i) * 60'000LL;
      entry.finalText = "明天上午十点和产品组过一下发布计划。";
      entry.rawText = entry.finalText;
      entry.status = "pasted";
      history += encodeRecord(entry).value() + "\n";
    }
    const platform::Path historyFile = TavikDataStore::profileFile(session.userID, kHistoryFileName);
    TavikDataStore::createParentDirectory(historyFile);
    ASSERT_TRUE(platform::files::atomicReplace(historyFile, history).hasValue());
    TavikDataStore::DictionaryFile dictionary;
    for (const char* term : {"Grafana", "飞书文档", "灰度发布"})
      dictionary.terms.push_back({term, "manual", std::nullopt, 1, 1767225600000, 1767225600000});
    ASSERT_TRUE(
        platform::files::atomicReplace(TavikDataStore::profileFile(session.userID, kDictionaryFileName),
                                       dictionary.encode().value())
            .hasValue());
    platform::ServiceRequest upload;
    upload.method = "POST";
    upload.url = *platform::URL::parse(std::string(testing::kWorldServiceHost) + "/api/v1/account/terms");
    upload.body = json::encode(
        TavikDictionaryTerm{"Tavik 看板", "manual", std::nullopt, 1, 1767225600000, 1767225600000}.toJSON());
    upload.headers.set("Content-Type", "application/json; charset=utf-8");
    upload.headers.set("Authorization", "Bearer " + session.token);
    ASSERT_EQ(service->handle(upload).statusCode, 200);
    syncsBeforeLaunch = assembled.root.data->queue().mainThreadSyncCount();
  }
  size_t termButtons() {
    return app->delegate->dashboard().dictionaryGrid->findChildren<TavikDictionaryTermButton*>().size();
  }

  uint64_t syncsBeforeLaunch = 0;
};

TEST_F(LaunchStoreWaitsTest, NeitherTheLaunchNorTheDashboardWaitsOnTheStore) {
  shell::AppAssemblyOptions options;
  options.extend = [this](AppDelegateEnvironment&, shell::AssembledApp& assembled) {
    keepProfile(assembled);
  };
  start("editor.json", std::move(options));
  const platform::DispatchQueue& queue = app->root.data->queue();
  EXPECT_EQ(queue.mainThreadSyncCount(), syncsBeforeLaunch) << "the launch waited on the store's queue";
  sim::runFor(1.0);
  QApplication::processEvents();
  TavikDashboardWindowController& dashboard = app->delegate->dashboard();
  ASSERT_TRUE(dashboard.window().isVisible());
  EXPECT_EQ(queue.mainThreadSyncCount(), syncsBeforeLaunch) << "the start-up refresh waited on the store";

  dashboard.refresh();
  for (TavikDashboardSection section : TavikDashboardSection::allCases()) dashboard.selectSection(section);
  EXPECT_EQ(queue.mainThreadSyncCount(), syncsBeforeLaunch) << "the dashboard waited on the store";
  sim::runFor(0.5);
  QApplication::processEvents();
  EXPECT_EQ(termButtons(), 4u) << "the kept terms and the one merged from the service";
  EXPECT_EQ(dashboard.metricLabels[3]->text().toStdString(), "4");
}

}  // namespace
}  // namespace tavik
