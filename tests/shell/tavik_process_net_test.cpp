// build/tavik as a person runs it, in real processes (offscreen, each run ended by a scenario's "quit"
// event) against a tavik-standin on loopback: the command line, a home kept between runs, the instance that
// already runs on a home (also the assembled app of this process, listening as main does, taking a URL
// another process hands it), and a scenario's events reaching the running app.
#include "shell/app_world.h"

#include <sys/stat.h>

#include <atomic>
#include <csignal>

#include "app/browser_sign_in.h"
#include "base/hash.h"
#include "base/text.h"
#include "core/account_session_store.h"
#include "core/data_store.h"
#include "shell/app_deliveries.h"
#include "shell/tavik_process.h"
#include "support/local_socket.h"
#include "support/other_user.h"

namespace tavik {
namespace {

using json::Json;
using testing::kDuplicate;
using testing::kRunLimit;
using testing::standin;
using testing::standinControl;
using testing::TavikProcessTest;
namespace fs = std::filesystem;

TEST_F(TavikProcessTest, ThePlatformsProcessSerialNumberIsLoggedAndTheAppStarts) {
  auto result = run({scenario("quit.json", {{"events", {{{"at", 0.3}, {"do", "quit"}}}}}).string(),
                     "-psn_0_4242", "--home", home.string(), "--no-desktop-window"});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_NE(result.standardError.find("ignoring the platform's argument -psn_0_4242"), std::string::npos)
      << result.standardError;
  EXPECT_EQ(count("app_launched"), 1u);
}

TEST_F(TavikProcessTest, TheProbeReadsTheScenariosFrontApplicationAndLeavesAtItsTimeOut) {
  auto editor = run({"--probe-context", scenario("front.json", Json::object()).string()});
  EXPECT_EQ(editor.exitStatus, 2);
  auto summary = json::parse(editor.standardOutput);
  ASSERT_TRUE(summary) << editor.standardOutput;
  EXPECT_EQ(json::getString(*summary, "bundleIdentifier"), "com.apple.TextEdit");
  EXPECT_EQ(json::getString(*summary, "source"), "accessibility");

  // The browser's page script never answers: the summary comes at the 3.5 s time-out, and the process ends
  // then instead of waiting for the stuck collection.
  const auto started = std::chrono::steady_clock::now();
  auto stuck = run({"--probe-context", testing::testDataPath("scenarios/stuck_browser.json").string()});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_EQ(stuck.exitStatus, 2);
  auto timedOut = json::parse(stuck.standardOutput);
  ASSERT_TRUE(timedOut) << stuck.standardOutput;
  EXPECT_EQ(json::getBool(*timedOut, "timedOut"), true);
  EXPECT_LT(seconds, 20) << "the stuck collection held the exit";
}

TEST_F(TavikProcessTest, ASecondStartOnTheSameHomeEndsItselfAndLeavesTheRunningOneAlone) {
  auto first = platform::Process::spawn(
      tavik(withStandin({scenario("long.json", {{"events", {{{"at", 30}, {"do", "quit"}}}}}).string()})));
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitForInstance(home, (*first)->pid()));
  ASSERT_TRUE(waitForLaunch(home));

