// build/tavik at a first launch, the onboarding guide up, on a real X server under a window manager (openbox) and
// bare, against tavik-standin as its own process, clicked from outside with xdotool as a person clicks: on 800 ×
// 600 the guide, larger than the display, is cut to it and fills it; on 980 × 600 it is the display's size; on
// 1024 × 768 it leaves the display's foot free. Each time the desktop window stands over it, clear of the
// guide's controls. What the X server has under the guide's buttons and under the desktop window's Fn button
// and field is that window; the guide's second step clicked shows its first practice page, the desktop
// window's field is clicked, and the Fn button clicked twice there (a tap to start, a tap to stop) dictates
// into the guide's practice field.
#include <sstream>
#include <string>

#include "shell/tavik_on_x.h"

namespace tavik {
namespace {

using json::Json;
using testing::TavikOnXTest;

struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Frame& f) {
    return out << f.width << "x" << f.height << "+" << f.x << "+" << f.y;
  }
};

struct GuideDisplay {
  const char* name;
  int width, height;
  bool windowManager;
  friend void PrintTo(const GuideDisplay& d, std::ostream* out) { *out << d.name; }
};

class GuideOnXTest : public TavikOnXTest, public ::testing::WithParamInterface<GuideDisplay> {
 protected:
  void SetUp() override {
    // Each test a display of its own, the window manager started on it before the app.
    display_ = std::make_unique<testing::Xvfb>(GetParam().width, GetParam().height);
    if (display_->display.empty()) GTEST_SKIP() << display_->failure;
    if (GetParam().windowManager) {
      manager_ = std::make_unique<testing::WindowManager>(*display_);
      if (!manager_->failure.empty()) GTEST_SKIP() << manager_->failure;
    }
    onServer = display_.get();
    TavikOnXTest::SetUp();
  }

  // The contents of the X window `id` where the X server has them.
  Frame contents(const std::string& id) {
    Frame f;
    std::istringstream lines(x({"xwininfo", "-id", id}).standardOutput);
    for (std::string line; std::getline(lines, line);) {
      auto value = [&](const std::string& name, int& into) {
        if (const size_t at = line.find(name); at != std::string::npos)
          into = std::atoi(line.c_str() + at + name.size());
      };
      value("Absolute upper-left X:", f.x);
      value("Absolute upper-left Y:", f.y);
      value("Width:", f.width);
      value("Height:", f.height);
    }
    return f;
  }

  // The X window of the process titled `title`, once shown.
  std::string window(const std::string& title) {
    const platform::ProcessResult found =
        x({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + title + "$"});
    return found.standardOutput.substr(0, found.standardOutput.find('\n'));
  }

  // The desktop window's and the guide's contents once neither has changed for 1.5 s (a window manager answers
  // each move and resize when it will).
  std::pair<Frame, Frame> settled(const std::string& desktop, const std::string& guide) {
    std::pair<Frame, Frame> last{contents(desktop), contents(guide)};
    auto since = std::chrono::steady_clock::now();
    const auto deadline = since + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() - since < std::chrono::milliseconds(1500) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::pair<Frame, Frame> now{contents(desktop), contents(guide)};
      if (now != last) {
        last = now;
        since = std::chrono::steady_clock::now();
      }
    }
    return last;
  }

  // The top-level X window (a window manager's frame, or the window itself on a bare server) that holds `id`,
  // and the one the X server has under the point (x, y), in decimal as xdotool names windows.
  std::string topLevelOf(const std::string& id) {
    unsigned long window = std::stoul(id);
    for (int depth = 0; depth < 8; ++depth) {
      const std::string tree = x({"xwininfo", "-tree", "-id", std::to_string(window)}).standardOutput;
      const size_t at = tree.find("Parent window id: ");
      if (at == std::string::npos || tree.find("(the root window)", at) < tree.find('\n', at)) break;
      window = std::stoul(tree.substr(at + 18), nullptr, 16);
    }
    return std::to_string(window);
  }
  std::string under(int pointX, int pointY) {
    const std::string shell = x({"xdotool", "mousemove", "--sync", std::to_string(pointX),
                                 std::to_string(pointY), "getmouselocation", "--shell"})
                                  .standardOutput;
    const size_t at = shell.find("WINDOW=");
    return at == std::string::npos ? "" : shell.substr(at + 7, shell.find('\n', at) - at - 7);
  }
  void click(int pointX, int pointY) {
    EXPECT_EQ(
        x({"xdotool", "mousemove", "--sync", std::to_string(pointX), std::to_string(pointY), "click", "1"})
            .exitStatus,
        0);
  }

  std::unique_ptr<testing::Xvfb> display_;
  std::unique_ptr<testing::WindowManager> manager_;
};

