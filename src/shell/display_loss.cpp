#include "shell/display_loss.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/dispatch.h"
#include "shell/quit_signals.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the names of the headers above.
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace tavik::shell {
namespace {

// The watch alive now (one at a time), read by the message handler on any thread.
std::atomic<DisplayLossWatch*> current{nullptr};
// The handler the watch replaced (another thread's message may read it while the watch is installed), and
// what the watch runs: only the main thread sets and runs it.
std::atomic<QtMessageHandler> before{nullptr};
std::function<void()> onGone;
std::atomic<bool> gone{false};

// The user's logging rules (QT_LOGGING_RULES, a qtlogging.ini) may turn off the warnings of Qt's default
// category, where the word that the connection broke comes: Qt then hands it to no handler at all and exits.
// While the watch lives, that category's warnings always reach its handler, which hands on only what the
// rules let through. The filter the watch replaced, and what it made of those warnings.
std::atomic<QLoggingCategory::CategoryFilter> filterBefore{nullptr};
std::atomic<bool> defaultWarningsShown{true};

bool isDefaultCategory(const char* name) {
  return name != nullptr && std::strcmp(name, "default") == 0;
}

// Qt calls it for every category, with its registry locked, whenever the rules change.
void filterCategory(QLoggingCategory* category) {
  // Absent only while the watch installs it: the categories then still hold what the rules made of them.
  if (const auto previous = filterBefore.load()) previous(category);
  if (!isDefaultCategory(category->categoryName())) return;
  defaultWarningsShown.store(category->isWarningEnabled());
  category->setEnabled(QtWarningMsg, true);
}

// The display is gone: the main thread runs the quit (never returning); another thread is held, with the
// quit's bound started in case the main thread never gets to it. `thenEnds`: the caller would end the process
// (Qt's event processing, Xlib's end after its fatal I/O error) were this to return.
void displayWentAway(bool thenEnds) {
  if (!platform::isMainThread()) {
    QuitSignals::boundTheQuit(kDisplayGoneStatus);
    for (;;) ::pause();
  }
  // A second word comes from a call on the dead connection inside the quit already running: the quit goes
  // on from here, the call left behind (returning into it would end the process, or crash it on the dead
  // Display). A word that ends nothing (Qt's of Xlib's fatal error, Xlib's end then coming) changes nothing.
  if (gone.exchange(true) && !thenEnds) return;
  onGone();
  std::abort();  // `onGone` ends the process
}

// Xlib's fatal I/O error (a call on the dead Display: during the quit, its teardown after the main loop, or
// before Qt's event processing notices): Qt's handler of it says so and ends the process with exit(1) (Xlib's
// default handler, which it calls, does), and so would Xlib's own end after any handler that returns. Both are
// the watch's instead: the word, as Qt's, reaches the watch (which runs the quit), and the end hands over to
// the quit, running or not. Without a watch a quit runs already (the main loop has ended), cut here: the
// process ends as its bound would end it, by the signal taken or with the display's status.
std::atomic<xcb_connection_t*> qtsConnection{nullptr};

int xlibsFatalError(Display* /*display*/) {
  xcb_connection_t* connection = qtsConnection.load();
  qWarning("The X11 connection broke: Xlib's I/O error (code %d)",
           connection ? xcb_connection_has_error(connection) : -1);
  return 0;
}

void xlibWouldExit(Display* /*display*/, void* /*unused*/) {
  if (current.load() != nullptr) displayWentAway(true);
  gone.store(true);
  QuitSignals::boundTheQuit(kDisplayGoneStatus);
  QuitSignals::endBy(QuitSignals::received());
}

// How a handler of Xlib's fatal I/O error words it (Qt's: "The X11 connection broke: I/O error (code 1)"),
// Xlib's end coming after it.
constexpr std::string_view kXlibsWord = "The X11 connection broke:";

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && isDefaultCategory(context.category) && !defaultWarningsShown.load()) {
    // Silenced by the user's rules: only the watch hears it.
  } else if (const QtMessageHandler previous = before.load()) {
    previous(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
  }
  const QByteArray text = message.toUtf8();
  if (current.load() != nullptr && DisplayLossWatch::saysTheDisplayWentAway(text.constData()))
    displayWentAway(!std::string_view(text.constData()).starts_with(kXlibsWord));
}

}  // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> whenGone) {
  onGone = std::move(whenGone);
  before.store(qInstallMessageHandler(handleMessage));
  filterBefore.store(QLoggingCategory::installFilter(filterCategory));
  current.store(this);
  takeXlibsFatalError();
}

DisplayLossWatch::~DisplayLossWatch() {
  current.store(nullptr);
  QLoggingCategory::installFilter(filterBefore.exchange(nullptr));
  qInstallMessageHandler(before.load());
}

void DisplayLossWatch::takeXlibsFatalError() {
  const auto* qt = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  const auto* x11 = qt ? qt->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  // Another platform (offscreen, Wayland), or Qt's X platform without its Xlib Display: no Xlib to end it.
  Display* display = x11 ? x11->display() : nullptr;
  if (display == nullptr) return;
  qtsConnection.store(x11->connection());
  XSetIOErrorHandler(xlibsFatalError);
  XSetIOErrorExitHandler(display, xlibWouldExit, nullptr);
}

bool DisplayLossWatch::displayGone() {
  return gone.load();
}

bool DisplayLossWatch::saysTheDisplayWentAway(const char* message) {
  // Qt's X platform, in its event processing ("The X11 connection broke (error 1). Did the X11 server die?")
  // and in Xlib's fatal error handler ("The X11 connection broke: I/O error (code 1)").
  return std::string_view(message).starts_with("The X11 connection broke");
}

}  // namespace tavik::shell