  // Pointed at another service, it once wrote that into the running instance's settings before it ended.
  auto second = run({scenario("second.json", Json::object()).string(), "--service-host", "http://127.0.0.1:9",
                     "--home", home.string(), "--no-desktop-window"});
  EXPECT_EQ(second.exitStatus, 0) << second.standardError;
  EXPECT_NE(second.standardError.find(kDuplicate), std::string::npos) << second.standardError;
  EXPECT_EQ(count("app_launched"), 1u) << "the duplicate never launched";
  EXPECT_EQ(serviceHostOf(home), standin().url);
  EXPECT_TRUE((*first)->isRunning()) << "the running instance is untouched";
  (*first)->kill();
}

TEST_F(TavikProcessTest, AClientSendingAByteASecondHoldsUpNoSecondStart) {
  auto first = platform::Process::spawn(
      tavik(withStandin({scenario("long.json", {{"events", {{{"at", 30}, {"do", "quit"}}}}}).string()})));
  ASSERT_TRUE(first);
  ASSERT_TRUE(waitForInstance(home, (*first)->pid()));
  // A client of the first instance that sends one byte a second, for 15 s at most.
  struct Trickle {
    int fd;
    std::atomic<bool> done = false;
    std::thread thread{[this] {
      for (int tenths = 0; !done && tenths < 150; ++tenths) {
        if (tenths % 10 == 0) (void)!::send(fd, "i", 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }};
    ~Trickle() {
      done = true;
      thread.join();
      ::close(fd);
    }
  } slow{testing::connectLocal(socketOf(home).string())};
  ASSERT_GE(slow.fd, 0);

  // The second start finds the first and ends; the first still answers on its socket afterwards.
  auto second =
      run(withStandin({scenario("second.json", {{"events", {{{"at", 4}, {"do", "quit"}}}}}).string()}));
  EXPECT_EQ(second.exitStatus, 0) << second.standardError;
  EXPECT_NE(second.standardError.find(kDuplicate), std::string::npos) << second.standardError;
  EXPECT_TRUE((*first)->isRunning());
  auto identity = identify(home);
  ASSERT_TRUE(identity) << identity.error().message;
  EXPECT_EQ(identity->pid, (*first)->pid());
  (*first)->kill();
}

TEST_F(TavikProcessTest, OfStartsRacingOnASocketAKilledInstanceLeftExactlyOneStays) {
  // Each round starts three at a time on each of four homes, every one of which has a socket its killed
  // instance left behind: all but one end themselves, and that one is killed in turn for the next round.
  constexpr int kHomes = 4;
  constexpr size_t kStarts = 3;
  constexpr int kRounds = 5;
  const auto endless = scenario("endless.json", Json::object()).string();
  std::vector<platform::Path> homes;
  for (int h = 0; h < kHomes; ++h) {
    homes.push_back(folder() / ("home-" + std::to_string(h)));
    ASSERT_TRUE(platform::files::createDirectories(socketOf(homes.back()).parent_path()));
    ASSERT_TRUE(testing::leaveStaleSocket(socketOf(homes.back()).string()));
  }
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::vector<std::unique_ptr<platform::Process>>> starts(homes.size());
    for (size_t h = 0; h < homes.size(); ++h)
      for (size_t i = 0; i < kStarts; ++i) {
        auto start =
            platform::Process::spawn(tavik({endless, "--home", homes[h].string(), "--no-desktop-window"}));
        ASSERT_TRUE(start);
        starts[h].push_back(std::move(*start));
      }
    // The duplicates end once the one that stays answers, and that one has launched: twelve starts at once
    // on a loaded machine take a few seconds; a minute means they hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto running = [&](size_t h) {
      return std::count_if(starts[h].begin(), starts[h].end(),
                           [](auto& start) { return start->isRunning(); });
    };
    for (size_t h = 0; h < homes.size(); ++h)
      while ((running(h) > 1 || count("app_launched", homes[h]) < static_cast<size_t>(round + 1)) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (size_t h = 0; h < homes.size(); ++h) {
      const auto stayed = running(h);
      std::string errors;
      size_t duplicates = 0;
      for (auto& start : starts[h]) {
        start->kill(SIGKILL);
        const std::string error = start->wait(kRunLimit).value_or(platform::ProcessResult{}).standardError;
        duplicates += error.find(kDuplicate) != std::string::npos;
        errors += error;
      }
      EXPECT_EQ(stayed, 1) << homes[h] << " round " << round << "\n" << errors;
      EXPECT_EQ(duplicates, kStarts - 1) << homes[h] << " round " << round << "\n" << errors;
    }
  }
  for (const platform::Path& on : homes) {
    EXPECT_EQ(count("app_launched", on), static_cast<size_t>(kRounds)) << on << ": only the one that stayed";
    EXPECT_EQ(count("app_duplicate_instance_terminating", on), 0u) << on;
  }
}

TEST_F(TavikProcessTest, AStartWaitsForTheElectedInstanceToListenInsteadOfTakingItsPlace) {
  // The moment of the race: another start has won the home (this process holds its lock) but does not
  // listen yet, and the socket a killed instance left is still there.
  ASSERT_TRUE(platform::files::createDirectories(socketOf(home).parent_path()));
  ASSERT_TRUE(testing::leaveStaleSocket(socketOf(home).string()));
  const platform::Path previous = platform::homeDirectory();
  platform::setHomeDirectory(home);
  auto lock = platform::InstanceLock::acquire();
  platform::setHomeDirectory(previous);
  ASSERT_TRUE(lock) << lock.error().message;
  auto start = platform::Process::spawn(
      tavik({scenario("late.json", {{"events", {{{"at", 5}, {"do", "quit"}}}}}).string(), "--home",
             home.string(), "--no-desktop-window"}));
  ASSERT_TRUE(start);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  platform::setHomeDirectory(home);
  auto listener = platform::InstanceListener::listen(**lock, {4242, 1}, [](std::string) {});
  platform::setHomeDirectory(previous);
  ASSERT_TRUE(listener) << listener.error().message;
  auto result = (*start)->wait(kRunLimit);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exitStatus, 0) << result->standardError;
  EXPECT_NE(result->standardError.find(kDuplicate), std::string::npos) << result->standardError;
  EXPECT_EQ(count("app_launched"), 0u) << "it took the home over";
}

// A home whose path is too long for a socket's address meets in a folder of this user's alone. The other
// user is a child process of this one (root) that becomes uid 65534.
TEST_F(TavikProcessTest, ALongHomesSocketIsNeverWhereAnotherUserCouldListenFirst) {
  if (!testing::OtherUser::available()) GTEST_SKIP() << "needs root to act as another user";
  // A temporary folder every user may write to, as /tmp is.
  const platform::Path shared = folder() / "tmp";
  ASSERT_TRUE(platform::files::createDirectories(shared));
  ASSERT_EQ(::chmod(folder().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  environment = {{"TMPDIR", shared.string()}, {"XDG_RUNTIME_DIR", ""}};
  home = folder() / "a-home-kept-in-a-folder-whose-path-is-too-long-for-the-address-of-a-socket";
  const auto quit = scenario("quit.json", {{"events", {{{"at", 1.0}, {"do", "quit"}}}}}).string();

  // Listening first under the name in the shared folder made from the home's path (the name the app gives
  // the socket of such a home), the other user would take every start there for a running instance and be
  // handed the sign-in callback, token and all.
  ASSERT_TRUE(platform::files::createDirectories(home));
  char name[64];
  std::snprintf(name, sizeof name, "tavik-instance-%016llx.sock",
                static_cast<unsigned long long>(fnv1a64(fs::canonical(home).string())));
  testing::OtherUser listener;
  ASSERT_TRUE(listener.listen((shared / name).string()));
  auto signIn = run({quit, "--home", home.string(), "--no-desktop-window", "--open-url",
                     "tavik://auth?token=secret-token&state=s"});
  EXPECT_EQ(signIn.exitStatus, 0) << signIn.standardError;
  EXPECT_EQ(listener.received(), "");
  EXPECT_EQ(count("app_launched"), 1u) << "a plain start on the home ran, it did not end as a duplicate";
  EXPECT_EQ(count("app_duplicate_instance_terminating"), 0u);

  // The other user made this user's folder there first: it is refused, and the instance runs unreachable.
  const platform::Path squatted = shared / ("tavik-" + std::to_string(::geteuid()));
  fs::remove_all(squatted);
  ASSERT_EQ(::mkdir(squatted.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(squatted.c_str(), 0777), 0);
  ASSERT_EQ(::chown(squatted.c_str(), testing::OtherUser::kUid, testing::OtherUser::kUid), 0);
  auto refused = run({quit, "--home", home.string(), "--no-desktop-window"});
  EXPECT_EQ(refused.exitStatus, 0) << refused.standardError;
  EXPECT_NE(
      refused.standardError.find(squatted.string() + " is not a private folder of this user: owned by uid " +
                                 std::to_string(testing::OtherUser::kUid)),
      std::string::npos)
      << refused.standardError;
  EXPECT_TRUE(fs::is_empty(squatted)) << "nothing of this user's in it";
  EXPECT_EQ(count("app_launched"), 2u);
}

TEST_F(TavikProcessTest, AnOptionRightAfterOneThatTakesAValueIsRefused) {
  // Old starts took "--fresh-home" for the home's folder and ran; the scenario ends such a run at once.
  const auto quit = scenario("quit.json", {{"events", {{{"at", 0.3}, {"do", "quit"}}}}}).string();
  for (const char* option : {"--home", "--open-url", "--service-host", "--standin-control"})
    for (const char* next : {"--fresh-home", "--no-desktop-window"}) {
      platform::Process::Options options = tavik({quit, option, next, "--no-desktop-window"});
      options.workingDirectory = folder();
      auto result = platform::Process::run(options);
      ASSERT_TRUE(result);
      EXPECT_EQ(result->exitStatus, 64) << option << " " << next;
      EXPECT_NE(result->standardError.find(std::string(option) + " needs a value, not the option " + next),
                std::string::npos)
          << result->standardError;
      EXPECT_NE(result->standardError.find("usage: tavik"), std::string::npos);
      EXPECT_FALSE(platform::files::exists(folder() / next)) << "a home named after the option";
    }
}

TEST_F(TavikProcessTest, HistorySettingsAndTheSignInSurviveARestartOnTheSameHome) {
  // Each run dictates one turn: Fn starts it, Fn stops it 1.5 s later, the stand-in recognises it; the run
  // ends once its turn is in the history. Each run's scenario also brings a setting; only a new home takes it.
  auto turn = [&](const std::string& name, const std::string& text) {
    return scenario(name, {{"transcripts", {text}},
                           {"defaults", {{"tavik.test.name", name}}},
                           {"timeline", {{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}}},
                           {"events", {{{"at", 60}, {"do", "quit"}}}}});
  };
  const auto recorded = [&](const std::string& text) {
    return [this, text] {
      const auto texts = history();
      return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
  };
  auto first = runUntil(withStandin({turn("first.json", "第一次的话").string()}), recorded("第一次的话"));
  ASSERT_FALSE(HasFailure()) << first.standardError;
  ASSERT_EQ(history(), std::vector<std::string>{"第一次的话"});
  // The home the shell made, holding every dictated word, is its user's alone.
  EXPECT_EQ(platform::files::permissions(home).valueOr(0), 0700u);
  EXPECT_EQ(first.standardError.find("open to other users"), std::string::npos) << first.standardError;

  // The second run finds the account signed in without setting it up again, and adds to the same history.
  // Opened to others meanwhile, the home is left as it is and said to be open.
  ASSERT_TRUE(platform::files::setPermissions(home, 0755));
  const auto logged = plainLogSize();
  auto second = runUntil(withStandin({turn("second.json", "第二次的话").string()}), recorded("第二次的话"));
  ASSERT_FALSE(HasFailure()) << second.standardError;
  EXPECT_NE(plainLogSince(logged).find("is open to other users (mode 0755)"), std::string::npos);
  EXPECT_EQ(history(), (std::vector<std::string>{"第一次的话", "第二次的话"}));
  EXPECT_EQ(count("app_launched"), 2u);
  EXPECT_EQ(count("launch_requires_login"), 0u);
  auto settings = json::parse(
      platform::files::readAll(home / "Library" / "Preferences" / "com.dorvanthel.app.json").valueOr(""));
  ASSERT_TRUE(settings);
  EXPECT_EQ(json::getString(*settings, "tavik.test.name"), "first.json");
}

TEST_F(TavikProcessTest, EveryTurnIsRecognisedWithAThousandTermsInTheKeptHome) {
  // A first run makes the account's profile; its dictionary then holds 1,000 terms (the newest first, as
  // learning leaves them), whose hot words alone would make the relay's opening head several times what the
  // stand-in's server takes. Every turn of the next run, and its keep-warm relays, are still recognised.
  // Then 10,000 terms of characters that encode to 12 bytes each (a ZWJ sequence, CJK beyond the basic
  // plane): far fewer hot words fit.
  struct Case {
    const char* name;
    size_t terms;
    std::string (*term)(size_t);
  };
  const Case cases[] = {
      {"1000 short", 1000, [](size_t i) { return "很长的专业术语" + std::to_string(i); }},
      {"10000 in 4-byte characters", 10000,
       [](size_t i) {
         std::string term = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb";  // a ZWJ sequence
         for (int k = 0; k < 12; ++k) term += "\xf0\xa0\x80\x80";
         return term + std::to_string(i);
       }},
  };
  auto turns = [&](const std::string& name, const std::vector<std::string>& texts) {
    Json timeline = Json::array();
    for (size_t i = 0; i < texts.size(); ++i) {
      timeline.push_back({{"at", 1.0 + 4.0 * static_cast<double>(i)}, {"tap", "Fn"}});
      timeline.push_back({{"at", 2.5 + 4.0 * static_cast<double>(i)}, {"tap", "Fn"}});
    }
    // The run ends once its last turn is in the history (`runUntil`): a quit at a fixed time came before the
    // turn on a machine slow enough.
    return scenario(
        name, {{"transcripts", texts}, {"timeline", timeline}, {"events", {{{"at", 600}, {"do", "quit"}}}}});
  };
  // The runs on a home so far finished `n` turns (the history alone cannot tell: a sign-in brings the shared
  // account's earlier records).
  const auto finished = [&](size_t n) {
    return [this, n] {
      const auto names = events();
      return static_cast<size_t>(std::count(names.begin(), names.end(), "turn_finished")) >= n;
    };
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stand-in is shared: the account's history may hold earlier tests' records, which a sign-in brings.
    auto first = runUntil(withStandin({turns("first.json", {"第一次的话"}).string()}), finished(1));
    ASSERT_FALSE(HasFailure()) << first.standardError;
    std::vector<std::string> expected = history();
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(expected.back(), "第一次的话");
    platform::Path profile;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(home, error)) {
      if (entry.path().filename() == "history.jsonl") profile = entry.path().parent_path();
    }
    ASSERT_FALSE(profile.empty());
    TavikDataStore::DictionaryFile dictionary;
    for (size_t i = 0; i < c.terms; ++i) {
      dictionary.terms.push_back(
          {c.term(i), "manual", std::nullopt, 1, 1767225600000, 1767225600000 + static_cast<int64_t>(i)});
    }
    ASSERT_TRUE(platform::files::atomicReplace(profile / kDictionaryFileName, dictionary.encode().value())
                    .hasValue());

    const auto logged = plainLogSize();
    auto second =
        runUntil(withStandin({turns("second.json", {"第二次的话", "第三次的话"}).string()}), finished(3));
    ASSERT_FALSE(HasFailure()) << second.standardError;
    expected.insert(expected.end(), {"第二次的话", "第三次的话"});
    EXPECT_EQ(history(), expected) << plainLogSince(logged);
    const std::string log = plainLogSince(logged);
    EXPECT_NE(log.find("asr relay opening fitted to 8192 bytes"), std::string::npos) << log;
    // The shared stand-in may refuse a keep-warm for its rate (429) while other tests run: only a refusal for
    // the head's size, or one the client made for it, is this test's failure.
    EXPECT_EQ(log.find("refused-431"), std::string::npos) << log;
    EXPECT_EQ(log.find("请求头有"), std::string::npos) << log;
    // The start-up refresh merges the account's terms into the large file (a save) while the launch and the
    // turns go on: the main thread never waited behind it.
    EXPECT_EQ(log.find("dictionary save held the main thread"), std::string::npos) << log;
    fs::remove_all(home, error);
  }
}

// A service that fails a turn, as a scenario's changes, and the failure's label it is recorded with.
struct FailingService {
  const char* name;
  Json changes;
  const char* label;
};

// The stand-in as its own process, as scripts/run starts it, refusing the relay's upgrade (503; 429 with a
// message in its body) or never answering it (its own process, so the fault meets no other test): the turn
// is told and recorded as a failed recognition over real sockets, its recording kept, never as a turn in
// which nothing was said.
TEST_F(TavikProcessTest, ARelayTheServiceRefusesIsRecordedAsAFailedRecognitionWithItsRecording) {
  const auto refusing = [](Json fault) {
    fault["path"] = "/api/v1/voice/live";
    fault["times"] = 0;
    return Json{{"transcripts", {"没有被听到的话"}},
                {"faults", {fault}},
                {"events", {{{"at", 9.0}, {"do", "quit"}}}}};
  };
  const FailingService refusals[] = {
      {"refused-503", refusing({{"status", 503}, {"message", "服务繁忙"}}), "refused-503"},
      {"refused-429", refusing({{"status", 429}, {"message", "请求过多"}}), "refused-429"},
      {"refused-noAnswer", refusing({{"delayMs", 120000}}), "ready-timed-out"},
  };
  for (const FailingService& refusal : refusals)
    expectAFailedRecognition(refusal.name, refusal.changes, refusal.label);
}

// The service takes the audio and never answers, on both routes, over real sockets: the relay says "ready"
// and never answers the finish (told after its 18 s hard time-out), every chunk upload is refused (503). Each
// is told and recorded as a failed recognition with its recording, never as a turn in which nothing was said.
TEST_F(TavikProcessTest, ARecognitionThatNeverAnswersOrIsRefusedChunkByChunkIsRecordedAsAFailedRecognition) {
  const FailingService routes[] = {
      {"relayFinishNeverAnswered",
       {{"transcripts",
         {{{"text", "没有回答的话"}, {"charactersPerSecond", 0.001}, {"finalDelayMs", 3600000}}}},
        {"events", {{{"at", 26.0}, {"do", "quit"}}}}},
       "answer-timed-out"},
      {"chunkedRefused",
       {{"transcripts", {"没有被听到的话"}},
        {"faults",
         {{{"path", "/api/v1/voice/chunk"}, {"status", 503}, {"message", "服务繁忙"}, {"times", 0}}}},
        {"account", {{"email", "zqv-writer@tavik.invalid"}}},
        {"defaults", {{"tavik.asr.pipeline.mode", "chunked_nonstream"}}},
        {"events", {{{"at", 9.0}, {"do", "quit"}}}}},
       "refused-503"},
  };
  for (const FailingService& route : routes) expectAFailedRecognition(route.name, route.changes, route.label);
}

// The chunked recognition (the primary account's setting) over real sockets, against a stand-in process of
// its own, meeting the end of its session: the account signed in elsewhere as often as the service keeps
// tokens while the person speaks (the app's token is no longer known), or every chunk answered 401. The turn
// is recorded with its recording, "login-required", in the account's own profile (not the signed-out one),
// and the sign-in is asked for: signed out, the dashboard brought forward after the turn.
TEST_F(TavikProcessTest, AChunkedTurnRefusedForItsSessionIsRecordedWithItsRecordingAndAsksForTheSignIn) {
  constexpr const char* kEmail = "zqv-lapsed@tavik.invalid";
  struct Cause {
    const char* name;
    Json faults;
    bool revoked;
  };
  const Cause causes[] = {
      {"revoked", Json::array(), true},
      {"refused-401",
       {{{"path", "/api/v1/voice/chunk"}, {"status", 401}, {"message", "请先登录 Tavik。"}, {"times", 0}}},
       false},
  };
  for (const Cause& cause : causes) {
    SCOPED_TRACE(cause.name);
    const platform::Path on = home / cause.name;
    testing::Standin own = testing::startStandin();
    ASSERT_TRUE(own.process && !own.url.empty());
    const Json changes = {{"transcripts", {"登录过期时说的话"}},
                          {"faults", cause.faults},
                          {"account", {{"email", kEmail}}},
                          {"defaults", {{"tavik.asr.pipeline.mode", "chunked_nonstream"}}},
                          {"timeline", {{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}}},
                          {"events", {{{"at", 9.0}, {"do", "quit"}}}}};
    auto process = platform::Process::spawn(
        tavik({scenario(std::string(cause.name) + ".json", changes).string(), "--service-host", own.url,
               "--standin-control", own.token, "--home", on.string(), "--no-desktop-window"}));
    ASSERT_TRUE(process);
    if (cause.revoked) {
      ASSERT_TRUE(waitForEvent("recording_hud_show_requested", 1, on, std::chrono::milliseconds(5)));
      for (int i = 0; i < 20; ++i)
        ASSERT_EQ(testing::standinControl("POST", "/standin/accounts",
                                          Json{{"email", kEmail}, {"password", "elsewhere-1"}}, own),
                  200);
    }
    auto result = (*process)->wait(kRunLimit);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->exitStatus, 0) << result->standardError;

    // Signed out, the sign-in asked for where the person looks once the turn ended.
    const std::vector<std::string> names = events(on);
    const auto rejected = std::find(names.begin(), names.end(), "session_rejected_signed_out");
    ASSERT_NE(rejected, names.end());
    EXPECT_EQ(count("session_rejected_signed_out", on), 1u);
    EXPECT_NE(std::find(rejected, names.end(), "dashboard_show_done"), names.end());
    EXPECT_EQ(count("recognition_failed", on), 1u);
    EXPECT_EQ(count("empty_transcript", on), 0u);
    // One record, naming its recording, in the account's profile; the journal says why.
    const platform::Path local = on / "Library" / "Application Support" / "Tavik" / "history.jsonl";
    const std::vector<std::pair<Json, platform::Path>> records = linesUnder(on, "history.jsonl");
    std::vector<Json> turns;
    for (auto& [line, file] : linesUnder(on, "turns.jsonl")) turns.push_back(std::move(line));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].second, local);
    EXPECT_EQ(json::getString(records[0].first, "status"), "login-required");
    EXPECT_EQ(json::getString(records[0].first, "finalText"), "");
    const std::string audio = json::getString(records[0].first, "audioPath").value_or("");
    EXPECT_TRUE(!audio.empty() && platform::files::exists(platform::Path(audio))) << audio;
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(json::getString(records[0].first, "id"), json::getString(turns[0], "id"));
    EXPECT_EQ(json::getString(turns[0]["values"], "status"), "login-required");
    EXPECT_EQ(json::getString(turns[0]["values"], "recognitionFailure"), "refused-401");
    // Not uploaded without a session: owed to the account beside its history, on disk after the quit, for
    // its next sign-in to send.
    const std::vector<std::pair<Json, platform::Path>> owed = linesUnder(on, "history_uploads_owed.jsonl");
    ASSERT_EQ(owed.size(), 1u);
    EXPECT_EQ(owed[0].second.parent_path(), records[0].second.parent_path());
    EXPECT_EQ(json::getString(owed[0].first, "id"), json::getString(records[0].first, "id"));
    EXPECT_EQ(json::getString(owed[0].first, "status"), "login-required");
  }
}

TEST_F(TavikProcessTest, AMicrophoneUnpluggedMidRunReachesTheApp) {
  // Both microphones leave before the turn: the start finds none to record with.
  const Json unplug = {{"timeline", {{{"at", 1.5}, {"tap", "Fn"}}}},
                       {"events",
                        {{{"at", 0.8}, {"do", "unplug"}, {"uid", "usb-mic"}},
                         {{"at", 0.8}, {"do", "unplug"}, {"uid", "BuiltInMicrophoneDevice"}},
                         {{"at", 60}, {"do", "quit"}}}}};
  (void)runUntil(withStandin({scenario("unplug.json", unplug).string()}),
                 [&] { return count("microphone_preflight_blocked") > 0; });
  EXPECT_EQ(count("microphone_preflight_blocked"), 1u);
}

TEST_F(TavikProcessTest, AURLOpenedWithoutARunningInstanceReachesTheNewOne) {
  const auto logged = plainLogSize();
  auto result =
      run({scenario("url.json", {{"events", {{{"at", 1.0}, {"do", "quit"}}}}}).string(), "--home",
           home.string(), "--no-desktop-window", "--open-url", "tavik://auth?token=t&id=u&email=a@b.c"});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(count("app_launched"), 1u);
  // It reached the sign-in handler, which refuses a callback this process never asked for.
  EXPECT_NE(plainLogSince(logged).find("auth url ignored state=missing"), std::string::npos);
}

TEST_F(TavikProcessTest, AnEscapeRightAfterTheFnTapThatStartsATurnCancelsIt) {
  // Four turns, each started by an Fn tap and escaped 0, 10, 50 and 100 ms later: the scenario's keys go
  // through the app's own main loop, so the Fn tap is handled after the Escape was made whenever that loop
  // is late, as it is under load.
  Json timeline = Json::array();
  const double gaps[] = {0.0, 0.01, 0.05, 0.1};
  for (size_t i = 0; i < std::size(gaps); ++i) {
    const double at = 1.0 + 1.5 * static_cast<double>(i);
    timeline.push_back({{"at", at}, {"tap", "Fn"}});
    timeline.push_back({{"at", at + gaps[i]}, {"tap", "Escape"}});
  }
  // Ends once the last turn was cancelled (a quit at a fixed time came before it on a loaded machine).
  auto result = runUntil(
      withStandin(
          {scenario("escape.json", {{"timeline", timeline}, {"events", {{{"at", 60}, {"do", "quit"}}}}})
               .string()}),
      [&] { return count("recording_cancelled") + count("stop_requested") >= std::size(gaps); });
  ASSERT_FALSE(HasFailure()) << result.standardError;
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), std::size(gaps));
  EXPECT_EQ(count("recording_cancelled"), std::size(gaps)) << "a turn went on after its Escape";
  EXPECT_EQ(count("stop_requested"), 0u);
}

