// The fixture of the tests that run build/tavik itself in real processes (offscreen, each run ended by its
// scenario's "quit" event) against a tavik-standin on loopback, shared by every test of the program.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "base/base64.h"
#include "base/json.h"
#include "core/log.h"
#include "platform/dispatch.h"
#include "platform/files.h"
#include "platform/instance_channel.h"
#include "platform/net/url_session.h"
#include "platform/process.h"
#include "shortcuts/dictation_shortcut.h"
#include "shortcuts/shortcut_action.h"
#include "support/test_data.h"

namespace tavik::testing {

using json::Json;
namespace fs = std::filesystem;

// Ample for a start on a loaded machine; a run that needs longer has hung.
constexpr double kRunLimit = 60;
// What a start that finds its home's instance running says before it ends.
constexpr const char* kDuplicate = "another instance exists; terminating this instance";

// tavik-standin --port 0 --control as its own process, killed when the value goes.
struct Standin {
  std::unique_ptr<platform::Process> process;
  std::string url;
  std::string token;
};

// A new stand-in (a test that sets faults no other test may meet runs its own); no process when it did not
// start.
inline Standin startStandin() {
  Standin started;
  Standin* s = &started;
  auto mutex = std::make_shared<std::mutex>();
  auto changed = std::make_shared<std::condition_variable>();
  auto output = std::make_shared<std::string>();
  platform::Process::Options options;
  options.executable = testing::buildPath("tavik-standin");
  options.arguments = {"--port", "0", "--control"};
  auto process = platform::Process::spawn(options, [=](std::string_view text) {
    std::lock_guard lock(*mutex);
    *output += text;
    changed->notify_all();
  });
  if (!process) return started;
  s->process = std::move(*process);
  std::unique_lock lock(*mutex);
  changed->wait_for(lock, std::chrono::seconds(30),
                    [&] { return std::count(output->begin(), output->end(), '\n') >= 2; });
  auto after = [&](const std::string& prefix) {
    auto at = output->find(prefix);
    if (at == std::string::npos) return std::string();
    at += prefix.size();
    return output->substr(at, output->find('\n', at) - at);
  };
  s->url = after("tavik-standin listening on ");
  s->token = after("tavik-standin control token: ");
  return started;
}

// The stand-in shared by the tests of this file, stopped when the program ends.
inline Standin& standin() {
  static Standin running = startStandin();
  return running;
}

// A request to the stand-in `on`: its status and body (0 and nothing when nothing answered).
inline std::pair<int, std::string> standinRequest(
    const Standin& on, const std::string& method, const std::string& path,
    const std::vector<std::pair<std::string, std::string>>& headers,
    const std::optional<Json>& body = std::nullopt) {
  auto url = platform::URL::parse(on.url + path);
  if (!url) return {0, ""};
  platform::URLRequest request(*url, 15);
  request.httpMethod = method;
  for (const auto& [name, value] : headers) request.headers.set(name, value);
  if (body) {
    request.headers.set("Content-Type", "application/json");
    request.httpBody = json::encode(*body);
  }
  auto answer = std::make_shared<std::pair<int, std::string>>(0, "");
  platform::Semaphore done;
  platform::URLSession::shared()
      ->dataTask(std::move(request),
                 [answer, done](platform::Expected<platform::DataTaskResult> result) mutable {
                   if (result) *answer = {result->response.statusCode, result->body};
                   done.signal();
                 })
      ->resume();
  done.wait(20);
  return *answer;
}

// Sends `body` to a control route of the shared stand-in, or of `on` (POST; DELETE without a body): its
// status, 0 when nothing answered.
inline int standinControl(const std::string& method, const std::string& path,
                          const std::optional<Json>& body = std::nullopt, const Standin& on = standin()) {
  return standinRequest(on, method, path, {{"X-Standin-Control", on.token}}, body).first;
}

// The account of `email` on the stand-in `on` (made with `password` when it has none), with a new token of
// its own: {"id", "email", "token"}; empty when the stand-in did not answer.
inline Json standinAccount(const Standin& on, const std::string& email,
                           const std::string& password = "tavik-scenario") {
  const auto [status, body] =
      standinRequest(on, "POST", "/standin/accounts", {{"X-Standin-Control", on.token}},
                     Json{{"email", email}, {"password", password}});
  EXPECT_EQ(status, 200) << body;
  return json::parse(body).value_or(Json::object());
}

// The copy of the account of `email` of its history on the stand-in, by id and status, read as any client of
// it reads it.
inline std::map<std::string, std::string> accountsCopy(const Standin& on, const std::string& email,
                                                       int limit = 50) {
  std::map<std::string, std::string> statuses;
  const std::string token = json::getString(standinAccount(on, email), "token").value_or("");
  const auto [fetched, history] =
      standinRequest(on, "GET", "/api/v1/account/history/items?limit=" + std::to_string(limit),
                     {{"Authorization", "Bearer " + token}});
  EXPECT_EQ(fetched, 200) << history;
  const Json entries = json::parse(history).value_or(Json::object()).value("entries", Json::array());
  for (const Json& entry : entries)
    statuses[json::getString(entry, "id").value_or("")] = json::getString(entry, "status").value_or("");
  return statuses;
}

// A scenario's "defaults" as an earlier launch leaves them, its dated shortcut migrations done: `action` holds
// `shortcut` (as the settings store it). In a home no launch has seen, the first launch's baseline migration
// puts every action back on its default.
inline Json shortcutSettingLeft(TavikShortcutAction action, const TavikDictationShortcut& shortcut) {
  return {{kShortcutDefaultBaselineMigrationKey, true},
          {kCipherShortcutMigrationKey, true},
          {action.storageKey(), {{"$data", base64Encode(shortcut.toJSON())}}}};
}

class TavikProcessTest : public ::testing::Test {
 protected:
  TavikProcessTest() {
    folder_ = platform::files::makeTemporaryDirectory("tavik-process").value();
    home = folder_ / "home";
  }
  ~TavikProcessTest() override {
    std::error_code ignored, also;
    fs::remove_all(folder_, ignored);
  }

