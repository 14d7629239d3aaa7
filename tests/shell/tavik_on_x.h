// The fixture of the tests that run build/tavik with its desktop window on a real X server of the test
// program's own (an Xvfb without a window manager, key repeat on as every X server has it), against the shared
// tavik-standin, a person's keys typed from outside by xdotool at their own real times.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "shell/tavik_process.h"
#include "support/x_server.h"

namespace tavik::testing {

class TavikOnXTest : public TavikProcessTest {
 protected:
  void SetUp() override {
    if (xServer().display.empty()) GTEST_SKIP() << xServer().failure;
    if (x({"xdotool", "version"}).exitStatus != 0) GTEST_SKIP() << "no xdotool (scripts/setup installs it)";
    ASSERT_FALSE(standin().url.empty()) << "the stand-in did not start";
  }

  // This program's X server, started by the first test that needs it (not when the tests are listed).
  static const Xvfb& xServer() {
    static const Xvfb server(1280, 800);
    return server;
  }

  // The X server the test runs on: this program's, or one a test set in `onServer` (with a window manager).
  const Xvfb& server() const { return onServer != nullptr ? *onServer : xServer(); }

  // This program's X server under a window manager (openbox), started by the first test that needs it: set
  // it in `onServer` before `SetUp`. Empty `failure` once it is up.
  static const Xvfb& managedServer(std::string& failure) {
    static const Xvfb managed(1280, 800);
    static const WindowManager manager(managed);
    failure = managed.display.empty() ? managed.failure : manager.failure;
    return managed;
  }

  // Runs the test on `managedServer`, or skips it saying why there is none: from `SetUp`, before this
  // fixture's, returning when `IsSkipped()`.
  void onManagedServer() {
    std::string failure;
    onServer = &managedServer(failure);
    if (!failure.empty()) GTEST_SKIP() << failure;
  }