// Every way a person or the system ends the running app runs the quit path (the menu's Quit: the paste in
// flight finishes, then the termination gives the Fn setting back and ends what is left): a scenario's "quit"
// (the menu), the desktop's window closed, a logout's SIGTERM, the terminal's SIGHUP, a Ctrl-C's SIGINT. A
// signal's process ends by that signal once the quit ran, so whoever started it sees how it ended.
struct Ending {
  const char* name;
  int signal = 0;               // sent once the app took Fn; 0: the scenario's event ends it
  const char* event = nullptr;  // the scenario's event that ends it
  bool desktopWindow = false;
  friend void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }
};

class TavikEndingTest : public TavikProcessTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(TavikEndingTest, RunsTheQuitPathAndGivesTheFnSettingBack) {
  const Ending& ending = GetParam();
  Json events = Json::array();
  events.push_back({{"at", ending.event ? 3.0 : 60.0}, {"do", ending.event ? ending.event : "quit"}});
  std::vector<std::string> arguments = {scenario("end.json", {{"events", events}}).string(), "--home",
                                        home.string()};
  if (!ending.desktopWindow) arguments.push_back("--no-desktop-window");
  auto process = platform::Process::spawn(tavik(arguments));
  ASSERT_TRUE(process);
  ASSERT_TRUE(waitForEvent("fn_exclusive_acquired"));
  if (ending.signal) {
    EXPECT_EQ(fnUsageType(), 0) << "the app took Fn from the system";
    ASSERT_EQ(::kill((*process)->pid(), ending.signal), 0);
  }
  auto result = (*process)->wait(kRunLimit);
  ASSERT_TRUE(result) << "still runs";
  EXPECT_EQ(result->terminationSignal, ending.signal) << result->standardError;
  if (!ending.signal) {
    EXPECT_EQ(result->exitStatus, 0) << result->standardError;
  }
  EXPECT_EQ(fnUsageType(), std::nullopt) << "the system's Fn setting is handed back";
  EXPECT_EQ(count("fn_exclusive_restored"), 1u);
  EXPECT_EQ(count("app_terminate_signal"), ending.signal ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, TavikEndingTest,
                         ::testing::Values(Ending{"QuitEvent", 0, "quit"},
                                           Ending{"DesktopWindowClosed", 0, "close-desktop-window", true},
                                           Ending{"Sigterm", SIGTERM}, Ending{"Sighup", SIGHUP},
                                           Ending{"Sigint", SIGINT}, Ending{"Sigquit", SIGQUIT}),
                         [](const ::testing::TestParamInfo<Ending>& info) { return info.param.name; });

// Signals that follow the first while the quit runs, sent the moment a paste's Command-V went out (its
// restore follows 0.35 s later): the copies an ending sends (the terminal closed: two SIGHUPs; a logout or a
// supervisor's TERM then KILL: two SIGTERMs; both) never cut the paste, the clipboard's return, the turn's
// record or Fn's return, and a Ctrl-C pressed again ends the process by SIGINT once those are done. Ended by
// the second signal, the runs lost all four.
struct LaterSignals {
  const char* name;
  std::vector<int> sent;  // the first one starts the quit
  std::vector<int>
      endedBy;  // the signals the process may end by (the kernel delivers two pending in number order)
  friend void PrintTo(const LaterSignals& l, std::ostream* out) { *out << l.name; }
};

class LaterSignalsTest : public TavikProcessTest, public ::testing::WithParamInterface<LaterSignals> {};

TEST_P(LaterSignalsTest, NeverCutWhatKeepsTheUsersData) {
  const LaterSignals& l = GetParam();
  signalInThePasteWindow(std::string("退出时又来的信号 ") + l.name, l.sent, l.endedBy);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, LaterSignalsTest,
    ::testing::Values(LaterSignals{"TerminalClosed", {SIGHUP, SIGHUP}, {SIGHUP}},
                      LaterSignals{"Logout", {SIGTERM, SIGTERM}, {SIGTERM}},
                      LaterSignals{"LogoutClosingTheTerminal", {SIGTERM, SIGHUP, SIGHUP}, {SIGTERM, SIGHUP}},
                      LaterSignals{"CtrlCAgain", {SIGTERM, SIGINT}, {SIGINT}}),
    [](const ::testing::TestParamInfo<LaterSignals>& info) { return info.param.name; });

// A signal the app was started with ignored (`nohup`, the stand-in's start in scripts/run, a script's
// background job) stays ignored: here a SIGHUP and a SIGINT change nothing, and the SIGTERM after them runs
// the quit (had either been taken, the process would have ended by it).
TEST_F(TavikProcessTest, ASignalIgnoredAtItsStartStaysIgnored) {
  platform::Process::Options options =
      tavik({scenario("end.json", {{"events", {{{"at", 60}, {"do", "quit"}}}}}).string(), "--home",
             home.string(), "--no-desktop-window"});
  options.arguments.insert(options.arguments.begin(),
                           {"-c", "trap '' HUP INT; exec \"$0\" \"$@\"", options.executable.string()});
  options.executable = "/bin/sh";
  auto process = platform::Process::spawn(options);
  ASSERT_TRUE(process);
  ASSERT_TRUE(waitForEvent("fn_exclusive_acquired"));
  for (int signal : {SIGHUP, SIGINT, SIGTERM}) ASSERT_EQ(::kill((*process)->pid(), signal), 0);
  auto result = (*process)->wait(kRunLimit);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->terminationSignal, SIGTERM) << result->standardError;
  EXPECT_EQ(count("app_terminate_signal"), 1u);
  EXPECT_EQ(count("fn_exclusive_restored"), 1u);
}

