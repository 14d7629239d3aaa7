// build/tavik with its desktop window on a real X server without a window manager (an Xvfb of the test's
// own, key repeat on as every X server has it), against the stand-in, as a person runs it on Linux: keys held
// with xdotool in the desktop window, and where the window stands once the launch has settled.
//
// Skipped, saying why, where Xvfb, xdotool or xset is missing (scripts/setup installs them).
#include "support/x_server.h"
#include "tavik_process.h"

#include "platform/keyboard_event.h"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

namespace tavik::testing {
namespace {

bool haveTools() {
  return std::system(
             "command -v Xvfb >/dev/null && command -v xdotool >/dev/null && "
             "command -v xset >/dev/null") == 0;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Geometry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y;
}

class DesktopWindowOnXTest : public TavikProcessTest {
 protected:
  void SetUp() override {
    if (!haveTools()) GTEST_SKIP() << "no Xvfb, xdotool or xset (scripts/setup installs them)";
    ASSERT_FALSE(standin().url.empty()) << "the stand-in did not start";
  }
  ~DesktopWindowOnXTest() override {
    if (app) {
      ::kill(app->pid(), SIGTERM);
      // Ended by the SIGTERM, not before it: an app that exited on its own (ThreadSanitizer's report exits
      // 66) after the window was read fails the test, with what it wrote.
      const auto result = app->wait(kRunLimit);
      EXPECT_TRUE(result && result->terminationSignal == SIGTERM)
          << (result ? "exit " + std::to_string(result->exitStatus) + "\n" + result->standardError
                     : "still runs");
    }
  }