  // The run's editor scenario (signed in, onboarding seen, its microphone playing short.wav) with `changes`
  // merged over it, written beside the test's home.
  platform::Path scenario(const std::string& name, const Json& changes) {
    Json world =
        json::parse(platform::files::readAll(testing::testDataPath("scenarios/editor.json")).value()).value();
    world["microphones"][0]["wav"] = testing::testDataPath("scenarios/short.wav").string();
    // The stand-in is shared: a run queues only the transcripts its test gives.
    for (const char* key : {"faults", "timeline", "transcripts"}) world.erase(key);
    world.merge_patch(changes);
    const platform::Path file = folder_ / name;
    std::ofstream(file) << json::encode(world);
    return file;
  }

  // A run of the scenario file `file` against the stand-in `own` on the test's home, no desktop window.
  std::vector<std::string> against(const Standin& own, const platform::Path& file) {
    return {file.string(), "--service-host", own.url,       "--standin-control",
            own.token,     "--home",         home.string(), "--no-desktop-window"};
  }

  platform::Process::Options tavik(std::vector<std::string> arguments) {
    platform::Process::Options options;
    options.executable = testing::buildPath("tavik");
    options.arguments = std::move(arguments);
    options.environment = environment;
    options.environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
    return options;
  }

  // A dictation of `words` (Fn at 1 s and 2.5 s) on the chunked route of `own`, whose text task answers 15 s
  // late, started on the test's home under the scenario file `name`.
  platform::Expected<std::unique_ptr<platform::Process>> startTurnWithALateTextTask(
      const Standin& own, const std::string& name, const std::string& words) {
    const Json changes = {
        {"transcripts", Json::array({{{"text", words}, {"charactersPerSecond", 20}}})},
        {"timeline", Json::array({{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}})},
        {"defaults", {{"tavik.asr.pipeline.mode", "chunked_nonstream"}}},
        {"account", {{"signedIn", true}, {"email", "zqv-writer@tavik.invalid"}}},
        {"faults", Json::array({{{"path", "/api/v1/text/process"}, {"delayMs", 15000}, {"times", 0}}})},
        {"events", Json::array()}};
    return platform::Process::spawn(
        tavik({scenario(name, changes).string(), "--service-host", own.url, "--standin-control", own.token,
               "--home", home.string(), "--no-desktop-window"}));
  }