// SIGKILL runs nothing: the Fn setting the app took stays taken until the next launch gives it back first.
TEST_F(TavikProcessTest, AKilledAppLeavesFnTakenAndTheNextLaunchGivesItBack) {
  auto process = runUntilFnTaken();
  ASSERT_TRUE(process);
  process->kill(SIGKILL);
  ASSERT_TRUE(process->wait(kRunLimit));
  EXPECT_EQ(fnUsageType(), 0) << "nothing ran";
  EXPECT_EQ(count("fn_exclusive_restored"), 0u);

  auto next = run({scenario("quit.json", {{"events", {{{"at", 1.0}, {"do", "quit"}}}}}).string(), "--home",
                   home.string(), "--no-desktop-window"});
  EXPECT_EQ(next.exitStatus, 0) << next.standardError;
  EXPECT_EQ(count("fn_exclusive_crash_restored"), 1u);
  EXPECT_EQ(fnUsageType(), std::nullopt);
}

// A logout while the dictated text is being pasted: the paste finishes (its Command-V, the turn's record),
// the user's clipboard comes back, then the app ends. The signal is sent from here the moment the journal
// shows the Command-V went out; the restore follows 0.35 s later, and a signal that came after it (a loaded
// machine) makes the run go again.
TEST_F(TavikProcessTest, ASignalDuringAPasteLetsItFinishRecordTheTurnAndGiveTheClipboardBack) {
  signalInThePasteWindow("信号来时的话", {SIGTERM}, {SIGTERM});
}

