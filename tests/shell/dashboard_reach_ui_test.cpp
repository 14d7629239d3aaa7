// Every control of every page of the dashboard can be reached on the display the window shows on: the
// application assembled as main assembles it, the simulated screen (1440 × 900) fitted to a real display of
// each size the window tests use (the display's own panel at its top), the desktop's window beside the
// dashboard or over its sidebar's foot. On each page each shown button, field, popup and check box, scrolled
// into view by the scroll areas it lies in (as the person scrolls, or Tab does), lies wholly inside every
// widget it is in, and the window lies on the display. Without the page's scroll area the shortcut rows ran
// past the window's right edge at 800 × 600 and less, 禁用 and 恢复默认 cut off.
#include "app_world.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "dashboard/dashboard_window_controller.h"
#include "platform/keyboard.h"
#include "shell/ui/desktop_window.h"
#include "shell/window_arrangement.h"

namespace tavik::shell {
namespace {

// A page as a person comes to it: the signed-in sections (the settings also as the primary account, which
// shows the experiments' card), and the account section signed in, signed out, and its two e-mail forms.
enum class Page {
  overview,
  history,
  dictionary,
  settings,
  primarySettings,
  signedIn,
  welcome,
  emailLogin,
  emailSignup
};
constexpr const char* kPageNames[] = {"overview", "history", "dictionary", "settings",   "primarySettings",
                                      "signedIn", "welcome", "emailLogin", "emailSignup"};

struct ReachCase {
  QSize display;
  Page page;
  friend void PrintTo(const ReachCase& c, std::ostream* out) {
    *out << c.display.width() << "x" << c.display.height() << "_" << kPageNames[static_cast<int>(c.page)];
  }
};

// The displays of the window tests at and under 1024 × 768 (the portrait one too), and one the dashboard fits
// beside the desktop's window.
std::vector<ReachCase> reachCases() {
  std::vector<ReachCase> cases;
  for (QSize display : {QSize(640, 480), QSize(800, 600), QSize(980, 600), QSize(1024, 600), QSize(1024, 768),
                        QSize(768, 1024), QSize(1280, 800)})
    for (int page = 0; page <= static_cast<int>(Page::emailSignup); ++page)
      cases.push_back({display, static_cast<Page>(page)});
  return cases;
}

std::string describe(const QRect& rect) {
  return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) +
         "x" + std::to_string(rect.height());
}

std::string nameOf(const QWidget& control) {
  std::string name = control.metaObject()->className();
  if (const QString text = control.property("text").toString(); !text.isEmpty())
    name += " \"" + text.toStdString() + "\"";
  return name;
}

// Scrolls `area` as the person does with its scroll bars to see `control`: the least that shows it whole, or,
// where it is larger than the view, to its start. A scroll bar not shown scrolls nothing (Qt keeps its range).
void bringIntoView(QScrollArea& area, QWidget& control) {
  const QRect at(control.mapTo(area.widget(), QPoint(0, 0)), control.size());
  const auto scroll = [](QScrollBar& bar, int start, int length, int view) {
    if (!bar.isVisible()) return;
    if (length > view || start < bar.value()) return bar.setValue(start);
    if (start + length > bar.value() + view) bar.setValue(start + length - view);
  };
  scroll(*area.horizontalScrollBar(), at.x(), at.width(), area.viewport()->width());
  scroll(*area.verticalScrollBar(), at.y(), at.height(), area.viewport()->height());
}

// Why `control` cannot be reached in `window`, empty when it can: brought into view by each scroll area it
// lies in, innermost first, the widgets it is in show all of it, or as much of it as the narrowest of them
// holds (a button wider than the page's view on 640 × 480 fills the view), and nothing lies over its middle.
std::string unreachable(QWidget& control, QWidget& window) {
  for (QWidget* up = control.parentWidget(); up != nullptr && up != &window; up = up->parentWidget())
    if (auto* area = qobject_cast<QScrollArea*>(up); area != nullptr && area->widget() != nullptr)
      bringIntoView(*area, control);
  const QRect at(control.mapTo(&window, QPoint(0, 0)), control.size());
  QRect shown = at;
  QSize room = at.size();
  for (QWidget* up = control.parentWidget(); up != nullptr; up = up->parentWidget()) {
    const QRect inside = up == &window ? window.rect() : QRect(up->mapTo(&window, QPoint(0, 0)), up->size());
    shown &= inside;
    room = room.boundedTo(inside.size());
    if (shown.width() < room.width() || shown.height() < room.height())
      return nameOf(control) + " at " + describe(at) + " out of " + up->metaObject()->className() + " at " +
             describe(inside);
    if (up == &window) break;
  }
  // What the window has under the middle of what shows of it: no card laid over it.
  QWidget* hit = window.childAt(shown.center());
  if (hit != &control && !control.isAncestorOf(hit))
    return nameOf(control) + " at " + describe(at) + " under " +
           (hit ? hit->metaObject()->className() : "nothing");
  return "";
}

class DashboardReachTest : public testing::AppWorld, public ::testing::WithParamInterface<ReachCase> {
 protected:
  ~DashboardReachTest() override { desktop.reset(); }
  TavikDashboardWindowController& dashboard() { return app->delegate->dashboard(); }