  // xdotool run with `arguments` on the test's display, to its end.
  void xdotool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "xdotool");
    const platform::ProcessResult result = x(arguments);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  }

  // One program of the X server's tools (xdotool, xset) run to its end on the test's display.
  platform::ProcessResult x(std::vector<std::string> arguments) const {
    platform::Process::Options options;
    options.executable = arguments.front();
    options.arguments.assign(arguments.begin() + 1, arguments.end());
    options.environment = {{"DISPLAY", server().display}};
    return platform::Process::run(options).valueOr(platform::ProcessResult{});
  }

  // build/tavik playing `world` on the X server, on the shared stand-in, in the test's home, with `more` in its
  // environment; once it has come up, its desktop window's X id is in `desktopWindow`. Null when it did not
  // come up (the test has failed).
  std::unique_ptr<platform::Process> launchOnX(const platform::Path& world,
                                               std::vector<std::pair<std::string, std::string>> more = {}) {
    platform::Process::Options options =
        tavik({world.string(), "--service-host", standin().url, "--standin-control", standin().token,
               "--home", home.string()});
    std::erase_if(options.environment, [](const auto& entry) { return entry.first == "QT_QPA_PLATFORM"; });
    options.environment.emplace_back("QT_QPA_PLATFORM", "xcb");
    options.environment.emplace_back("DISPLAY", server().display);
    options.environment.insert(options.environment.end(), more.begin(), more.end());
    auto process = platform::Process::spawn(options);
    EXPECT_TRUE(process);
    if (!process) return nullptr;
    if (!waitForEvent("asr_relay_prewarm_ready")) {
      (*process)->kill(SIGKILL);
      const auto ended = (*process)->wait(kRunLimit);
      ADD_FAILURE() << "the app did not come up" << (ended ? ":\n" + ended->standardError : std::string());
      return nullptr;
    }
    const platform::ProcessResult window = x({"xdotool", "search", "--sync", "--name", "模拟桌面"});
    desktopWindow = window.standardOutput.substr(0, window.standardOutput.find('\n'));
    EXPECT_FALSE(desktopWindow.empty()) << "no desktop window";
    if (desktopWindow.empty()) return nullptr;
    return std::move(*process);
  }

  // Ends the app as a logout does: it must end by that SIGTERM, not before it (ThreadSanitizer's report exits
  // 66), and says so with what it wrote otherwise.
  static void endByTerm(platform::Process& process) {
    process.kill(SIGTERM);
    const auto ended = process.wait(kRunLimit);
    ASSERT_TRUE(ended) << "still runs";
    EXPECT_EQ(ended->terminationSignal, SIGTERM) << "exit " << ended->exitStatus << "\n"
                                                 << ended->standardError;
  }

  void focusDesktop() { ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", desktopWindow})); }

  // The text of the editor's field (the editor scenario's), as the edit turn a Control tap in the desktop's
  // window starts collects it (the context journal, which the test's home turns on); the turn is cancelled with
  // Escape and the next may start a second after.
  std::string fieldText() {
    const auto pause = [](double seconds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    };
    const auto contextLines = [this] { return jsonLines("context-debug.jsonl"); };
    // The context journal, which the app looks for at each turn.
    const platform::Path support = home / "Library" / "Application Support" / "Tavik";
    std::filesystem::create_directories(support);
    std::ofstream(support / "context-debug.enabled") << "";
    const size_t before = contextLines().size();
    const size_t cancelled = count("recording_cancelled");
    focusDesktop();
    xdotool({"key", "Control_L"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (contextLines().size() <= before && std::chrono::steady_clock::now() < deadline) pause(0.05);
    const auto trace = [this] { return journal({"turn_", "start", "cancel", "edit_mode"}); };
    EXPECT_GT(contextLines().size(), before) << "no context collected\n" << trace();
    pause(0.5);
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitForEvent("recording_cancelled", cancelled + 1, std::nullopt)) << trace();
    pause(1);
    const std::vector<json::Json> collected = contextLines();
    if (collected.size() <= before) return "";
    return collected.back().value("textBeforeCursor", "") + collected.back().value("textAfterCursor", "");
  }

  // The dashboard's window (its X id in `dashboardWindow`) with its dictionary section up and the keyboard in its
  // field, each clicked where the dashboard's layout puts it: the sidebar's entries and the field's row at fixed
  // heights, 添加 at the row's right end (`clickDictionaryAdd`).
  void openTheDictionaryField() {
    const std::string found =
        x({"xdotool", "search", "--sync", "--onlyvisible", "--name", "Tavik · 说话"}).standardOutput;
    dashboardWindow = found.substr(0, found.find('\n'));
    ASSERT_FALSE(dashboardWindow.empty()) << "no dashboard";
    const std::string geometry = x({"xdotool", "getwindowgeometry", dashboardWindow}).standardOutput;
    const size_t size = geometry.find("Geometry: ");
    ASSERT_NE(size, std::string::npos) << geometry;
    dashboardWidth = std::stoi(geometry.substr(size + 10));
    ASSERT_NO_FATAL_FAILURE(clickDashboard(109, 239));  // the sidebar's 用户词典
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_NO_FATAL_FAILURE(clickDashboard(kDictionaryFieldX, kDictionaryRowY));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  static constexpr int kDictionaryFieldX = 400, kDictionaryRowY = 130;
  void clickDashboard(int x, int y, const char* button = "1") {
    ASSERT_NO_FATAL_FAILURE(
        xdotool({"mousemove", "--window", dashboardWindow, std::to_string(x), std::to_string(y)}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"click", button}));
  }
  void clickDictionaryAdd() { clickDashboard(dashboardWidth - 87, kDictionaryRowY); }
  // The words the dictionary keeps on disk (its file's text; empty before the first is added).
  std::string dictionaryOnDisk() const {
    std::string dictionary;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
      if (entry.path().filename() == "dictionary.json")
        dictionary += platform::files::readAll(entry.path()).valueOr("");
    return dictionary;
  }
  std::string dashboardWindow;
  int dashboardWidth = 0;

  // The journal's events whose names hold one of `words`, for the trace of a failing check.
  std::string journal(std::initializer_list<std::string_view> words) {
    std::string found = "journal:";
    for (const std::string& event : events())
      for (std::string_view word : words)
        if (event.find(word) != std::string::npos) {
          found += " " + event;
          break;
        }
    return found;
  }

  std::string desktopWindow;
  const Xvfb* onServer = nullptr;
};

}  // namespace tavik::testing