// A start waiting in the election for an instance that does not answer (here: stopped) holds nothing of the
// home: a Ctrl-C or a SIGTERM then ends it at once, by the signal, not after the 30 s wait.
TEST_F(TavikProcessTest, ASignalToAStartWaitingForTheElectionEndsItAtOnce) {
  auto running = runUntilFnTaken();
  ASSERT_TRUE(running);
  ASSERT_EQ(::kill(running->pid(), SIGSTOP), 0);
  ASSERT_TRUE(waitUntilStopped(running->pid()));
  auto waiting = platform::Process::spawn(
      tavik({scenario("dup.json", Json::object()).string(), "--home", home.string(), "--no-desktop-window"}));
  ASSERT_TRUE(waiting);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int sent = ::kill((*waiting)->pid(), SIGINT);
  auto result = (*waiting)->wait(20);  // the election would wait 30 s
  ASSERT_EQ(sent, 0) << (result ? result->standardError : std::string());
  ASSERT_EQ(::kill(running->pid(), SIGCONT), 0);
  ASSERT_TRUE(result) << "the start waited the election out";
  EXPECT_EQ(result->terminationSignal, SIGINT) << result->standardError;
  running->kill(SIGKILL);
  (void)running->wait(kRunLimit);
}

// A signal once the start has begun to make things (the fresh home's settings written) but before the main loop
// runs waits for it, then ends the start through its quit: the fresh home goes with it, not left in the
// temporary folder as the signal's default action left it.
TEST_F(TavikProcessTest, ASignalDuringTheAssemblyEndsTheStartAndRemovesItsFreshHome) {
  const platform::Path temporary = folder() / "tmp";
  ASSERT_TRUE(platform::files::createDirectories(temporary));
  platform::Process::Options options = tavik(
      {scenario("fresh.json", {{"events", {{{"at", 60}, {"do", "quit"}}}}}).string(), "--no-desktop-window"});
  options.environment.emplace_back("TMPDIR", temporary.string());
  auto process = platform::Process::spawn(options);
  ASSERT_TRUE(process);
  const auto freshHomeWritten = [&] {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporary, error))
      if (entry.path().filename().string().starts_with("tavik-home") &&
          !fs::is_empty(entry.path() / "Library" / "Preferences", error) && !error)
        return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!freshHomeWritten() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(::kill((*process)->pid(), SIGTERM), 0);
  auto result = (*process)->wait(kRunLimit);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->terminationSignal, SIGTERM) << result->standardError;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(temporary, error))
    EXPECT_FALSE(entry.path().filename().string().starts_with("tavik-home")) << entry.path() << " left";
}

