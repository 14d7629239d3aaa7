// Where a control of build/tavik's dashboard lies in its window, for a test that clicks it from outside
// (xdotool sees only the app's top-level windows). The dashboard lays its window out alike wherever it runs:
// Qt takes 96 logical DPI on X and offscreen alike and the same fonts through fontconfig. So this program
// builds the same dashboard on Qt's offscreen platform at the size the app's window has on the X server,
// shows the page the person sees there, and reads where the control lies inside the window.
#pragma once

// Before any Qt header: the client's headers use a name Qt defines as a macro.
#include "cloud/cloud_client.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QPoint>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "core/account_session_store.h"
#include "core/data_store.h"
#include "dashboard/dashboard_window_controller.h"
#include "platform/files.h"
#include "shell/tavik_on_x.h"
#include "support/qt_offscreen.h"

namespace tavik::testing {

// The account section as the person finds it: signed in (its card with 退出登录), signed out (the welcome card
// with 使用邮箱登录), and its e-mail sign-in form.
enum class AccountPage { signedIn, welcome, emailLogin };

class DashboardLayout {
 public:
  // The middle of the control named `name` on `page` of a dashboard window `width` × `height`, in the
  // window's own coordinates: a button by its title (a sidebar entry by its section's: "账号"), a field by
  // its placeholder ("name@example.com", "至少 8 位"). Nullopt when the page has no such control shown.
  static std::optional<QPoint> middleOf(AccountPage page, int width, int height, const std::string& name) {
    DashboardLayout& layout = shared();
    TavikDashboardWindowController& dashboard = *layout.controller_;
    if (page == AccountPage::signedIn) {
      layout.sessions_.save({"layout-account", "layout@tavik.invalid", "email", "layout-token", 1});
    } else {
      layout.sessions_.clear();
    }
    dashboard.refresh();
    dashboard.selectSection(TavikDashboardSection::account);
    if (page == AccountPage::emailLogin) dashboard.showEmailLoginAccount();
    if (page == AccountPage::welcome) dashboard.showAccountEntry();
    QWidget& window = dashboard.window();
    window.resize(width, height);
    window.show();
    QCoreApplication::processEvents();
    window.layout()->activate();
    QCoreApplication::processEvents();
    const QString wanted = QString::fromStdString(name);
    for (QWidget* widget : window.findChildren<QWidget*>()) {
      if (!widget->isVisibleTo(&window)) continue;
      const auto* button = qobject_cast<QAbstractButton*>(widget);
      const auto* entry = dynamic_cast<TavikSidebarButton*>(widget);
      const auto* field = qobject_cast<QLineEdit*>(widget);
      if ((entry != nullptr && entry->menuTitle == name) ||
          (entry == nullptr && button != nullptr && button->text() == wanted) ||
          (field != nullptr && field->placeholderText() == wanted))
        return widget->mapTo(&window, widget->rect().center());
    }
    return std::nullopt;
  }

 private:
  DashboardLayout() {
    // The session file and the profiles go to a home of this program's own, never the user's.
    platform::setHomeDirectory(folder_);
    DashboardCollaborators collaborators;
    collaborators.sessions = &sessions_;
    collaborators.dataStore = store_.get();
    collaborators.cloudClient = client_.get();
    controller_ = std::make_unique<TavikDashboardWindowController>(std::move(collaborators));
  }
  static DashboardLayout& shared() {
    qtApplication();
    static DashboardLayout* layout = new DashboardLayout;  // never destroyed, as the QApplication
    return *layout;
  }

  platform::Path folder_ = platform::files::makeTemporaryDirectory("tavik-dashboard-layout").value();
  TavikAccountSessionStore sessions_;
  std::shared_ptr<TavikCloudClient> client_ =
      TavikCloudClient::make(*platform::URL::parse("https://api.tavik.invalid"));
  std::shared_ptr<TavikDataStore> store_ = TavikDataStore::make(client_, sessions_);
  std::unique_ptr<TavikDashboardWindowController> controller_;
};

// The tests of TavikOnXTest that click and type in build/tavik's dashboard from outside, as a person does.
class DashboardOnXTest : public TavikOnXTest {
 protected:
  // The dashboard's X window once it is shown; empty (the test has failed) when it is not after a minute.
  std::string dashboardWindow() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;; std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
      const std::string found =
          x({"xdotool", "search", "--onlyvisible", "--name", "^Tavik · 说话，不要打字$"}).standardOutput;
      if (!found.empty()) return found.substr(0, found.find('\n'));
      if (std::chrono::steady_clock::now() >= deadline) break;
    }
    ADD_FAILURE() << "no dashboard";
    return "";
  }

  // A click on the control `name` of `page` (see `DashboardLayout::middleOf`) in the app's dashboard: the
  // pointer moved to its middle, the window there read off the X server, the first button pressed and
  // released. Then the window's contents take the keys, as a window manager gives them a clicked window.
  void clickInDashboard(AccountPage page, const std::string& name) {
    const std::string window = dashboardWindow();
    ASSERT_FALSE(window.empty());
    int width = 0, height = 0;
    std::istringstream lines(x({"xdotool", "getwindowgeometry", "--shell", window}).standardOutput);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("WIDTH=", 0) == 0) width = std::atoi(line.c_str() + 6);
      if (line.rfind("HEIGHT=", 0) == 0) height = std::atoi(line.c_str() + 7);
    }
    const std::optional<QPoint> middle = DashboardLayout::middleOf(page, width, height, name);
    ASSERT_TRUE(middle) << "no " << name << " in a dashboard of " << width << "x" << height;
    ASSERT_NO_FATAL_FAILURE(
        xdotool({"mousemove", "--window", window, std::to_string(middle->x()), std::to_string(middle->y())}));
    if (onServer == nullptr) {
      // No window manager frames it: the window under the pointer is the dashboard's own.
      const std::string under = x({"xdotool", "getmouselocation", "--shell"}).standardOutput;
      EXPECT_NE(under.find("WINDOW=" + window + "\n"), std::string::npos)
          << name << " at " << middle->x() << "," << middle->y() << " of the dashboard " << window
          << " is covered:\n"
          << under << "(the desktop's window is " << desktopWindow << ")";
    }
    ASSERT_NO_FATAL_FAILURE(xdotool({"click", "1"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"windowfocus", "--sync", window}));
    // The dashboard lays the page out again before the person's next look.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }

  // Types `text` into the field `name` of `page` as a person does: a click into it, all it held selected
  // (Control+A), the text typed over it.
  void typeInDashboard(AccountPage page, const std::string& name, const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(clickInDashboard(page, name));
    ASSERT_NO_FATAL_FAILURE(xdotool({"key", "ctrl+a"}));
    ASSERT_NO_FATAL_FAILURE(xdotool({"type", "--delay", "15", text}));
  }

  // As the person signs in by e-mail in the dashboard's account section, signed out: 使用邮箱登录, the
  // address, the password, 登录.
  void signInByEmail(const std::string& email, const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(clickInDashboard(AccountPage::welcome, "使用邮箱登录"));
    ASSERT_NO_FATAL_FAILURE(typeInDashboard(AccountPage::emailLogin, "name@example.com", email));
    ASSERT_NO_FATAL_FAILURE(typeInDashboard(AccountPage::emailLogin, "至少 8 位", password));
    ASSERT_NO_FATAL_FAILURE(clickInDashboard(AccountPage::emailLogin, "登录"));
  }
};

}  // namespace tavik::testing
