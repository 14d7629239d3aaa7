#pragma once

// An X server of a test's own: an Xvfb on a display number it picks itself (`-displayfd`), killed when it goes
// and when the test program dies, so tests that need a real X server never meet one another's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tavik::testing {

// Forks a child that dies with the test program and writes nowhere: its pid in the parent (0 in the child,
// negative when the fork failed).
inline pid_t forkQuietChild() {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  const int devNull = ::open("/dev/null", O_WRONLY);
  ::dup2(devNull, STDOUT_FILENO);
  ::dup2(devNull, STDERR_FILENO);
  return 0;
}

// An Xvfb of `width` × `height`, repeating a held key after `repeatDelayMs`, one each `repeatIntervalMs` (its
// own defaults 660 and 40; xset cannot change them on Xvfb); with an `authority` file (Xauthority's form), it
// lets in only the clients that show a cookie of it; `more` are further arguments of the server's
// ("-maxclients", "64"). Empty `display` and a reason when it could not be started.
class Xvfb {
 public:
  Xvfb(int width, int height, int repeatDelayMs = 660, int repeatIntervalMs = 40,
       const std::string& authority = "", const std::vector<std::string>& more = {}) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
      failure = "no pipe";
      return;
    }
    pid_ = forkQuietChild();
    if (pid_ < 0) {
      failure = "no fork";
      return;
    }
    if (pid_ == 0) {
      ::close(pipeEnds[0]);
      const std::string fd = std::to_string(pipeEnds[1]);
      const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      const std::string delay = std::to_string(repeatDelayMs), interval = std::to_string(repeatIntervalMs);
      std::vector<const char*> arguments = {"Xvfb",     "-displayfd",   fd.c_str(),    "-screen",
                                            "0",        screen.c_str(), "-nolisten",   "tcp",
                                            "-ardelay", delay.c_str(),  "-arinterval", interval.c_str()};
      if (!authority.empty()) arguments.insert(arguments.end(), {"-auth", authority.c_str()});
      for (const std::string& argument : more) arguments.push_back(argument.c_str());
      arguments.push_back(nullptr);
      ::execvp("Xvfb", const_cast<char* const*>(arguments.data()));
      ::_exit(127);
    }
    ::close(pipeEnds[1]);
    // The server writes its display number once it takes connections.
    std::string number;
    pollfd wait{pipeEnds[0], POLLIN, 0};
    char buffer[16];
    while (::poll(&wait, 1, 20000) > 0) {
      const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
      if (got <= 0) break;
      number.append(buffer, static_cast<size_t>(got));
      if (number.find('\n') != std::string::npos) break;
    }
    ::close(pipeEnds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
      failure = "Xvfb could not be started (scripts/setup installs the xvfb package)";
      return;
    }
    display = ":" + number;
  }
  ~Xvfb() { stop(SIGKILL); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  // Ends the server by `signal` (a logout's SIGTERM, or SIGKILL), as a session's end does under its clients,
  // and waits until it has gone.
  void stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // The server's process (-1 once stopped).
  pid_t pid() const { return pid_; }

  // What `command` prints on this display; nullopt when it fails.
  std::optional<std::string> run(const std::string& command) const {
    const std::string line = "(export DISPLAY=" + display + "; " + command + ") 2>/dev/null";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[256];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    return ::pclose(pipe) == 0 ? std::optional<std::string>(out) : std::nullopt;
  }

  std::string display;
  std::string failure;

 private:
  pid_t pid_ = -1;
};

// A window manager (openbox, which decorates, places and focuses windows as a desktop's does) on `display`,
// ended when it goes and when the test program dies. Empty `failure` once it manages the screen (it has set
// the root window's _NET_SUPPORTING_WM_CHECK); otherwise the reason.
class WindowManager {
 public:
  explicit WindowManager(const Xvfb& server) {
    if (server.display.empty()) {
      failure = "no X server";
      return;
    }
    pid_ = forkQuietChild();
    if (pid_ < 0) {
      failure = "no fork";
      return;
    }
    if (pid_ == 0) {
      ::setenv("DISPLAY", server.display.c_str(), 1);
      ::execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int tries = 0; tries < 200; ++tries) {
      const auto check = server.run("xprop -root _NET_SUPPORTING_WM_CHECK");
      if (check && check->find("window id") != std::string::npos) return;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      ::usleep(50000);
    }
    failure = "openbox did not manage the screen (scripts/setup installs the openbox package)";
  }
  ~WindowManager() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  std::string failure;

 private:
  pid_t pid_ = -1;
};

// A person's click at (`x`, `y`) of the screen of the X server in DISPLAY, from outside (xdotool). The pointer
// moves there first: the X server takes the move before the click, both being one client's requests. (No
// "--sync": xdotool waits for the pointer to move and never returns when it stands there already, as it does
// on a second click of one spot.)
inline bool clickOnX(int x, int y) {
  const std::string click =
      "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 >/dev/null 2>&1";
  return std::system(click.c_str()) == 0;
}

}  // namespace tavik::testing