// A Ctrl-C pressed again while the quit of a run on a fresh home keeps the user's data ends the run once that
// is kept, skipping the teardown that removes the fresh home: the home (the run's recording, its history)
// goes all the same. It was left in the temporary folder.
TEST_F(TavikProcessTest, ACtrlCAgainDuringTheQuitStillRemovesTheFreshHome) {
  const platform::Path temporary = folder() / "tmp";
  ASSERT_TRUE(platform::files::createDirectories(temporary));
  const Json turn = {{"transcripts", {"新家里再按一次的话"}},
                     {"timeline", {{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}}},
                     {"events", {{{"at", 60}, {"do", "quit"}}}}};
  const auto freshHome = [&]() -> std::optional<platform::Path> {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporary, error))
      if (entry.path().filename().string().starts_with("tavik-home")) return entry.path();
    return std::nullopt;
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    platform::Process::Options options =
        tavik({scenario("fresh-forced.json", turn).string(), "--service-host", standin().url,
               "--standin-control", standin().token, "--no-desktop-window"});
    options.environment.emplace_back("TMPDIR", temporary.string());
    auto process = platform::Process::spawn(options);
    ASSERT_TRUE(process);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!freshHome() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto fresh = freshHome();
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(waitForEvent("paste_inserter_sent_command_v", 1, *fresh, std::chrono::milliseconds(2)));
    ASSERT_EQ(::kill((*process)->pid(), SIGTERM), 0);
    ASSERT_TRUE(waitForEvent("app_terminate_signal", 1, *fresh, std::chrono::milliseconds(2)));
    // The Ctrl-C again must come while the quit still keeps the data (the paste's restore is 0.35 s away).
    const bool inTime = count("paste_inserter_restored_pasteboard", *fresh) == 0;
    if (inTime) {
      ASSERT_EQ(::kill((*process)->pid(), SIGINT), 0);
    }
    auto result = (*process)->wait(kRunLimit);
    ASSERT_TRUE(result);
    if (!inTime) continue;
    EXPECT_EQ(result->terminationSignal, SIGINT) << result->standardError;
    EXPECT_FALSE(fs::exists(*fresh)) << *fresh << " left";
    return;
  }
  FAIL() << "every Ctrl-C came after the paste's restore";
}