  // build/tavik on `x` with its desktop window, on the stand-in, the editor scenario with `changes`.
  void launch(const Xvfb& x, const Json& changes) {
    Json world = {{"events", {{{"at", 600}, {"do", "quit"}}}}};
    world.merge_patch(changes);
    auto options = tavik({scenario("x.json", world).string(), "--service-host", standin().url,
                          "--standin-control", standin().token, "--home", home.string()});
    for (auto& [name, value] : options.environment)
      if (name == "QT_QPA_PLATFORM") value = "xcb";
    options.environment.emplace_back("DISPLAY", x.display);
    auto process = platform::Process::spawn(options);
    ASSERT_TRUE(process);
    app = std::move(*process);
    ASSERT_TRUE(waitForLaunch(home)) << "no launch";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (findWindow(x).empty()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no desktop window on " << x.display;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The desktop window's X id, or empty; asked each time, as Qt makes the window again when its flags change.
  std::string findWindow(const Xvfb& x) {
    std::string found = x.run("xdotool search --onlyvisible --name '^模拟桌面$'").value_or("");
    if (const size_t end = found.find('\n'); end != std::string::npos) found.resize(end);
    return found;
  }

  // The desktop window's frame as the X server has it.
  Geometry geometry(const Xvfb& x) {
    Geometry g;
    std::istringstream lines(x.run("xdotool getwindowgeometry --shell " + findWindow(x)).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find('=');
      if (at == std::string::npos) continue;
      const std::string name = line.substr(0, at);
      const int value = std::atoi(line.c_str() + at + 1);
      if (name == "X") g.x = value;
      if (name == "Y") g.y = value;
      if (name == "WIDTH") g.width = value;
      if (name == "HEIGHT") g.height = value;
    }
    return g;
  }

  // The desktop window's frame once it has stayed the same for 2 s.
  Geometry settledGeometry(const Xvfb& x) {
    Geometry frame = geometry(x);
    auto since = std::chrono::steady_clock::now();
    const auto deadline = since + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           std::chrono::steady_clock::now() - since < std::chrono::seconds(2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const Geometry now = geometry(x);
      if (!(now == frame)) {
        frame = now;
        since = std::chrono::steady_clock::now();
      }
    }
    return frame;
  }

  // The diagnostics lines of `event` the run wrote so far.
  std::vector<Json> lines(const std::string& event) {
    std::vector<Json> found;
    auto text = platform::files::readAll(home / "Library" / "Logs" / "Tavik" / "diagnostics.jsonl");
    size_t start = 0;
    for (size_t end; text && (end = text->find('\n', start)) != std::string::npos; start = end + 1)
      if (auto line = json::parse(text->substr(start, end - start)))
        if (json::getString(*line, "event").value_or("") == event) found.push_back(*line);
    return found;
  }

  std::unique_ptr<Xvfb> server;  // outlives the app, which the destructor ends first
  std::unique_ptr<platform::Process> app;
};

// Every key the window stands in for Fn or a modifier (` and each modifier of the table), held while the X
// server repeats, is one press and one release on the simulated keyboard: the Fn suppressor sees each
// change of Fn's flags, and a held ` gives two (down, up), a modifier held with ` (before it or after, so
// that either is the key X repeats) two more. Held alone, ` is one dictation each time, never a translation.
// At X's own rate and at the fastest a person sets (after 100 ms, 200 a second: there X repeats a key in the
// very millisecond it is let go about one release in five).
struct RepeatRate {
  int delayMs, intervalMs;
  friend void PrintTo(const RepeatRate& r, std::ostream* out) {
    *out << "after" << r.delayMs << "ms_every" << r.intervalMs << "ms";
  }
};

class DesktopWindowKeysOnXTest : public DesktopWindowOnXTest,
                                 public ::testing::WithParamInterface<RepeatRate> {};

TEST_P(DesktopWindowKeysOnXTest, AHeldKeyIsOnePressHoweverLongTheServerRepeatsIt) {
  server = std::make_unique<Xvfb>(1440, 900, GetParam().delayMs, GetParam().intervalMs);
  const Xvfb& x = *server;
  if (x.display.empty()) GTEST_SKIP() << x.failure;
  // Xvfb repeats no modifier; a ` held with a modifier goes on repeating.
  ASSERT_TRUE(x.run("xset r on")) << "key repeat";
  const std::vector<double> holds = {0.3, 1, 3, 10};
  Json transcripts = Json::array();
  for (size_t i = 0; i < holds.size(); ++i)
    transcripts.push_back("按住说的第" + std::to_string(i + 1) + "句");
  ASSERT_NO_FATAL_FAILURE(launch(x, {{"transcripts", transcripts}}));
  auto focus = [&] { return x.run("xdotool windowfocus --sync " + findWindow(x)).has_value(); };
  ASSERT_TRUE(focus());
  auto fnChanges = [&] { return lines("system_fn_shortcut_suppressed").size(); };
  auto hold = [&](const std::string& keys, double seconds) {
    std::string down, up;
    std::istringstream names(keys);
    std::vector<std::string> each;
    for (std::string name; names >> name;) each.push_back(name);
    for (const std::string& name : each) down += " keydown " + name;
    for (auto it = each.rbegin(); it != each.rend(); ++it) up += " keyup " + *it;
    ASSERT_TRUE(focus());
    ASSERT_TRUE(x.run("xdotool" + down + " && sleep " + std::to_string(seconds) + " && xdotool" + up));
  };
  // Until the suppressor has seen `count` changes of Fn and no more come for 0.5 s.
  auto settledAt = [&](size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t last = fnChanges();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const size_t now = fnChanges();
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      } else if (now >= count && std::chrono::steady_clock::now() - since > std::chrono::milliseconds(500)) {
        break;
      }
    }
    return last;
  };