  // Launched as main launches it on a display of `size`, its panel taking the top 32 px.
  void launch(Scenario scenario, QSize size) {
    display = QRect(0, 32, size.width(), size.height() - 32);
    start(std::move(scenario), {}, [&] {
      fitScreensToDisplay(
          mac, mac.screens().desktop().screens,
          {double(display.x()), double(display.y()), double(display.width()), double(display.height())});
      desktop = std::make_unique<DesktopWindow>(mac, std::vector<platform::Path>{});
      desktop->show();
    });
    sim::runFor(1);
  }

  // Brings the page up with something in it: a turn in the history, a term in the dictionary.
  void open(Page page) {
    switch (page) {
      case Page::overview:
        return dashboard().selectSection(TavikDashboardSection::overview);
      case Page::history:
        mac.keyboard().tap(platform::keycode::function);
        sim::runFor(1.5);
        mac.keyboard().tap(platform::keycode::function);
        sim::runFor(6);
        return dashboard().selectSection(TavikDashboardSection::history);
      case Page::dictionary:
        dashboard().selectSection(TavikDashboardSection::dictionary);
        dashboard().dictionaryField->setText(QStringLiteral("Tavik"));
        dashboard().addDictionaryTermPressed();
        sim::runFor(1);
        return;
      case Page::settings:
      case Page::primarySettings:
        return dashboard().selectSection(TavikDashboardSection::settings);
      case Page::signedIn:
      case Page::welcome:
        return dashboard().selectSection(TavikDashboardSection::account);
      case Page::emailLogin:
        return dashboard().showEmailLoginAccount();
      case Page::emailSignup:
        return dashboard().showEmailSignupAccount();
    }
  }

  QRect display;
  std::unique_ptr<DesktopWindow> desktop;
};

TEST_P(DashboardReachTest, EveryControlOfThePageCanBeReachedOnTheDisplay) {
  const ReachCase& c = GetParam();
  const bool signedOut = c.page >= Page::welcome;
  Scenario scenario = load(signedOut ? "signed_out.json" : "dictionary_turns.json");
  if (c.page == Page::primarySettings) scenario.account.email = "zqv.writer@tavik.invalid";
  launch(std::move(scenario), c.display);
  open(c.page);
  sim::runFor(0.5);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QApplication::processEvents();

  QWidget& window = dashboard().window();
  ASSERT_TRUE(window.isVisible());
  EXPECT_TRUE(display.contains(window.frameGeometry()))
      << "the dashboard at " << describe(window.frameGeometry());
  if (c.page == Page::primarySettings) {
    ASSERT_NE(dashboard().asrPipelinePopup->parentWidget(), nullptr) << "no experiments' card";
  }
  std::vector<std::string> unreached;
  int controls = 0;
  for (QWidget* control : window.findChildren<QWidget*>()) {
    const bool used = qobject_cast<QAbstractButton*>(control) != nullptr ||
                      qobject_cast<QLineEdit*>(control) != nullptr ||
                      qobject_cast<QComboBox*>(control) != nullptr;
    if (!used || !control->isVisible()) continue;
    ++controls;
    if (std::string why = unreachable(*control, window); !why.empty()) unreached.push_back(why);
  }
  EXPECT_GE(controls, 5) << "the sidebar's buttons at least";
  EXPECT_EQ(unreached, std::vector<std::string>{}) << "the dashboard at " << describe(window.frameGeometry());
}

INSTANTIATE_TEST_SUITE_P(DisplaysAndPages, DashboardReachTest, ::testing::ValuesIn(reachCases()));

}  // namespace
}  // namespace tavik::shell