  // Runs to its end; a run past the limit is killed and fails the test.
  platform::ProcessResult run(std::vector<std::string> arguments) {
    auto process = platform::Process::spawn(tavik(std::move(arguments)));
    EXPECT_TRUE(process);
    if (!process) return {};
    auto result = (*process)->wait(kRunLimit);
    EXPECT_TRUE(result) << "tavik still runs after " << kRunLimit << " s";
    return result.value_or(platform::ProcessResult{});
  }

  // Runs until `done` holds (EXPECT fails after a minute), then ends it as a logout does (SIGTERM: the quit
  // path runs, and the process ends by the signal). A scenario's "quit" at a fixed time can come before what
  // the test waits for: on a loaded machine the main thread is held up for seconds, and the quit, due
  // earlier, runs before the late key presses are handled.
  platform::ProcessResult runUntil(std::vector<std::string> arguments, const std::function<bool()>& done) {
    auto process = platform::Process::spawn(tavik(std::move(arguments)));
    EXPECT_TRUE(process);
    if (!process) return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(done()) << "not there after a minute";
    EXPECT_EQ(::kill((*process)->pid(), SIGTERM), 0);
    auto result = (*process)->wait(kRunLimit);
    EXPECT_TRUE(result) << "tavik still runs " << kRunLimit << " s after its SIGTERM";
    if (!result) return {};
    EXPECT_EQ(result->terminationSignal, SIGTERM) << result->standardError;
    return *result;
  }

  // A turn dictating `words` on the shared stand-in, the user's own text on the clipboard, and the signals `sent`
  // to it, in order, the moment the journal shows the paste's Command-V went out: the paste finishes (the
  // turn's record), the user's clipboard comes back, Fn is given back, then the app ends by one of
  // `endedBy`. The restore follows the Command-V by 0.35 s: a run whose signal came after it (a loaded
  // machine) goes again.
  void signalInThePasteWindow(const std::string& words, const std::vector<int>& sent,
                              const std::vector<int>& endedBy) {
    const Json turn = pastingTurn(words, 1.0, 2.5);
    for (int attempt = 0; attempt < 5; ++attempt) {
      home = folder() / ("paste-" + std::to_string(attempt));
      auto process = platform::Process::spawn(tavik(withStandin({scenario("paste.json", turn).string()})));
      ASSERT_TRUE(process);
      ASSERT_TRUE(
          waitForEvent("paste_inserter_sent_command_v", 1, std::nullopt, std::chrono::milliseconds(2)));
      for (int signal : sent) ASSERT_EQ(::kill((*process)->pid(), signal), 0);
      auto result = (*process)->wait(kRunLimit);
      ASSERT_TRUE(result);
      EXPECT_TRUE(std::count(endedBy.begin(), endedBy.end(), result->terminationSignal))
          << "ended by " << result->terminationSignal << " " << result->standardError;
      if (restoredBeforeTheSignal()) continue;  // too late
      expectTheQuitKeptTheTurn(words);
      return;
    }
    FAIL() << "every signal came after the paste's restore";
  }

