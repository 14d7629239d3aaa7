#include "shell/display_loss.h"

#include <unistd.h>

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
// quit's bound started in case the main thread never gets to it.
void displayWentAway() {
  if (!platform::isMainThread()) {
    QuitSignals::boundTheQuit(kDisplayGoneStatus);
    for (;;) ::pause();
  }
  // Once: a second word of it would come from inside the quit already running, which cannot start it again.
  if (gone.exchange(true)) return;
  onGone();
  std::abort();  // `onGone` ends the process
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && isDefaultCategory(context.category) && !defaultWarningsShown.load()) {
    // Silenced by the user's rules: only the watch hears it.
  } else if (const QtMessageHandler previous = before.load()) {
    previous(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, message).toLocal8Bit().constData());
  }
  if (current.load() != nullptr && DisplayLossWatch::saysTheDisplayWentAway(message.toUtf8().constData()))
    displayWentAway();
}

}  // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> whenGone) {
  onGone = std::move(whenGone);
  before.store(qInstallMessageHandler(handleMessage));
  filterBefore.store(QLoggingCategory::installFilter(filterCategory));
  current.store(this);
}

DisplayLossWatch::~DisplayLossWatch() {
  current.store(nullptr);
  QLoggingCategory::installFilter(filterBefore.exchange(nullptr));
  qInstallMessageHandler(before.load());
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
