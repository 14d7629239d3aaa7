#include "shell/display_loss.h"

#include <unistd.h>

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch.h"
#include "shell/display_check.h"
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

void handOn(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (const QtMessageHandler previous = before.load()) {
    previous(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
  }
}

// Qt's messages while it connects, with what their context names.
struct HeldWord {
  QtMsgType type;
  std::string file, function, category;
  int line;
  QString message;
};
std::mutex heldMutex;
bool holding = false;
std::vector<HeldWord> held;

// Holds the message when words are held; false when it is to be handed on now.
bool hold(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  std::lock_guard lock(heldMutex);
  if (!holding) return false;
  const auto text = [](const char* value) { return std::string(value != nullptr ? value : ""); };
  held.push_back(
      {type, text(context.file), text(context.function), text(context.category), context.line, message});
  return true;
}

// Ends the holding: the held words handed on in order (`dropped`: forgotten).
void releaseHeldWords(bool dropped) {
  std::vector<HeldWord> words;
  {
    std::lock_guard lock(heldMutex);
    holding = false;
    words.swap(held);
  }
  if (dropped) return;
  for (const HeldWord& word : words) {
    const QMessageLogContext context(word.file.c_str(), word.line, word.function.c_str(),
                                     word.category.c_str());
    handOn(word.type, context, word.message);
  }
}

// While Qt connects: the connection the start's question holds to the X server (shell/display_check.h), and
// the actions of the crash signals before the watch's.
std::atomic<int> questionsConnection{-1};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS};
struct sigaction crashActionsBefore[std::size(kCrashSignals)];

// Whether the X server closed the question's connection (it ended). Safe in a signal handler.
bool theServerWent() {
  return displayConnectionClosed(questionsConnection.load());
}

// A crash while Qt connects: the start's end when the server has gone, the crash otherwise (the previous
// action back, the faulting instruction runs again).
void crashWhileQtConnects(int signal) {
  const int savedErrno = errno;
  if (current.load() != nullptr && platform::isMainThread() && theServerWent()) {
    releaseHeldWords(true);
    displayWentAway(true);
  }
  for (size_t i = 0; i < std::size(kCrashSignals); ++i)
    if (kCrashSignals[i] == signal) ::sigaction(signal, &crashActionsBefore[i], nullptr);
  errno = savedErrno;
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QByteArray text = message.toUtf8();
  if (type == QtFatalMsg) {
    // No platform started (inside the QApplication's constructor) because the display does not answer: the X
    // server the start asked has gone, or, where it is there (it took the question and refused Qt's
    // connection: at its limit of clients, or taking none but those it has) or none was asked, the display
    // asked again does not answer. The start ends, Qt's words of it dropped. Otherwise Qt aborts after this
    // word, which follows its others.
    if (current.load() != nullptr && platform::isMainThread() &&
        DisplayLossWatch::saysNoPlatformStarted(text.constData()) &&
        (theServerWent() || missingDisplay().has_value())) {
      releaseHeldWords(true);
      displayWentAway(true);
    }
    releaseHeldWords(false);
  }
  if (type == QtWarningMsg && isDefaultCategory(context.category) && !defaultWarningsShown.load()) {
    // Silenced by the user's rules: only the watch hears it.
  } else if (!hold(type, context, message)) {
    handOn(type, context, message);
  }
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
  releaseHeldWords(false);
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

bool DisplayLossWatch::saysNoPlatformStarted(const char* message) {
  // Qt's abort when every platform it tried failed (one it cannot find is worded otherwise).
  return std::string_view(message).starts_with(
      "This application failed to start because no Qt platform plugin could be initialized");
}

void DisplayLossWatch::qtConnects() {
  {
    std::lock_guard lock(heldMutex);
    holding = true;
  }
  // Qt's X platform opens its Display with Xlib, whose default handler of a fatal I/O error (the server gone
  // inside that opening, before Qt has put its own handler in) says "XIO: fatal IO error" and exits with 1:
  // the watch's says the word instead.
  XSetIOErrorHandler(xlibsFatalError);
  questionsConnection.store(displayConnectionHeld());
  struct sigaction action {};
  action.sa_handler = crashWhileQtConnects;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < std::size(kCrashSignals); ++i)
    ::sigaction(kCrashSignals[i], &action, &crashActionsBefore[i]);
}

void DisplayLossWatch::qtConnected() {
  for (size_t i = 0; i < std::size(kCrashSignals); ++i)
    ::sigaction(kCrashSignals[i], &crashActionsBefore[i], nullptr);
  questionsConnection.store(-1);
  letTheDisplayGo();
  releaseHeldWords(false);
}

bool DisplayLossWatch::saysTheDisplayWentAway(const char* message) {
  // Qt's X platform, in its event processing ("The X11 connection broke (error 1). Did the X11 server die?")
  // and in Xlib's fatal error handler ("The X11 connection broke: I/O error (code 1)").
  return std::string_view(message).starts_with("The X11 connection broke");
}

}  // namespace tavik::shell
