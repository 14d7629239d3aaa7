#include "shell/display_check.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A connection to the Unix-domain socket at `path` (abstract when it begins with '\0'): its descriptor, -1 when
// nothing takes it.
int connectToSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] != '\0'));
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
  ::close(fd);
  return -1;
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
// port for it): its descriptor, -1 when nothing takes it there, -2 for a name of another form.
int connectWhereTheDisplayIsServed(const char* name) {
  char* host = nullptr;
  int number = 0;
  int screen = 0;
  if (xcb_parse_display(name, &host, &number, &screen) == 0) return -2;
  const std::string hostName = host != nullptr ? host : "";
  std::free(host);
  if (hostName.empty() || hostName == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    const int fd = connectToSocket(std::string(1, '\0') + path);
    return fd >= 0 ? fd : connectToSocket(path);
  }
  if (hostName.find('/') != std::string::npos) return -2;  // a socket's path, or a protocol's
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(hostName.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (const addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd >= 0 && ::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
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

// Why the X server of $DISPLAY cannot be reached, as Qt's X platform would find it; none when it answers (its
// connection then held).
std::optional<std::string> xDisplayMissing() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return std::string("DISPLAY is not set; ") + kHowToGiveAnXDisplay;
  const std::string display = std::string("DISPLAY=") + name;
  if (!namesADisplay(name))
    return display + " names no X display (it reads like :0 or host:0); " + kHowToGiveAnXDisplay;
  // Open while the question is asked: a server resetting as its last client went takes it, and does not reset
  // again when the question's own connection comes in.
  const int served = connectWhereTheDisplayIsServed(name);
  if (served == -1) return noServerAnswers(name);
  // The screen too, as Xlib (which Qt's X platform opens its Display with) checks it.
  xcb_connection_t* connection = nullptr;
  int error = 0;
  std::string refusal;
  const auto asked = std::chrono::steady_clock::now();
  for (;;) {
    std::optional<Answer> answer = ask(asked + kServerAnswerWait);
    if (!answer) {
      if (served >= 0) ::close(served);
      return "the X server on " + display + " does not answer (" +
             std::to_string(std::chrono::seconds(kServerAnswerWait).count()) + " s); " + kHowToGiveAnXDisplay;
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
      if (aServerTakesConnections || !refusal.empty())
        return "the X server on " + display + " does not let this user in (" +
               (refusal.empty() ? "" : "it says \"" + refusal + "\"; ") + "see its authority, XAUTHORITY); " +
               kHowToGiveAnXDisplay;
      if (served == -2)
        return "no X server answers on " + display + " (or it does not let this user in); " +
               kHowToGiveAnXDisplay;
      return noServerAnswers(name);
    default:
      return "the X server on " + display + " refused the connection (error " + std::to_string(error) +
             "); " + kHowToGiveAnXDisplay;
  }
}

// Why the Wayland compositor Qt's Wayland platform would connect to cannot be reached; none when it answers.
std::optional<std::string> waylandDisplayMissing() {
  // A socket handed over by whoever started the app: nothing to ask without taking it.
  if (const char* handed = std::getenv("WAYLAND_SOCKET"); handed != nullptr && *handed != '\0')
    return std::nullopt;
  const char* given = std::getenv("WAYLAND_DISPLAY");
  const std::string name = given != nullptr && *given != '\0' ? given : "wayland-0";
  std::string path = name;
  if (name.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0')
      return "XDG_RUNTIME_DIR is not set, where the Wayland compositor's socket " + name + " would be";
    path = std::string(runtime) + "/" + name;
  }
  const int fd = connectToSocket(path);
  if (fd < 0) return "no Wayland compositor answers on " + path;
  ::close(fd);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> missingDisplay() {
  // The platforms as Qt lists them: the person's choice, else its own from the session (Qt's default is X).
  std::string platforms;
  if (const char* chosen = std::getenv("QT_QPA_PLATFORM"); chosen != nullptr && *chosen != '\0') {
    platforms = chosen;
  } else {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    const bool wayland = std::getenv("WAYLAND_DISPLAY") != nullptr ||
                         (session != nullptr && std::strcmp(session, "wayland") == 0);
    platforms = wayland ? "wayland;xcb" : "xcb";
  }
  std::vector<std::string> missing;
  for (size_t start = 0; start <= platforms.size();) {
    size_t end = platforms.find(';', start);
    if (end == std::string::npos) end = platforms.size();
    // A platform's name, before its arguments ("xcb:nograb"), as Qt reads it: in lower case.
    std::string name = platforms.substr(start, std::min(platforms.find(':', start), end) - start);
    start = end + 1;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name.empty()) continue;
    std::optional<std::string> lacking;
    if (name == "xcb") {
      lacking = xDisplayMissing();
    } else if (name.starts_with("wayland")) {
      lacking = waylandDisplayMissing();
    }
    if (!lacking) return std::nullopt;
    if (std::find(missing.begin(), missing.end(), *lacking) == missing.end()) missing.push_back(*lacking);
  }
  if (missing.empty()) return std::nullopt;  // no platform named at all: Qt's to say
  std::string said = kNoDisplay;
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
