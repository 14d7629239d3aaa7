// Every request the app makes meets an answer without bounds from the stand-in, in process and in virtual
// time: a body without end, one whose head announces 1 GB, and one that trickles a byte a second (never idle
// for its time-out) for as long as the request would wait. Each ends at its endpoint's bound or deadline,
// whatever carried it, and its caller is told so (the completion's error, or the log line and journal event
// of a request that has none), never with a result; and nothing of the answer past the bound is kept.
#include <gtest/gtest.h>

#include <functional>

#include "app/update_checker.h"
#include "app/update_fixture.h"
#include "app/update_installer.h"
#include "cloud/cloud_client.h"
#include "core/back_case_request.h"
#include "core/data_store.h"
#include "platform/net/service_limits.h"
#include "standin/service.h"
#include "support/sim_mac.h"

namespace tavik {
namespace {

namespace URLError = platform::URLError;
using platform::Error;
using Unbounded = standin::Fault::Unbounded;

constexpr const char* kBase = "https://api.tavik.invalid";

// One place the app makes a request: its path, how to make it, and when its trickle ends (its overall
// deadline; the Quick Ask stream's session ends it sooner, the chunk its own hard deadline).
struct Endpoint {
  const char* name;
  const char* path;
  double trickleEndsAt;
};

const Endpoint kEndpoints[] = {
    {"emailLogin", cloud_path::emailLogin, 2 * kAccountRequestTimeout},
    {"emailRegister", cloud_path::emailRegister, 2 * kAccountRequestTimeout},
    {"emailCode", cloud_path::emailCode, 2 * kAccountRequestTimeout},
    {"fetchTerms", cloud_path::terms, 2 * kAccountRequestTimeout},
    {"fetchHistory", cloud_path::historyItems, 2 * kAccountRequestTimeout},
    {"uploadTerm", cloud_path::terms, 2 * kAccountRequestTimeout},
    {"uploadHistory", cloud_path::historyItems, 2 * kAccountRequestTimeout},
    {"uploadLearningItem", cloud_path::learningItems, 2 * kAccountRequestTimeout},
    {"backCase", cloud_path::backCases, 2 * kAccountRequestTimeout},
    {"textProcess", cloud_path::textProcess, 2 * 60},
    {"textStream", cloud_path::textStream, 30 + 8},
    {"voiceChunk", cloud_path::voiceChunk, 5},
    {"versionManifest", "/version.json", 2 * 60},
    {"updateDownload", "/downloads/Tavik-2.0.0.dmg", TavikUpdateInstaller::kDownloadDeadline},
};

struct Case {
  const Endpoint* endpoint;
  Unbounded answer;
  friend void PrintTo(const Case& c, std::ostream* out) {
    static const char* answers[] = {"none", "endless", "trickle", "oversize"};
    *out << c.endpoint->name << "_" << answers[static_cast<int>(c.answer)];
  }
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Endpoint& endpoint : kEndpoints)
    for (Unbounded answer : {Unbounded::endless, Unbounded::oversize, Unbounded::trickle})
      all.push_back({&endpoint, answer});
  return all;
}

class AnswerBoundsTest : public testing::SimMacTest, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    mac.network().install(service);
    client = TavikCloudClient::make(*platform::URL::parse(kBase));
    json::Json account = service->createAccount("bounds@tavik.invalid", "secret1");
    session.token = account.value("token", "");
    session.userID = account.value("id", "");
    session.email = "bounds@tavik.invalid";
  }

  // Makes the request of `endpoint`; `told` runs with what its caller was handed, when it has a completion.
  void request(const Endpoint& endpoint, std::function<void(std::optional<Error>)> told) {
    const std::string name = endpoint.name;
    auto result = [told](const auto& outcome) {
      told(outcome ? std::nullopt : std::optional<Error>(outcome.error()));
    };
    if (name == "emailLogin" || name == "emailRegister") {
      client->authenticateWithEmail(endpoint.path, "bounds@tavik.invalid", "secret1", std::nullopt, result);
    } else if (name == "emailCode") {
      client->requestEmailCode("bounds@tavik.invalid", result);
    } else if (name == "fetchTerms") {
      client->fetchDictionaryTerms(session, result);
    } else if (name == "fetchHistory") {
      client->fetchHistory(session, kCloudHistoryFetchLimit, result);
    } else if (name == "uploadTerm") {
      TavikDictionaryTerm term;
      term.term = "语音输入";
      client->uploadDictionaryTerm(term, session);
    } else if (name == "uploadHistory") {
      TavikHistoryEntry entry;
      entry.id = "h1";
      client->uploadHistoryEntry(entry, session);
    } else if (name == "uploadLearningItem") {
      TavikFeedbackEntry entry;
      entry.id = "l1";
      client->uploadLearningItem(entry, session);
    } else if (name == "backCase") {
      TavikBackCaseRequest report;
      report.id = "bc1";
      report.historyID = "h1";
      client->submitBackCase(report, session, result);
    } else if (name == "textProcess") {
      TextTaskRequest text;
      text.task = "dictation";
      text.rawTranscript = "今天下午三点开会";
      client->processText(text, session, 60, result);
    } else if (name == "textStream") {
      TextTaskRequest text;
      text.task = "quick_ask";
      text.rawTranscript = "今天天气怎么样";
      client->streamText(text, session, nullptr, result, 30);
    } else if (name == "voiceChunk") {
      ChunkedASRRequest chunk;
      chunk.audioBase64 = "AAAA";
      chunk.sampleRate = 16000;
      client->recognizeChunk(*client->endpointURL(cloud_path::voiceChunk), session.token, chunk, result);
    } else if (name == "versionManifest") {
      checker()->fetchVersionManifest([](TavikVersionManifest) {});
    } else if (name == "updateDownload") {
      TavikVersionManifest manifest;
      manifest.latestVersion = "2.0.0";
      manifest.downloadUrl = std::string(kBase) + endpoint.path;
      installer()->install(manifest);
    }
  }

  std::shared_ptr<TavikUpdateInstaller> installer() {
    if (!installer_) installer_ = TavikUpdateInstaller::make(updateConfiguration());
    return installer_;
  }
  std::shared_ptr<TavikUpdateChecker> checker() {
    if (!checker_) checker_ = TavikUpdateChecker::make(updateConfiguration(), installer());
    return checker_;
  }
  static UpdateConfiguration updateConfiguration() {
    UpdateConfiguration configuration;
    configuration.hosts = UpdateHosts{*platform::URL::parse(kBase), *platform::URL::parse(kBase)};
    configuration.currentVersion = [] { return std::string("1.0.0"); };
    return configuration;
  }

  std::shared_ptr<standin::Service> service = *standin::Service::create({});
  std::shared_ptr<TavikCloudClient> client;
  TavikAccountSession session;
  std::shared_ptr<TavikUpdateInstaller> installer_;
  std::shared_ptr<TavikUpdateChecker> checker_;
};