  for (size_t i = 0; i < holds.size(); ++i) {
    SCOPED_TRACE("` held " + std::to_string(holds[i]) + " s");
    const size_t before = fnChanges();
    ASSERT_NO_FATAL_FAILURE(hold("grave", holds[i]));
    EXPECT_EQ(settledAt(before + 2), before + 2) << "changes of Fn";
    // The dictation records; a tap of ` ends it, well after the double tap's time.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_NO_FATAL_FAILURE(hold("grave", 0.05));
    EXPECT_EQ(settledAt(before + 4), before + 4) << "changes of Fn with the tap that ends it";
    ASSERT_TRUE(waitForEvent("turn_finished", i + 1)) << "no turn";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::vector<std::string> modes;
  for (const Json& line : lines("turn_finished"))
    modes.push_back(json::getString(line.value("values", Json::object()), "recordingMode").value_or("?"));
  EXPECT_EQ(modes, std::vector<std::string>(holds.size(), "dictation"));

  // Each modifier with `, both orders, and Shift with Control: every Fn change is the suppressor's.
  const char* const modifiers[] = {"Shift_L", "Control_L", "Alt_L", "ISO_Level3_Shift", "Super_L", "Super_R"};
  for (const char* modifier : modifiers) {
    for (const bool fnFirst : {true, false}) {
      // Shift held first turns ` into ~, a character.
      if (!fnFirst && std::string(modifier) == "Shift_L") continue;
      for (const double seconds : {0.3, 1.5}) {
        SCOPED_TRACE(std::string(fnFirst ? "` then " : "") + modifier + (fnFirst ? "" : " then `") +
                     " held " + std::to_string(seconds) + " s");
        const size_t before = fnChanges();
        ASSERT_NO_FATAL_FAILURE(
            hold(fnFirst ? std::string("grave ") + modifier : std::string(modifier) + " grave", seconds));
        // Fn down and up, and, while Fn is down, the Mac's modifiers' own downs and ups when they came after.
        // AltGr is the layout's level, no modifier of the Mac's: Fn's two changes alone. xdotool holds Super_L
        // (the first key X lists for Mod4) with Super_R: Command and right Command, two keys on the Mac.
        const size_t macModifiers = std::string(modifier) == "ISO_Level3_Shift" ? 0
                                    : std::string(modifier) == "Super_R"        ? 2
                                                                                : 1;
        const size_t expected = before + 2 + (fnFirst ? 2 * macModifiers : 0);
        EXPECT_EQ(settledAt(expected), expected) << "the flags of Fn's changes: " << [&] {
          std::string flags;
          const std::vector<Json> changes = lines("system_fn_shortcut_suppressed");
          for (size_t change = before; change < changes.size(); ++change)
            flags +=
                json::getString(changes[change].value("values", Json::object()), "flags").value_or("?") + " ";
          return flags;
        }();
      }
    }
  }
  const size_t before = fnChanges();
  ASSERT_NO_FATAL_FAILURE(hold("grave Shift_L Control_L", 3));
  EXPECT_EQ(settledAt(before + 6), before + 6) << "` then Shift then Control held 3 s";

  // ` then Shift, ` let go first: with Shift down X repeats the ` key and lets go of it as ~, still Fn's key.
  const size_t beforeTilde = fnChanges();
  ASSERT_TRUE(focus());
  ASSERT_TRUE(
      x.run("xdotool keydown grave keydown Shift_L && sleep 1.5 && xdotool keyup grave && sleep 0.3 && "
            "xdotool keyup Shift_L"));
  // Fn down, Shift down, Fn up (Shift's release, Fn up, is none of the suppressor's).
  EXPECT_EQ(settledAt(beforeTilde + 3), beforeTilde + 3);
  const std::vector<Json> last = lines("system_fn_shortcut_suppressed");
  ASSERT_FALSE(last.empty());
  const std::string flags =
      json::getString(last.back().value("values", Json::object()), "flags").value_or("");
  EXPECT_EQ(std::stoull(flags.empty() ? "0" : flags) & platform::kEventFlagMaskSecondaryFn, 0u)
      << "Fn let go with the ` key under Shift";
}

INSTANTIATE_TEST_SUITE_P(Rates, DesktopWindowKeysOnXTest,
                         ::testing::Values(RepeatRate{660, 40}, RepeatRate{100, 5}),
                         [](const ::testing::TestParamInfo<RepeatRate>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

// Where the desktop window stands once the launch has settled, on a bare X server of each size the README
// names, at a launch with the guide done and with it up: wholly on the screen.
struct PlacementCase {
  int width, height;
  bool guideDone;
  friend void PrintTo(const PlacementCase& c, std::ostream* out) {
    *out << c.width << "x" << c.height << (c.guideDone ? "_guideDone" : "_guideUp");
  }
};

class DesktopWindowPlacementOnXTest : public DesktopWindowOnXTest,
                                      public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(DesktopWindowPlacementOnXTest, TheDesktopWindowLiesWhollyOnTheScreen) {
  const PlacementCase& c = GetParam();
  server = std::make_unique<Xvfb>(c.width, c.height);
  const Xvfb& x = *server;
  if (x.display.empty()) GTEST_SKIP() << x.failure;
  ASSERT_NO_FATAL_FAILURE(launch(x, {{"defaults", {{"tavik.onboarding.v3.seen.global", c.guideDone}}}}));
  if (!c.guideDone) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!x.run("xdotool search --onlyvisible --name '^Tavik 入门$'")) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no guide";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  const Geometry frame = settledGeometry(x);
  EXPECT_GT(frame.width, 0);
  EXPECT_TRUE(frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= c.width &&
              frame.y + frame.height <= c.height)
      << "the desktop window at " << frame << " on a " << c.width << "x" << c.height << " screen";
}

// Made taller by the person (xdotool windowsize, as a window manager's border drag) on a screen it shares: it
// keeps the size they gave it and still lies wholly on the screen.
TEST_F(DesktopWindowOnXTest, ResizedByThePersonItKeepsTheirSizeOnTheScreen) {
  server = std::make_unique<Xvfb>(1024, 768);
  const Xvfb& x = *server;
  if (x.display.empty()) GTEST_SKIP() << x.failure;
  ASSERT_NO_FATAL_FAILURE(launch(x, {{"defaults", {{"tavik.onboarding.v3.seen.global", true}}}}));
  // The launch's last step gives the window its menu bar, which grows it: the person's resize comes after
  // that (on a machine slow enough, the window stands still for seconds before it).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (lines("accessibility_permission_already_granted").empty() &&
         lines("accessibility_permission_missing").empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the launch did not finish";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Made again when the app's own layout grew the window after it (seconds late on a loaded machine): a
  // resize the app undid for its own first layout is not the person's resize kept.
  Geometry placed, frame;
  for (int attempt = 0; attempt < 3; ++attempt) {
    placed = settledGeometry(x);
    ASSERT_TRUE(x.run("xdotool windowsize " + findWindow(x) + " " + std::to_string(placed.width + 100) + " " +
                      std::to_string(placed.height + 150)));
    frame = settledGeometry(x);
    if (frame.width == placed.width + 100 && frame.height == placed.height + 150) break;
  }
  EXPECT_EQ(frame.width, placed.width + 100) << frame;
  EXPECT_EQ(frame.height, placed.height + 150) << frame;
  EXPECT_TRUE(frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= 1024 && frame.y + frame.height <= 768)
      << "the desktop window at " << frame << " after the person made it taller";
}

// Under a window manager that decorates (openbox), the display changed by xrandr between 1440 × 900,
// 1024 × 768, 1280 × 960 and 800 × 600, each change from each size to each other once (12 changes): after
// each, once the frames have settled, the desktop window and the dashboard lie wholly on the display, the
// desktop window clear of the dashboard's five sidebar entries, and what lies under the middle of each entry is the dashboard.
TEST_F(DesktopWindowOnXTest, UnderAWindowManagerTheSidebarStaysReachableAfterEachDisplayChange) {
  server = std::make_unique<Xvfb>(1440, 960);
  const Xvfb& x = *server;
  if (x.display.empty()) GTEST_SKIP() << x.failure;
  if (!x.run("command -v xrandr xwininfo xprop")) GTEST_SKIP() << "no xrandr (scripts/setup installs it)";
  WindowManager manager(x);
  if (!manager.failure.empty()) GTEST_SKIP() << manager.failure;
  int monitors = 0;
  auto setDisplay = [&](int width, int height) {
    // A monitor of another name takes the output's place each time (one of the same name cannot change).
    return x.run("xrandr --setmonitor tavik" + std::to_string(++monitors) + " " + std::to_string(width) +
                 "/300x" + std::to_string(height) + "/200+0+0 screen");
  };
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1440, 900}, {1024, 768}, {1280, 960}, {800, 600}};
  const int circuit[] = {0, 1, 0, 2, 0, 3, 1, 2, 1, 3, 2, 3, 0};  // every ordered pair once
  ASSERT_TRUE(setDisplay(1440, 900));
  ASSERT_NO_FATAL_FAILURE(launch(x, {{"defaults", {{"tavik.onboarding.v3.seen.global", true}}}}));
  auto search = [&](const std::string& name) {
    std::string found = x.run("xdotool search --onlyvisible --name '^" + name + "$'").value_or("");
    return found.substr(0, found.find('\n'));
  };
  // A window's frame, its decorations included, as the X server has it.
  auto frameOf = [&](const std::string& window) {
    Geometry g;
    std::istringstream lines(x.run("xwininfo -id " + window).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      auto value = [&](const char* name) {
        const size_t at = line.find(name);
        return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + std::strlen(name));
      };
      if (const int v = value("Absolute upper-left X:"); v >= 0) g.x = v;
      if (const int v = value("Absolute upper-left Y:"); v >= 0) g.y = v;
      if (const int v = value("Width:"); v >= 0) g.width = v;
      if (const int v = value("Height:"); v >= 0) g.height = v;
    }
    int left = 0, right = 0, top = 0, bottom = 0;
    const std::string extents = x.run("xprop -id " + window + " _NET_FRAME_EXTENTS").value_or("");
    if (const size_t at = extents.find('='); at != std::string::npos)
      std::sscanf(extents.c_str() + at + 1, " %d, %d, %d, %d", &left, &right, &top, &bottom);
    return std::pair(g, Geometry{g.x - left, g.y - top, g.width + left + right, g.height + top + bottom});
  };
  // The window manager's frame around `window` (the child of the root window that holds it), in decimal as
  // xdotool names windows.
  auto framing = [&](const std::string& window) {
    unsigned long id = std::stoul(window);
    for (int depth = 0; depth < 8; ++depth) {
      const std::string tree = x.run("xwininfo -tree -id " + std::to_string(id)).value_or("");
      const size_t at = tree.find("Parent window id: ");
      if (at == std::string::npos || tree.find("(the root window)", at) < tree.find('\n', at)) break;
      id = std::stoul(tree.substr(at + 18), nullptr, 16);
    }
    return std::to_string(id);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string board;
  while ((board = search("Tavik · 说话，不要打字")).empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no dashboard";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (size_t step = 1; step < std::size(circuit); ++step) {
    const Size display = sizes[circuit[step]];
    SCOPED_TRACE("change " + std::to_string(step) + " to " + std::to_string(display.width) + "x" +
                 std::to_string(display.height));
    ASSERT_TRUE(setDisplay(display.width, display.height));
    settledGeometry(x);
    const Geometry desktop = frameOf(findWindow(x)).second;
    EXPECT_TRUE(desktop.x >= 0 && desktop.y >= 0 && desktop.x + desktop.width <= display.width &&
                desktop.y + desktop.height <= display.height)
        << "the desktop window at " << desktop;
    // The entries stand where the dashboard's sidebar puts them in its contents: 18 px in, the first 110 px
    // down, each 44 px high and 54 px below the one before.
    const auto [contents, boardFrameOnServer] = frameOf(board);
    EXPECT_TRUE(boardFrameOnServer.x >= 0 && boardFrameOnServer.y >= 0 &&
                boardFrameOnServer.x + boardFrameOnServer.width <= display.width &&
                boardFrameOnServer.y + boardFrameOnServer.height <= display.height)
        << "the dashboard at " << boardFrameOnServer;
    const Geometry entries{contents.x + 18, contents.y + 110, 184, 4 * 54 + 44};
    EXPECT_FALSE(desktop.x < entries.x + entries.width && entries.x < desktop.x + desktop.width &&
                 desktop.y < entries.y + entries.height && entries.y < desktop.y + desktop.height)
        << "the desktop window at " << desktop << " over the entries at " << entries;
    const std::string boardFrame = framing(board);
    for (int entry = 0; entry < 5; ++entry) {
      const int middleX = entries.x + 92, middleY = entries.y + 22 + 54 * entry;
      const std::string under = x.run("xdotool mousemove --sync " + std::to_string(middleX) + " " +
                                      std::to_string(middleY) + " getmouselocation --shell")
                                    .value_or("");
      const size_t at = under.find("WINDOW=");
      EXPECT_EQ(at == std::string::npos ? "" : under.substr(at + 7, under.find('\n', at) - at - 7),
                boardFrame)
          << "under entry " << entry + 1 << " at " << middleX << "," << middleY
          << " (the desktop window's frame is " << framing(findWindow(x)) << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, DesktopWindowPlacementOnXTest,
                         ::testing::Values(PlacementCase{1024, 768, true}, PlacementCase{1024, 768, false},
                                           PlacementCase{1280, 800, true}, PlacementCase{1280, 800, false},
                                           PlacementCase{1440, 900, true}, PlacementCase{1440, 900, false},
                                           PlacementCase{2560, 1440, true}, PlacementCase{2560, 1440, false}),
                         [](const ::testing::TestParamInfo<PlacementCase>& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

}  // namespace
}  // namespace tavik::testing