// A save killed at its rename leaves its temporary: the next launch removes it (on a thread of its own once
// the instance listens, in the recordings' folder and the folders under the support folder), and nothing of
// the user's: no recording, nothing named like a temporary that is not one.
TEST_F(TavikProcessTest, ALaunchRemovesTheTemporariesKilledSavesLeft) {
  const platform::Path audio = home / "Library" / "Application Support" / "Tavik" / "audio";
  const platform::Path profile = home / "Library" / "Application Support" / "Tavik" / "users" / "u";
  // This build's temporary and the one older builds named ".<name>.tmp-XXXXXX".
  const platform::Path stale[] = {audio / ".8C1D2E3F-0A1B-4C5D-8E9F-0A1B2C3D4E5F.wav.tavik-tmp-Xy12Zw",
                                  audio / ".8C1D2E3F-0A1B-4C5D-8E9F-0A1B2C3D4E5F.wav.tmp-Xy12Zw",
                                  profile / ".dictionary.json.tavik-tmp-Qw34Er"};
  const platform::Path users[] = {audio / "8C1D2E3F.wav.tavik-tmp-Xy12Zw", audio / ".take-2.wav.tmp-Xy12Zw",
                                  audio / "8C1D2E3F-0A1B-4C5D-8E9F-0A1B2C3D4E5F.wav",
                                  audio / "0A1B2C3D-0A1B-4C5D-8E9F-0A1B2C3D4E5F.wav"};
  ASSERT_TRUE(platform::files::createDirectories(audio));
  ASSERT_TRUE(platform::files::createDirectories(profile));
  for (const platform::Path& file : stale) ASSERT_TRUE(platform::files::append(file, "RIFF"));
  for (const platform::Path& file : users) ASSERT_TRUE(platform::files::append(file, "the user's"));
  auto result = run({scenario("quit.json", {{"events", {{{"at", 0.5}, {"do", "quit"}}}}}).string(), "--home",
                     home.string(), "--no-desktop-window"});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  for (const platform::Path& file : stale) EXPECT_FALSE(platform::files::exists(file)) << file;
  for (const platform::Path& file : users) EXPECT_TRUE(platform::files::exists(file)) << file;
}