// Where the guide's buttons and the desktop window's Fn button stand in their windows' contents, the guide's
// margins 38 px at its sides and 32 px at its top and bottom: the step buttons right-aligned in its 36 px
// header, left of the 34 px exit button, 58 px wide (the first 68), 7 px apart; the next button 104 × 34 at
// its foot's right. The Fn button in the desktop window's middle, the microphone's and the Dock icon's rows
// below it, the field's 70 px above it (its middle 45 px above the Fn button's).
constexpr int kStepTwoFromRight = 38 + 34 + 7 + 7 * (58 + 7) + 58 / 2, kStepFromTop = 32 + 36 / 2;
constexpr int kNextFromRight = 38 + 104 / 2, kNextFromBottom = 32 + 34 / 2;
constexpr int kFnFromBottom = 79, kFieldFromBottom = kFnFromBottom + 45;

TEST_P(GuideOnXTest, TheDesktopWindowStandsOverTheGuideAndItsFnButtonDictatesIntoThePractice) {
  const auto process =
      launchOnX(scenario("guide.json", {{"defaults", {{"tavik.onboarding.v3.seen.global", false}}},
                                        {"transcripts", {"今天下午三点开会"}}}));
  ASSERT_TRUE(process);
  const std::string guide = window("Tavik 入门");
  ASSERT_FALSE(guide.empty()) << "no guide";
  Frame desk, page;
  std::tie(desk, page) = settled(desktopWindow, guide);
  const int width = GetParam().width, height = GetParam().height;
  EXPECT_TRUE(page.x >= 0 && page.y >= 0 && page.x + page.width <= width && page.y + page.height <= height)
      << "the guide at " << page;
  // Its second step, reachable and clicked: the first practice page, whose field takes the keys.
  const int stepX = page.x + page.width - kStepTwoFromRight, stepY = page.y + kStepFromTop;
  EXPECT_EQ(under(stepX, stepY), topLevelOf(guide))
      << "under the second step at " << stepX << "," << stepY << ", the desktop window at " << desk;
  click(stepX, stepY);
  // The desktop window takes the spot clear of the practice page's controls.
  std::tie(desk, page) = settled(desktopWindow, guide);
  const int nextX = page.x + page.width - kNextFromRight, nextY = page.y + page.height - kNextFromBottom;
  EXPECT_EQ(under(nextX, nextY), topLevelOf(guide))
      << "under the next button at " << nextX << "," << nextY << ", the desktop window at " << desk;
  const int fnX = desk.x + desk.width / 2, fnY = desk.y + desk.height - kFnFromBottom;
  EXPECT_EQ(under(fnX, fnY), topLevelOf(desktopWindow))
      << "under the Fn button at " << fnX << "," << fnY << ": the desktop window at " << desk
      << ", the guide at " << page;
  const int fieldX = fnX, fieldY = desk.y + desk.height - kFieldFromBottom;
  EXPECT_EQ(under(fieldX, fieldY), topLevelOf(desktopWindow))
      << "under the field at " << fieldX << "," << fieldY << ": the desktop window at " << desk
      << ", the guide at " << page;
  // The field clicked (which leaves the practice field the keys), then a tap, a second of speech, a tap.
  click(fieldX, fieldY);
  EXPECT_EQ(x({"xdotool", "mousemove", "--sync", std::to_string(fnX), std::to_string(fnY), "click", "1",
               "sleep", "1", "click", "1"})
                .exitStatus,
            0);
  EXPECT_TRUE(waitForEvent("onboarding_practice_insert_done"))
      << journal({"turn_", "insert", "practice", "mic_", "shortcut"});
  endByTerm(*process);
}

INSTANTIATE_TEST_SUITE_P(Displays, GuideOnXTest,
                         ::testing::Values(GuideDisplay{"underOpenbox", 800, 600, true},
                                           GuideDisplay{"bare", 800, 600, false},
                                           GuideDisplay{"underOpenbox980x600", 980, 600, true},
                                           GuideDisplay{"bare980x600", 980, 600, false},
                                           GuideDisplay{"underOpenbox1024x768", 1024, 768, true},
                                           GuideDisplay{"bare1024x768", 1024, 768, false}),
                         [](const ::testing::TestParamInfo<GuideDisplay>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavik
