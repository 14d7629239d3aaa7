#include "shell/display_check.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QString>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tavik::shell {
namespace {

// How the person gives the app an X display: a desktop session's own, or a server started for it.
constexpr const char* kHowToGiveAnXDisplay =
    "run it in a desktop session, or start an X server and name it (Xvfb :99 & export DISPLAY=:99)";
constexpr const char* kNoDisplay = "no display to show the app on: ";
// The same where Qt lacks the platform a display needs (its plugin), not the display alone.
constexpr const char* kNoPlatform = "Qt cannot show the app: ";
// How long a server that takes connections on its socket may take to let the question in (it resets).
constexpr auto kServerResetWait = std::chrono::seconds(2);
// How long the X server may take to answer a connection: one that takes it and says nothing (a server stopped
// or hung, a socket something else listens on) would hold the start for good, as it holds Qt's X platform.
// A server on a slow link answers well within it.
constexpr auto kServerAnswerWait = std::chrono::seconds(10);

std::mutex heldMutex;
xcb_connection_t* held = nullptr;
// The DISPLAY whose server last answered the question.
std::string answered;

// The wait, as a line says it: "10 s".
std::string theWait() {
  return std::to_string(std::chrono::seconds(kServerAnswerWait).count()) + " s";
}

std::string noServerAnswers(const std::string& display) {
  return "no X server answers on DISPLAY=" + display + "; " + kHowToGiveAnXDisplay;
}

// Holds `connection` (none: nothing), closing the one held before once the new one is in.
void hold(xcb_connection_t* connection) {
  xcb_connection_t* before = nullptr;
  {
    std::lock_guard lock(heldMutex);
    before = std::exchange(held, connection);
  }
  if (before != nullptr) xcb_disconnect(before);
}

// Waits until `fd` is ready for `events`, or `deadline` has passed: whether it is.
bool readyBy(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, events, 0};
    const int got = ::poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (got > 0) return true;
    if (got == 0 || errno != EINTR) return false;
  }
}

// Where a connection went: its descriptor once taken; or why there is none.
struct Reached {
  enum Kind {
    taken,
    nothingThere,
    otherForm,
    unknownProtocol,
    noHost,
    unknownHost,
    lookUpUnanswered,
    noAnswer
  } kind;
  int fd = -1;
};

// Connects `fd` (non-blocking) to `address`, waiting until `deadline` at most: a socket whose listener's queue
// is full takes nothing meanwhile (a Unix socket's says so at once, a host's drops the request and says
// nothing), a host that never answers holds a blocking connect for minutes.
Reached::Kind connectBy(int fd, const sockaddr* address, socklen_t length,
                        std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    if (::connect(fd, address, length) == 0) return Reached::taken;
    if (errno == EINTR) continue;
    if (errno == EINPROGRESS) {
      if (!readyBy(fd, POLLOUT, deadline)) return Reached::noAnswer;
      int error = 0;
      socklen_t size = sizeof error;
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
      return error == 0 ? Reached::taken : Reached::nothingThere;
    }
    if (errno != EAGAIN) return Reached::nothingThere;
    if (std::chrono::steady_clock::now() >= deadline) return Reached::noAnswer;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// A connection to the Unix-domain socket at `path` (abstract when it begins with '\0'), waiting until
// `deadline` at most for a listener whose queue is full.
Reached connectToSocket(const std::string& path, std::chrono::steady_clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return {Reached::nothingThere};
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {Reached::nothingThere};
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] != '\0'));
  const Reached::Kind kind = connectBy(fd, reinterpret_cast<const sockaddr*>(&address), length, deadline);
  if (kind == Reached::taken) return {kind, fd};
  ::close(fd);
  return {kind};
}

// The addresses of `host` for `port`, looked up until `deadline` at most (a name server that does not answer
// holds getaddrinfo for its own timeouts, each try of each server): none when the name is not known (`known`
// false) or the look-up did not end in time.
struct Looked {
  std::mutex mutex;
  std::condition_variable done;
  bool ended = false;
  bool abandoned = false;
  addrinfo* found = nullptr;
  int error = 0;
};
Reached connectToHost(const std::string& host, int port, std::chrono::steady_clock::time_point deadline) {
  auto looked = std::make_shared<Looked>();
  std::thread([looked, host, port] {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    std::lock_guard lock(looked->mutex);
    if (looked->abandoned) {
      if (error == 0) ::freeaddrinfo(found);
      return;
    }
    looked->found = error == 0 ? found : nullptr;
    looked->error = error;
    looked->ended = true;
    looked->done.notify_all();
  }).detach();
  addrinfo* found = nullptr;
  {
    std::unique_lock lock(looked->mutex);
    if (!looked->done.wait_until(lock, deadline, [&] { return looked->ended; })) {
      looked->abandoned = true;
      return {Reached::lookUpUnanswered};
    }
    if (looked->error != 0)
      return {looked->error == EAI_AGAIN ? Reached::lookUpUnanswered : Reached::unknownHost};
    found = looked->found;
  }
  Reached reached{Reached::nothingThere};
  for (const addrinfo* at = found; at != nullptr && reached.kind != Reached::taken; at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
    if (fd < 0) continue;
    const Reached::Kind kind = connectBy(fd, at->ai_addr, at->ai_addrlen, deadline);
    if (kind == Reached::taken) {
      reached = {kind, fd};
    } else {
      ::close(fd);
      // One address that never answered used the wait up: the next has none left.
      if (kind == Reached::noAnswer) reached.kind = kind;
    }
  }
  ::freeaddrinfo(found);
  return reached;
}

bool namesADisplay(const char* name) {
  char* host = nullptr;
  int number = 0;
  int screen = 0;
  const bool parsed = xcb_parse_display(name, &host, &number, &screen) != 0;
  std::free(host);
  return parsed;
}

// A connection to where the X display `name` is served (its socket, abstract or in /tmp/.X11-unix, or a host's
// port for it), made by `deadline` at most.
Reached connectWhereTheDisplayIsServed(const char* name, std::chrono::steady_clock::time_point deadline) {
  char* host = nullptr;
  int number = 0;
  int screen = 0;
  if (xcb_parse_display(name, &host, &number, &screen) == 0) return {Reached::otherForm};
  std::string hostName = host != nullptr ? host : "";
  std::free(host);
  // The protocol before the host ("tcp/host:0", up to the name's last '/'), as libxcb reads it: it knows
  // these four, connects to the display's Unix socket for "unix" whatever the host, and needs a host for the
  // others.
  std::string protocol;
  if (const char* slash = std::strrchr(name, '/'); slash != nullptr) protocol.assign(name, slash);
  if (!protocol.empty() && protocol != "unix" && protocol != "tcp" && protocol != "inet" &&
      protocol != "inet6")
    return {Reached::unknownProtocol};
  if (!protocol.empty() && protocol != "unix" && hostName.empty()) return {Reached::noHost};
  if (protocol == "unix" || (protocol.empty() && (hostName.empty() || hostName == "unix"))) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    const Reached abstract = connectToSocket(std::string(1, '\0') + path, deadline);
    return abstract.kind == Reached::nothingThere ? connectToSocket(path, deadline) : abstract;
  }
  if (hostName.find('/') != std::string::npos) return {Reached::otherForm};  // a socket's path
  // An IPv6 address in brackets ("[::1]:0"), which libxcb takes without them.
  if (hostName.size() > 2 && hostName.front() == '[' && hostName.back() == ']')
    hostName = hostName.substr(1, hostName.size() - 2);
  return connectToHost(hostName, 6000 + number, deadline);
}

// Whether the other end of the connection `fd` closed it (the server ended).
bool closedByTheServer(int fd) {
  char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// The answer of $DISPLAY's server to one connection, made as Qt's X platform makes it (its authority, the
// screen number Xlib checks).
struct Answer {
  xcb_connection_t* connection = nullptr;  // held by whoever takes the answer; none when it never came
  int error = 0;
  // What the server said of its refusal (libxcb writes it on stderr: "Authorization required, …").
  std::string refusal;
};

// The question's thread and its asker share this: the thread may still wait on a server that never answers
// when its asker has gone on, and then drops the connection itself once it has one.
struct Question {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false;
  bool abandoned = false;
  Answer answer;
};

// Replaces the standard error with a pipe while libxcb may write a refusal on it (a line on each connection a
// server refuses: the start says its own line instead), and reads what came.
class RefusalCapture {
 public:
  RefusalCapture() {
    std::fflush(stderr);
    if (::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0 || ::dup2(ends_[1], STDERR_FILENO) < 0) {
      close();
      return;
    }
  }
  ~RefusalCapture() { end(); }
  RefusalCapture(const RefusalCapture&) = delete;
  RefusalCapture& operator=(const RefusalCapture&) = delete;

  // The standard error given back (once); what was written meanwhile, on one line.
  std::string end() {
    std::string said;
    if (saved_ >= 0) ::dup2(saved_, STDERR_FILENO);
    if (ends_[0] >= 0) {
      char buffer[512];
      for (ssize_t got; (got = ::read(ends_[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(got));
    }
    close();
    std::replace_if(
        said.begin(), said.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
    while (!said.empty() && std::isspace(static_cast<unsigned char>(said.front()))) said.erase(0, 1);
    return said;
  }

 private:
  void close() {
    for (int* fd : {&saved_, &ends_[0], &ends_[1]})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

// Connects to $DISPLAY's server, waiting for its answer until `deadline`: none when it has not answered by
// then.
std::optional<Answer> ask(std::chrono::steady_clock::time_point deadline) {
  auto question = std::make_shared<Question>();
  RefusalCapture capture;
  std::thread([question] {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen);
    std::lock_guard lock(question->mutex);
    if (question->abandoned) {
      xcb_disconnect(connection);
      return;
    }
    question->answer.connection = connection;
    question->answer.error = xcb_connection_has_error(connection);
    question->done = true;
    question->answered.notify_all();
  }).detach();
  std::unique_lock lock(question->mutex);
  if (!question->answered.wait_until(lock, deadline, [&] { return question->done; })) {
    question->abandoned = true;
    return std::nullopt;
  }
  lock.unlock();
  question->answer.refusal = capture.end();
  return std::move(question->answer);
}

// What the X server of `display` ("DISPLAY=…") said of its refusal, told as what it is: at its limit of clients,
// not letting this user in, or another reason it gave.
std::string refusedBecause(const std::string& display, const std::string& refusal) {
  std::string lower = refusal;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const std::string says = "it says \"" + refusal + "\"";
  if (lower.find("maximum number of clients") != std::string::npos)
    return "the X server on " + display + " is at its limit of clients (" + says +
           "); close some of the programs on it, or start an X server for the app (Xvfb :99 & export "
           "DISPLAY=:99)";
  if (lower.find("authoriz") != std::string::npos ||
      lower.find("no protocol specified") != std::string::npos || lower.find("cookie") != std::string::npos ||
      lower.empty())
    return "the X server on " + display + " does not let this user in (" +
           (lower.empty() ? "" : says + "; ") + "see its authority, XAUTHORITY); " + kHowToGiveAnXDisplay;
  return "the X server on " + display + " refuses the connection (" + says + "); " + kHowToGiveAnXDisplay;
}

// Why the X server of $DISPLAY cannot be reached, as Qt's X platform would find it; none when it answers (its
// connection then held). Every step waits until the one deadline at most.
std::optional<std::string> xDisplayMissing() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return std::string("DISPLAY is not set; ") + kHowToGiveAnXDisplay;
  const std::string display = std::string("DISPLAY=") + name;
  if (!namesADisplay(name))
    return display + " names no X display (it reads like :0 or host:0); " + kHowToGiveAnXDisplay;
  const auto asked = std::chrono::steady_clock::now();
  const auto deadline = asked + kServerAnswerWait;
  const std::string waited = " (" + theWait() + "); ";
  // Open while the question is asked: a server resetting as its last client went takes it, and does not reset
  // again when the question's own connection comes in.
  const Reached where = connectWhereTheDisplayIsServed(name, deadline);
  switch (where.kind) {
    case Reached::nothingThere:
      return noServerAnswers(name);
    case Reached::unknownProtocol:
      return display + " names a protocol X does not have (\"" + std::string(name, std::strrchr(name, '/')) +
             "\"; X has unix, tcp, inet and inet6, as in unix/:0 or tcp/host:0); " + kHowToGiveAnXDisplay;
    case Reached::noHost:
      return display + " names no host for its protocol (as in tcp/host:0); " + kHowToGiveAnXDisplay;
    case Reached::unknownHost:
      return "the host of " + display + " is not known (its name does not resolve); " + kHowToGiveAnXDisplay;
    case Reached::lookUpUnanswered:
      return "the host name of " + display + " could not be looked up (no name server answered within " +
             theWait() + "); " + kHowToGiveAnXDisplay;
    case Reached::noAnswer:
      return "the host of " + display + " does not answer the connection to its X server" + waited +
             kHowToGiveAnXDisplay;
    case Reached::taken:
    case Reached::otherForm:
      break;
  }
  const int served = where.kind == Reached::taken ? where.fd : -2;
  // The screen too, as Xlib (which Qt's X platform opens its Display with) checks it.
  xcb_connection_t* connection = nullptr;
  int error = 0;
  std::string refusal;
  for (;;) {
    std::optional<Answer> answer = ask(deadline);
    if (!answer) {
      if (served >= 0) ::close(served);
      return "the X server on " + display + " does not answer" + waited + kHowToGiveAnXDisplay;
    }
    connection = answer->connection;
    error = answer->error;
    refusal = answer->refusal;
    // A server taking connections that drops this one, saying nothing of why, is resetting: asked again,
    // unless it ended.
    if (error != XCB_CONN_ERROR || !refusal.empty() || served < 0 || closedByTheServer(served) ||
        std::chrono::steady_clock::now() >= asked + kServerResetWait)
      break;
    xcb_disconnect(connection);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (error == 0) {
    hold(connection);
    std::lock_guard lock(heldMutex);
    answered = name;
  }
  // Whether a server took connections all along: one that ended meanwhile answers no more.
  const bool aServerTakesConnections = served >= 0 && !closedByTheServer(served);
  if (served >= 0) ::close(served);
  if (error == 0) return std::nullopt;
  xcb_disconnect(connection);
  switch (error) {
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return display + " names a screen its X server does not have; " + kHowToGiveAnXDisplay;
    case XCB_CONN_ERROR:
      if (aServerTakesConnections || !refusal.empty()) return refusedBecause(display, refusal);
      if (served == -2)
        return "no X server answers on " + display + " (or it does not let this user in); " +
               kHowToGiveAnXDisplay;
      return noServerAnswers(name);
    default:
      return "the X server on " + display + " refused the connection (error " + std::to_string(error) +
             "); " + kHowToGiveAnXDisplay;
  }
}

// Why the Wayland compositor Qt's Wayland platform would connect to cannot be reached; none when it answers
// a round trip (wl_display.sync, whose callback it sends back) within the wait, as Qt's platform waits for
// its first.
std::optional<std::string> waylandDisplayMissing() {
  // A socket handed over by whoever started the app: nothing to ask without taking it.
  if (const char* handed = std::getenv("WAYLAND_SOCKET"); handed != nullptr && *handed != '\0')
    return std::nullopt;
  // As libwayland takes it: unset is "wayland-0", an empty one names the runtime folder itself.
  const char* given = std::getenv("WAYLAND_DISPLAY");
  const std::string name = given != nullptr ? given : "wayland-0";
  std::string path = name;
  if (!name.starts_with('/')) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
      return "XDG_RUNTIME_DIR is not set, where the Wayland compositor's socket " + name + " would be";
    path = std::string(runtime) + "/" + name;
  }
  const auto deadline = std::chrono::steady_clock::now() + kServerAnswerWait;
  const std::string waited = " (" + theWait() + ")";
  const Reached reached = connectToSocket(path, deadline);
  if (reached.kind == Reached::noAnswer)
    return "the Wayland compositor on " + path + " does not answer" + waited;
  if (reached.kind != Reached::taken) return "no Wayland compositor answers on " + path;
  // wl_display (object 1) sync (request 0, 12 bytes) with the callback's new id 2.
  const uint32_t sync[3] = {1, (12u << 16) | 0u, 2};
  bool answers = ::send(reached.fd, sync, sizeof sync, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof sync);
  uint32_t reply[2] = {0, 0};
  answers = answers && readyBy(reached.fd, POLLIN, deadline);
  const ssize_t got = answers ? ::recv(reached.fd, reply, sizeof reply, MSG_WAITALL) : -1;
  ::close(reached.fd);
  if (!answers) return "the Wayland compositor on " + path + " does not answer" + waited;
  if (got <= 0) return "the Wayland compositor on " + path + " closed the connection";
  // Its first event: the callback's "done" (object 2, event 0, 12 bytes); wl_display's error (object 1,
  // event 0) where it refused the request; anything else is not the Wayland protocol.
  if (got == static_cast<ssize_t>(sizeof reply) && reply[0] == 2 && (reply[1] & 0xffff) == 0 &&
      (reply[1] >> 16) == 12)
    return std::nullopt;
  if (got == static_cast<ssize_t>(sizeof reply) && reply[0] == 1 && (reply[1] & 0xffff) == 0)
    return "the Wayland compositor on " + path + " refused the app's first request (a protocol error)";
  return "what listens on " + path + " is no Wayland compositor (its answer is not the Wayland protocol)";
}

// The interface every Qt platform plugin declares.
constexpr const char* kPlatformPluginInterface =
    "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3";

// Qt's platform plugins as it finds them: each key (in lower case, as Qt matches a platform's name) with the
// files Qt would try for it. Qt looks in QT_QPA_PLATFORM_PLUGIN_PATH's folder first and, where the plugin it
// finds there does not make the platform (it does not load), once more in its own folders: "platforms" in
// each of QT_PLUGIN_PATH's folders, Qt's own plugin folder and the program's folder, taking the first file
// there that declares the key. Read from each file's metadata, as Qt reads it, without loading any.
struct PlatformPlugins {
  struct Key {
    std::string name;
    std::vector<std::string> files;  // QT_QPA_PLATFORM_PLUGIN_PATH's, then the first of Qt's own folders'
    bool inQtsFolders = false;
  };
  std::vector<Key> keys;
  std::string folders;  // where they were looked for, for the line

  const std::vector<std::string>* filesOf(const std::string& name) const {
    for (const Key& key : keys)
      if (key.name == name) return &key.files;
    return nullptr;
  }
  void add(const std::string& name, const std::string& file, bool inQtsFolders) {
    for (Key& key : keys) {
      if (key.name != name) continue;
      // One file of each search: the first.
      if (inQtsFolders && !key.inQtsFolders) {
        key.files.push_back(file);
        key.inQtsFolders = true;
      }
      return;
    }
    keys.push_back({name, {file}, inQtsFolders});
  }
  std::string names() const {
    std::vector<std::string> sorted;
    for (const Key& key : keys) sorted.push_back(key.name);
    std::sort(sorted.begin(), sorted.end());
    std::string said;
    for (const std::string& key : sorted) said += (said.empty() ? "" : ", ") + key;
    return said.empty() ? "none" : said;
  }
};

PlatformPlugins platformPlugins() {
  PlatformPlugins plugins;
  const QString chosenFolder = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
  std::vector<QString> folders;
  const auto add = [&](const QString& folder) {
    if (!folder.isEmpty() && std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
  };
  add(chosenFolder);
  for (const QString& folder :
       qEnvironmentVariable("QT_PLUGIN_PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts))
    add(folder + QStringLiteral("/platforms"));
  add(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
  add(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/platforms"));
  for (const QString& folder : folders) {
    if (!QFileInfo(folder).isDir()) continue;
    const bool inQtsFolders = chosenFolder.isEmpty() || folder != chosenFolder;
    plugins.folders += (plugins.folders.empty() ? "" : ", ") + folder.toStdString();
    // In the order of their names, as Qt reads the folder.
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder.toStdString(), error))
      if (entry.is_regular_file(error)) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
      const QString file = QString::fromStdString(path);
      if (!QLibrary::isLibrary(file)) continue;
      const QJsonObject meta = QPluginLoader(file).metaData();
      if (meta.value(QStringLiteral("IID")).toString() != QLatin1String(kPlatformPluginInterface)) continue;
      for (const QJsonValue key :
           meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray()) {
        const std::string name = key.toString().toLower().toStdString();
        if (!name.empty()) plugins.add(name, file.toStdString(), inQtsFolders);
      }
    }
  }
  if (plugins.folders.empty()) plugins.folders = "none of Qt's plugin folders exists";
  return plugins;
}

// Where a platform's plugin comes from, for a line saying it is missing.
std::string howToInstall(const std::string& platform) {
  if (platform.starts_with("wayland")) return "on Debian or Ubuntu: apt install qt6-wayland";
  for (const char* base :
       {"xcb", "offscreen", "minimal", "minimalegl", "vnc", "eglfs", "linuxfb", "vkkhrdisplay"})
    if (platform == base) return "on Debian or Ubuntu: apt install qt6-qpa-plugins";
  return "Qt has no platform of that name";
}

// A platform Qt will try, with what chose it (for the line).
struct Platform {
  std::string name;
  std::string chosenBy;
  std::string withArguments;  // as QT_QPA_PLATFORM gave it ("linuxfb:fb=/dev/fb1")
};

// The platforms Qt's QGuiApplication tries, in its order (Qt 6.4): QT_QPA_PLATFORM's when it is set ("xcb",
// "wayland;xcb", each maybe with ":arguments"; a name and its arguments split at ':', empty parts skipped, the
// name in lower case); else the session's: Wayland first where XDG_SESSION_TYPE is "wayland" or WAYLAND_DISPLAY
// is set (even empty), then Qt's default, X.
std::vector<Platform> platformsQtTries() {
  std::string list;
  std::string chosenBy;
  if (const char* chosen = std::getenv("QT_QPA_PLATFORM"); chosen != nullptr && *chosen != '\0') {
    list = chosen;
    chosenBy = std::string("QT_QPA_PLATFORM=") + chosen;
  } else if (const char* session = std::getenv("XDG_SESSION_TYPE");
             session != nullptr && std::strcmp(session, "wayland") == 0) {
    list = "wayland;xcb";
    chosenBy = "Qt's choice in a session with XDG_SESSION_TYPE=wayland";
  } else if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland != nullptr) {
    // Set at all, even empty, as Qt reads it.
    list = "wayland;xcb";
    chosenBy = std::string("Qt's choice where WAYLAND_DISPLAY=") + wayland + " is set";
  } else {
    list = "xcb";
    chosenBy = "Qt's default";
  }
  std::vector<Platform> platforms;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string part = list.substr(start, end - start);
    start = end + 1;
    // The first of its parts between ':' that is not empty.
    size_t from = part.find_first_not_of(':');
    if (from == std::string::npos) continue;
    std::string name = part.substr(from, part.find(':', from) - from);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    platforms.push_back({name, chosenBy, part});
  }
  return platforms;
}

// Whether Qt's platform `platform` needs nothing of the machine: Qt starts on it anywhere.
bool needsNothing(const std::string& platform) {
  return platform == "offscreen" || platform == "minimal" || platform == "vnc";
}

// Why Qt's platform `platform` (neither X nor Wayland, whose displays are asked above) does not start here:
// one that draws on the machine's own devices (eglfs and minimalegl on a DRM device or a framebuffer through
// EGL, linuxfb on a framebuffer, vkkhrdisplay on a Vulkan display) aborts inside Qt where it finds none, or
// starts with no screen, on which the app's first window aborts, or cannot show the app's windows at all
// (vkkhrdisplay shows Vulkan's alone). So it is started for real, in a child of this process that makes one
// window, shows nothing and ends at once, within the one wait; none when it has a screen and makes the window
// without a word against it.
std::optional<std::string> platformDoesNotStart(const Platform& platform) {
  int words[2];
  if (::pipe2(words, O_CLOEXEC) != 0) return std::nullopt;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(words[0]);
    ::close(words[1]);
    return std::nullopt;
  }
  if (child == 0) {
    // A start ended meanwhile (a Ctrl-C in its wait) takes its trial with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(words[1], STDERR_FILENO);
    const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing >= 0) ::dup2(nothing, STDOUT_FILENO);
    ::setenv("QT_QPA_PLATFORM", platform.withArguments.c_str(), 1);
    // Without XDG_RUNTIME_DIR Qt makes a runtime folder in the temporary folder as it starts: the trial's
    // is a path where nothing can be made, so a start refused leaves nothing there.
    ::setenv("TMPDIR", "/dev/null", 1);
    int argc = 1;
    char name[] = "tavik";
    char* argv[] = {name, nullptr};
    QGuiApplication qt(argc, argv);
    if (QGuiApplication::primaryScreen() == nullptr) ::_exit(1);
    // A window of the app's kind: a platform that cannot show it says so as it makes it (vkkhrdisplay, which
    // shows Vulkan's alone, makes it all the same).
    static bool warned = false;
    const QtMessageHandler before =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
          if (type == QtDebugMsg || type == QtInfoMsg) return;
          warned = true;
          std::fprintf(stderr, "%s\n", qPrintable(message));
        });
    QWindow window;
    window.setSurfaceType(QSurface::RasterSurface);
    window.create();
    qInstallMessageHandler(before);
    ::_exit(window.handle() != nullptr && !warned ? 0 : 1);
  }
  ::close(words[1]);
  const auto deadline = std::chrono::steady_clock::now() + kServerAnswerWait;
  std::string said;
  bool ended = false;
  for (;;) {
    if (!readyBy(words[0], POLLIN, deadline)) break;
    char buffer[512];
    const ssize_t got = ::read(words[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
      break;
    }
    said.append(buffer, static_cast<size_t>(got));
  }
  ::close(words[0]);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  // Qt's words, on one line, but for its notes that change nothing.
  std::string words_;
  for (size_t start = 0; start < said.size();) {
    size_t end = said.find('\n', start);
    if (end == std::string::npos) end = said.size();
    std::string line = said.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    if (line.empty() || line.starts_with("QStandardPaths:")) continue;
    words_ += (words_.empty() ? "" : " ") + line;
  }
  if (words_.size() > 300) words_ = words_.substr(0, 300) + "…";
  const std::string why = !ended           ? "it does not start within " + theWait()
                          : words_.empty() ? "it finds no screen here"
                                           : "it says \"" + words_ + "\"";
  return "Qt's platform \"" + platform.name + "\" cannot show anything on this machine (" +
         platform.chosenBy + "; " + why + "); unset QT_QPA_PLATFORM to use X (" + kHowToGiveAnXDisplay +
         "), or give the platform the device it needs";
}

}  // namespace

std::optional<std::string> missingDisplay() {
  const std::vector<Platform> platforms = platformsQtTries();
  if (platforms.empty()) {
    const char* chosen = std::getenv("QT_QPA_PLATFORM");
    return std::string(kNoPlatform) + "QT_QPA_PLATFORM=" + (chosen != nullptr ? chosen : "") +
           " names no platform; unset it, or name one (xcb with an X display)";
  }
  std::optional<PlatformPlugins> plugins;
  std::vector<std::string> missing;
  bool aPluginIsMissing = false;
  const auto note = [&](const std::string& lacking) {
    if (std::find(missing.begin(), missing.end(), lacking) == missing.end()) missing.push_back(lacking);
  };
  for (const Platform& platform : platforms) {
    // Qt's platform plugin first: without it Qt asks no display, and goes on to the next.
    if (!plugins) plugins = platformPlugins();
    const std::vector<std::string>* files = plugins->filesOf(platform.name);
    if (files == nullptr) {
      aPluginIsMissing = true;
      note("Qt's platform plugin \"" + platform.name + "\" is not installed (" + platform.chosenBy + "; " +
           howToInstall(platform.name) + "; installed in " + plugins->folders + ": " + plugins->names() +
           ")");
      continue;
    }
    std::optional<std::string> lacking;
    if (platform.name == "xcb") {
      lacking = xDisplayMissing();
    } else if (platform.name.starts_with("wayland")) {
      lacking = waylandDisplayMissing();
    } else if (!needsNothing(platform.name)) {
      if (std::optional<std::string> cannot = platformDoesNotStart(platform)) {
        aPluginIsMissing = true;
        note(*cannot);
        // Qt goes on to the next only where the platform declined (no Qt platform of it started); one that
        // aborts or starts without a screen ends the start there.
        if (cannot->find("no Qt platform plugin could be initialized") == std::string::npos) break;
        continue;
      }
    }
    if (lacking) {
      note(*lacking);
      continue;
    }
    // The display answers: the plugin must load too (a library it needs missing), one of those Qt tries.
    std::string errors;
    for (const std::string& file : *files) {
      QPluginLoader loader(QString::fromStdString(file));
      loader.setLoadHints(QLibrary::PreventUnloadHint);
      if (loader.load()) return std::nullopt;
      errors += (errors.empty() ? "" : "; ") + loader.errorString().toStdString();
    }
    aPluginIsMissing = true;
    if (platform.name == "xcb") letTheDisplayGo();
    note("Qt's platform plugin \"" + platform.name + "\" does not load (" + errors + "; " +
         howToInstall(platform.name) + ")");
  }
  std::string said = aPluginIsMissing ? kNoPlatform : kNoDisplay;
  for (size_t i = 0; i < missing.size(); ++i) said += (i == 0 ? "" : "; and ") + missing[i];
  return said;
}

std::string missingDisplayOnceItWent() {
  // The server that answered the question still there (it refused Qt's connection): asked again, it says why.
  if (const int fd = displayConnectionHeld(); fd >= 0 && !displayConnectionClosed(fd))
    if (std::optional<std::string> missing = missingDisplay()) return *missing;
  std::string display;
  {
    std::lock_guard lock(heldMutex);
    display = answered;
  }
  if (!display.empty()) return kNoDisplay + noServerAnswers(display);
  return missingDisplay().value_or(
      "the display went away (the connection to the window system broke) during the start");
}

bool displayConnectionClosed(int fd) {
  return fd >= 0 && closedByTheServer(fd);
}

int displayConnectionHeld() {
  std::lock_guard lock(heldMutex);
  return held != nullptr ? xcb_get_file_descriptor(held) : -1;
}

void letTheDisplayGo() {
  hold(nullptr);
}

}  // namespace tavik::shell