// The service answers the analysis of an edit 2xx with only an error in it, on the real path: the app against
// the stand-in as its own process, over loopback. The edit is kept as one without an analysis: no made-up note,
// nothing proposed.
struct ErrorIn2xxCase {
  const char* name;
  Json answer;  // the 2xx body of every text task once the dictation landed
};
void PrintTo(const ErrorIn2xxCase& c, std::ostream* out) {
  *out << c.name;
}

class ErrorIn2xxProcessTest : public TavikProcessTest, public ::testing::WithParamInterface<ErrorIn2xxCase> {
 protected:
  ~ErrorIn2xxProcessTest() override { standinControl("DELETE", "/standin/faults"); }
};

TEST_P(ErrorIn2xxProcessTest, TheEditsRecordClaimsNoAnalysis) {
  const ErrorIn2xxCase& c = GetParam();
  // The term card's world: a dictation pasted, the user retypes a name in it, then switches away; the
  // analysis of that edit is the only text task after the paste.
  Json world =
      json::parse(platform::files::readAll(testing::testDataPath("scenarios/term_card.json")).value())
          .value();
  Json changes = {{"apps", world["apps"]},
                  {"frontmost", world["frontmost"]},
                  {"microphones", world["microphones"]},
                  {"transcripts", world["transcripts"]},
                  {"timeline", world["timeline"]},
                  {"events", world["events"]}};
  changes["events"].push_back({{"at", 16.0}, {"do", "quit"}});
  auto process = platform::Process::spawn(tavik(withStandin({scenario("turn.json", changes).string()})));
  ASSERT_TRUE(process);
  // The fault comes once the dictation landed (its history line is written), before the edit at 7 s. The
  // account's history, shared on the stand-in, may come in beside it.
  auto landed = [&] {
    const std::vector<std::string> texts = history();
    return std::find(texts.begin(), texts.end(), "请联系张伟经理") != texts.end();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!landed() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(landed());
  ASSERT_EQ(standinControl(
                "POST", "/standin/faults",
                Json{{"path", "/api/v1/text/process"}, {"status", 200}, {"body", c.answer}, {"times", 0}}),
            200);
  auto result = (*process)->wait(kRunLimit);
  ASSERT_TRUE(result) << "tavik still runs after " << kRunLimit << " s";
  EXPECT_EQ(result->exitStatus, 0) << result->standardError;

  const std::vector<Json> feedback = jsonLines("feedback.jsonl");
  ASSERT_EQ(feedback.size(), 1u) << result->standardError;
  EXPECT_EQ(json::getString(feedback[0], "status"), "captured-edit-feedback-no-llm")
      << json::encode(feedback[0]);
  const std::string strategy = json::getString(feedback[0], "strategySuggestion").value_or("");
  EXPECT_FALSE(text::contains(strategy, "Tavik 分析：")) << strategy;
  EXPECT_FALSE(text::contains(strategy, "Tavik 已分析")) << strategy;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ErrorIn2xxProcessTest,
    ::testing::Values(ErrorIn2xxCase{"onlyAnError", {{"error", "模型繁忙"}}},
                      ErrorIn2xxCase{"anErrorObject", {{"error", {{"message", "模型繁忙"}}}}},
                      ErrorIn2xxCase{"emptyObject", Json::object()}),
    [](const ::testing::TestParamInfo<ErrorIn2xxCase>& info) { return std::string(info.param.name); });

// The assembled app of this process runs on the simulated Mac's home and listens there as main does.
class RunningInstanceTest : public testing::AppWorld {
 protected:
  void SetUp() override {
    start("editor.json");
    lock = platform::InstanceLock::acquire().value();
    auto listening = platform::InstanceListener::listen(*lock, {4242, 1}, [this](std::string message) {
      shell::handleInstanceMessage(*app, message);
      ++messages;
    });
    ASSERT_TRUE(listening) << listening.error().message;
    listener = std::move(*listening);
  }
  void TearDown() override {
    listener.reset();
    lock.reset();
  }

  // Runs build/tavik on this home, letting this app's main queue take what arrives meanwhile.
  platform::ProcessResult tavik(std::vector<std::string> arguments) {
    platform::Process::Options options;
    options.executable = testing::buildPath("tavik");
    options.arguments = std::move(arguments);
    options.arguments.insert(options.arguments.end(),
                             {"--home", mac.home().path().string(), "--no-desktop-window"});
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
    auto process = platform::Process::spawn(options);
    EXPECT_TRUE(process);
    if (!process) return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((*process)->isRunning() && std::chrono::steady_clock::now() < deadline) {
      sim::runFor(0.01);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto result = (*process)->wait(1);
    EXPECT_TRUE(result) << "tavik did not end";
    for (int i = 0; i < 100 && messages == 0; ++i) sim::runFor(0.01);
    return result.value_or(platform::ProcessResult{});
  }

  std::unique_ptr<platform::InstanceLock> lock;
  std::unique_ptr<platform::InstanceListener> listener;
  int messages = 0;
};

TEST_F(RunningInstanceTest, OpenURLHandsTheBrowsersSignInToTheRunningInstance) {
  // The browser's callback comes from the service's own sign-in page, so its token is one the service knows
  // (an unknown one would be refused by the first account request and sign the user out again).
  const std::string state =
      BrowserSignInStates::shared().issue(TavikAccountSessionStore::shared().beginSignIn());
  platform::ServiceRequest page;
  page.method = "GET";
  page.url = *platform::URL::parse(std::string(testing::kWorldServiceHost) +
                                   "/api/auth/google/start?desktop=1&state=" + state);
  const platform::ServiceReply redirect = service->handle(page);
  ASSERT_EQ(redirect.statusCode, 302);
  const std::string callback = redirect.headers.value("Location").value_or("");
  auto sent = tavik({testing::testDataPath("scenarios/editor.json").string(), "--open-url", callback});
  EXPECT_EQ(sent.exitStatus, 0) << sent.standardError;
  EXPECT_EQ(messages, 1);
  sim::runFor(1.0);
  auto session = TavikAccountSessionStore::shared().currentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->email, standin::kBrowserTestEmail);
  EXPECT_NE(callback.find(session->token), std::string::npos);
  EXPECT_TRUE(app->delegate->dashboard().window().isVisible());
}

}  // namespace
}  // namespace tavik