TEST_P(AnswerBoundsTest, TheRequestEndsAtItsBoundOrDeadlineAndItsCallerIsTold) {
  const Case c = GetParam();
  const Endpoint& endpoint = *c.endpoint;
  standin::Fault fault;
  fault.path = endpoint.path;
  fault.unbounded = c.answer;
  fault.trickleSeconds = 1;
  fault.times = 0;
  service->addFault(fault);
  mac.network().clearExchanges();

  std::optional<std::optional<Error>> told;
  double toldAt = -1;
  request(endpoint, [&](std::optional<Error> error) {
    told = error;
    toldAt = sim::elapsed();
  });
  // Far past every deadline but the download's, which runs to its own.
  sim::runFor(c.answer == Unbounded::trickle ? endpoint.trickleEndsAt + 30 : 200);

  const std::vector<sim::NetworkExchange> exchanges = mac.network().exchanges(endpoint.path);
  ASSERT_EQ(exchanges.size(), 1u) << "one request, made once";
  const sim::NetworkExchange& exchange = exchanges[0];
  ASSERT_GE(exchange.endTime, 0) << "the request never ended";
  ASSERT_TRUE(exchange.error) << "an unbounded answer never ends well";
  const std::string name = endpoint.name;
  const bool chunk = name == "voiceChunk";
  std::optional<int> expected;
  if (c.answer == Unbounded::trickle) {
    EXPECT_DOUBLE_EQ(exchange.endTime, endpoint.trickleEndsAt);
    // The chunk's own hard deadline cancels its task, and tells its caller of the time-out.
    EXPECT_EQ(exchange.error->code, chunk ? URLError::cancelled : URLError::timedOut);
    expected = URLError::timedOut;
  } else {
    EXPECT_EQ(exchange.error->code, URLError::dataLengthExceedsMaximum) << exchange.error->message;
    EXPECT_TRUE(exchange.error->message.starts_with("服务的回答超过了")) << exchange.error->message;
    if (c.answer == Unbounded::oversize) {
      EXPECT_EQ(exchange.endTime, 0) << "refused on its head";
    }
    expected = URLError::dataLengthExceedsMaximum;
  }

  if (name.starts_with("upload")) {
    EXPECT_FALSE(told);
  } else if (name == "versionManifest") {
    const json::Json failed = testing::lastEventValues("auto_update_check_failed");
    EXPECT_EQ(failed.value("message", ""), exchange.error->message);
  } else if (name == "updateDownload") {
    const json::Json failed = testing::lastEventValues("update_install_failed");
    EXPECT_EQ(failed.value("message", ""), "下载更新失败：" + exchange.error->message);
    EXPECT_FALSE(installer()->isInstalling()) << "a later manifest may try again";
  } else {
    ASSERT_TRUE(told) << "the caller was never told";
    ASSERT_TRUE(*told) << "an unbounded answer is never a result";
    EXPECT_EQ((*told)->code, *expected) << (*told)->message;
    if (!chunk) {
      EXPECT_EQ((*told)->message, exchange.error->message);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryEndpointEveryAnswer, AnswerBoundsTest, ::testing::ValuesIn(cases()));

}  // namespace
}  // namespace tavik