  // A scenario's turn dictating `words`, Fn tapped at `startAt` and at `stopAt`, over the user's own text on
  // the clipboard; the app quits after a minute.
  static Json pastingTurn(const std::string& words, double startAt, double stopAt) {
    return {{"transcripts", {words}},
            {"timeline", {{{"at", startAt}, {"tap", "Fn"}}, {{"at", stopAt}, {"tap", "Fn"}}}},
            {"events",
             {{{"at", 0.5}, {"do", "copy"}, {"text", "用户自己的剪贴板"}, {"app", "com.apple.finder"}},
              {{"at", 60}, {"do", "quit"}}}}};
  }

  // Whether the paste had given the user's clipboard back before the first signal reached the app: a signal
  // meant for the paste window came after it (a loaded machine), and the run says nothing of that window.
  bool restoredBeforeTheSignal() {
    const auto names = events();
    const auto at = [&](const char* event) {
      return std::find(names.begin(), names.end(), event) - names.begin();
    };
    return at("paste_inserter_restored_pasteboard") < at("app_terminate_signal");
  }

  // The run ended through its quit with the turn of `words` whole: the paste finished and gave the user's
  // clipboard back, the turn is recorded once (the account on the shared stand-in brings the earlier tests'
  // turns along), and Fn is handed back to the system.
  void expectTheQuitKeptTheTurn(const std::string& words) {
    EXPECT_EQ(count("paste_inserter_restored_pasteboard"), 1u) << "the user's clipboard came back";
    EXPECT_EQ(count("paste_inserter_restore_skipped_user_changed"), 0u);
    EXPECT_EQ(count("paste_inserter_ended_for_quit"), 0u) << "the quit waited for the paste";
    const auto texts = history();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), words), 1) << "the turn is recorded";
    EXPECT_EQ(count("fn_exclusive_restored"), 1u);
    EXPECT_EQ(fnUsageType(), std::nullopt) << "the system's Fn setting is handed back";
  }

  // The app on the shared stand-in, its scenario set up there.
  std::vector<std::string> withStandin(std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--service-host", standin().url, "--standin-control", standin().token,
                                       "--home", home.string(), "--no-desktop-window"});
    return arguments;
  }

  // The diagnostics events the runs on `home` (or on `on`) wrote, in order.
  std::vector<std::string> events(const std::optional<platform::Path>& on = std::nullopt) {
    std::vector<std::string> names;
    auto text =
        platform::files::readAll(on.value_or(home) / "Library" / "Logs" / "Tavik" / "diagnostics.jsonl");
    if (!text) return names;
    size_t start = 0;
    for (size_t end; (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
      if (auto line = json::parse(text->substr(start, end - start)))
        names.push_back(json::getString(*line, "event").value_or(""));
    }
    return names;
  }
  // The plain log has one fixed path shared by every run and every test program on the machine, so it can
  // hold gigabytes: a test notes where it ends and reads only what a run added after that.
  static uint64_t plainLogSize() {
    std::error_code error;
    const auto size = fs::file_size(plainLogPath(), error);
    return error ? 0 : size;
  }
  static std::string plainLogSince(uint64_t offset) {
    std::ifstream in(plainLogPath(), std::ios::binary);
    // A log that shrank meanwhile (moved aside, truncated) is read from its start.
    if (offset > plainLogSize()) offset = 0;
    in.seekg(static_cast<std::streamoff>(offset));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t count(const std::string& event, const std::optional<platform::Path>& on = std::nullopt) {
    auto all = events(on);
    return static_cast<size_t>(std::count(all.begin(), all.end(), event));
  }

  // A turn (Fn tapped at 1 s and 2.5 s) of the scenario with `changes` run to its end against a stand-in
  // process of its own (its faults meet no other test), on a home of its own named `name`: it told one failed
  // recognition and nothing unheard, and the home holds one history record and one turns.jsonl record of
  // it, whatever profile they went to: "recognition-failed", no text, the recording kept, the failure's
  // `label`.
  void expectAFailedRecognition(const std::string& name, Json changes, const std::string& label) {
    SCOPED_TRACE(name);
    const platform::Path on = home / name;
    Standin own = startStandin();
    ASSERT_TRUE(own.process && !own.url.empty());
    changes["timeline"] = {{{"at", 1.0}, {"tap", "Fn"}}, {{"at", 2.5}, {"tap", "Fn"}}};
    const platform::ProcessResult result =
        run({scenario(name + ".json", changes).string(), "--service-host", own.url, "--standin-control",
             own.token, "--home", on.string(), "--no-desktop-window"});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(count("recognition_failed", on), 1u);
    EXPECT_EQ(count("empty_transcript", on), 0u);
    std::vector<Json> records, turns;
    for (auto& [line, file] : linesUnder(on, "history.jsonl")) records.push_back(std::move(line));
    for (auto& [line, file] : linesUnder(on, "turns.jsonl")) turns.push_back(std::move(line));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(json::getString(records[0], "status"), "recognition-failed");
    EXPECT_EQ(json::getString(records[0], "finalText"), "");
    const std::string audio = json::getString(records[0], "audioPath").value_or("");
    EXPECT_TRUE(!audio.empty() && platform::files::exists(platform::Path(audio))) << audio;
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(json::getString(turns[0]["values"], "status"), "recognition-failed");
    EXPECT_EQ(json::getString(turns[0]["values"], "recognitionFailure"), label);
  }

  // The final texts of the home's history records (every profile), oldest first within one.
  std::vector<std::string> history() {
    std::vector<std::string> texts;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(home, error)) {
      if (entry.path().filename() != "history.jsonl") continue;
      auto text = platform::files::readAll(entry.path());
      size_t start = 0;
      for (size_t end; text && (end = text->find('\n', start)) != std::string::npos; start = end + 1) {
        if (auto line = json::parse(text->substr(start, end - start)))
          texts.push_back(json::getString(*line, "finalText").value_or(""));
      }
    }
    return texts;
  }

  // Every line of the files named `name` under `on` (every profile), as read, with the file it is in.
  static std::vector<std::pair<Json, platform::Path>> linesUnder(const platform::Path& on,
                                                                 const std::string& name) {
    std::vector<std::pair<Json, platform::Path>> lines;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(on, error)) {
      if (entry.path().filename() != name) continue;
      auto text = platform::files::readAll(entry.path());
      size_t start = 0;
      for (size_t end; text && (end = text->find('\n', start)) != std::string::npos; start = end + 1)
        if (auto line = json::parse(text->substr(start, end - start)))
          lines.emplace_back(*line, entry.path());
    }
    return lines;
  }
  // Every line of the home's files named `name` (every profile), as read.
  std::vector<Json> jsonLines(const std::string& name) {
    std::vector<Json> lines;
    for (auto& [line, file] : linesUnder(home, name)) lines.push_back(std::move(line));
    return lines;
  }
  // The records of the files named `name` under the home as the app reads them: a later line of an id (the
  // quit's record of a turn, updated by what came during its wait) in the earlier one's place.
  std::vector<Json> records(const std::string& name) {
    std::vector<Json> records;
    std::map<std::string, size_t> at;
    for (Json& line : jsonLines(name)) {
      const std::string id = json::getString(line, "id").value_or("");
      if (auto found = at.find(id); !id.empty() && found != at.end()) {
        records[found->second] = std::move(line);
        continue;
      }
      at[id] = records.size();
      records.push_back(std::move(line));
    }
    return records;
  }

  // Where the instance on `home` listens.
  platform::Path socketOf(const platform::Path& on) {
    return on / "Library" / "Caches" / "com.dorvanthel.app" / "instance.sock";
  }

  // Asks the instance running on `on` from this process.
  platform::Expected<platform::InstanceIdentity> identify(const platform::Path& on) {
    const platform::Path previous = platform::homeDirectory();
    platform::setHomeDirectory(on);
    auto identity = platform::identifyRunningInstance(2);
    platform::setHomeDirectory(previous);
    return identity;
  }
  // Until the instance answering on `on` is `pid`: false after a minute.
  bool waitForInstance(const platform::Path& on, int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto identity = identify(on);
      if (identity && identity->pid == pid) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Until every thread of `pid` has stopped: false after a minute. A SIGSTOP stops a process only once the
  // thread the signal went to runs again, and on a loaded machine its other threads (the instance's
  // listener) may go on answering meanwhile.
  static bool waitUntilStopped(int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;; std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
      bool stopped = true;
      std::error_code error;
      for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        // "pid (name) S ...": the state follows the name, which may hold spaces and parentheses.
        const std::string stat = platform::files::readAll(task.path() / "stat").valueOr("");
        const size_t state = stat.rfind(')') + 2;
        stopped = stopped && state < stat.size() && (stat[state] == 'T' || stat[state] == 't');
      }
      if (!error && stopped) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }

  // Until `launches` runs have launched on `on`: false after a minute.
  bool waitForLaunch(const platform::Path& on, size_t launches = 1) {
    return waitForEvent("app_launched", launches, on);
  }
  // Until the runs on `on` (the test's home) have written `event` `times` times: false after a minute.
  bool waitForEvent(const std::string& event, size_t times = 1,
                    const std::optional<platform::Path>& on = std::nullopt,
                    std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (; count(event, on) < times; std::this_thread::sleep_for(every))
      if (std::chrono::steady_clock::now() >= deadline) return false;
    return true;
  }

  // The app on the test's home, left to run for a minute, once it took Fn; null when it did not.
  std::unique_ptr<platform::Process> runUntilFnTaken() {
    auto process = platform::Process::spawn(
        tavik({scenario("end.json", {{"events", {{{"at", 60}, {"do", "quit"}}}}}).string(), "--home",
               home.string(), "--no-desktop-window"}));
    if (!process || !waitForEvent("fn_exclusive_acquired")) return nullptr;
    return std::move(*process);
  }

  // The system's Fn setting ("AppleFnUsageType" of com.apple.HIToolbox) in the home: nullopt when not set.
  std::optional<int64_t> fnUsageType() {
    auto domain = json::parse(
        platform::files::readAll(home / "Library" / "Preferences" / "com.apple.HIToolbox.json").valueOr(""));
    if (!domain || !domain->is_object() || !domain->contains("AppleFnUsageType")) return std::nullopt;
    return (*domain)["AppleFnUsageType"].is_number_integer()
               ? std::optional<int64_t>((*domain)["AppleFnUsageType"].get<int64_t>())
               : std::optional<int64_t>(-1);
  }

  // What the app keeps in `on`'s settings as the service's address.
  std::optional<std::string> serviceHostOf(const platform::Path& on) {
    auto settings = json::parse(
        platform::files::readAll(on / "Library" / "Preferences" / "com.dorvanthel.app.json").valueOr(""));
    if (!settings) return std::nullopt;
    return json::getString(*settings, "tavik.service.host");
  }

  // Every file and folder under `on` with its mode and contents: a start that writes anything there, even
  // one byte or one empty folder, changes it.
  static std::map<std::string, std::string> snapshotOf(const platform::Path& on) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(on, error); !error && it != fs::end(it);
         it.increment(error)) {
      const auto status = it->symlink_status();
      std::string entry = std::to_string(static_cast<int>(status.permissions())) + " ";
      entry += fs::is_regular_file(status) ? platform::files::readAll(it->path()).valueOr("?") : "<folder>";
      tree[fs::relative(it->path(), on).string()] = entry;
    }
    return tree;
  }

  platform::Path home;
  std::vector<std::pair<std::string, std::string>> environment;  // for every tavik run
  const platform::Path& folder() const { return folder_; }

 private:
  platform::Path folder_;
};

}  // namespace tavik::testing
