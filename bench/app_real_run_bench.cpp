// The assembled application as a person runs it: Qt's main loop with offscreen painting, the real executor
// (a thread per queue, real timers), the simulated Mac of scenarios/editor.json in real time, and the service
// stand-in served over real HTTP/WebSocket on loopback by a child process (so the figures hold the client's
// own cost only; getrusage of this process never counts the child).
//
// One app is launched, left alone, then dictates a few long turns (10 s by default) and many short ones.
// Figures, all of this process (every thread):
// - idle: CPU per minute, context switches per second, resident memory at its end;
// - each long turn: CPU from the start shortcut until the turn is idle again (and that minus the idle rate
//   over the same time, "above idle"), context switches per second while recording;
// - every turn: stop-to-text, from the stop shortcut to the text in the field (p50, p99, max);
// - resident memory after the first turns, after every ten and after the last one (flat means nothing grows
//   per turn; the dashboard's history list grows until it holds its 80 rows).
// The machine's load average is printed before and after: other work on the machine lengthens the wall-time
// figures (stop-to-text) but hardly the CPU figures. So is what one timed wake-up of an idle thread costs the
// machine in CPU, and what the recording's context switches would cost at that price alone: the floor under
// the turn's CPU (a virtual machine pays many times what bare metal does for a wake-up).
//
// Run: build/bench/bench_app_real_run_bench [--idle-seconds=15] [--long-turns=3] [--turn-seconds=10]
//      [--turns=50] [--short-turn-seconds=1.5]   (about 3 minutes with these; QT_QPA_PLATFORM=offscreen)
//      [--memory-map]   (also what the launch and the turns added to the resident set, mapping by mapping)
//      [--guide-seen]   (a later launch, the onboarding guide finished before; by default it is the first launch,
//                        which shows the guide beside the dashboard)
//      [--threads]      (also CPU and wake-ups per thread over the long turns' recording, to find who pays)
//      [--desktop]      (the simulated Mac's desktop window shown too, as build/tavik shows it: with
//                        QT_QPA_PLATFORM=xcb under an X server, the app as a person sees it)
//      [--x-server-pid=N]  (also the X server's CPU, read from /proc/N/stat, idle and per long turn)
// Before any Qt header: the cloud client declares a function named emit, which Qt defines as a macro.
#include "cloud/cloud_client.h"

#include <QApplication>
#include <QEventLoop>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/ui/app_delegate.h"
#include "core/account_session_store.h"
#include "hud/qt_main_loop.h"
#include "platform/defaults.h"
#include "platform/dispatch.h"
#include "platform/keyboard_event.h"
#include "platform/net/loopback_server.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/audio.h"
#include "platform/sim/mac.h"
#include "shell/app_assembly.h"
#include "shell/app_deliveries.h"
#include "shell/qt_platform.h"
#include "shell/scenario.h"
#include "shell/scenario_setup.h"
#include "shell/ui/desktop_window.h"
#include "standin/service.h"

namespace {

using namespace tavik;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kText = "今天下午三点在二号会议室开会";

struct Settings {
  double idleSeconds = 15;
  int longTurns = 3;
  double turnSeconds = 10;
  int turns = 50;
  double shortTurnSeconds = 1.5;
  bool memoryMap = false;  // print what the launch and the turns added to the resident set, per mapping
  bool guideSeen = false;  // a later launch: the onboarding guide was finished before (it shows on the first)
  bool threads = false;    // print CPU and context switches per thread while recording
  bool desktop = false;    // show the shell's desktop window as well
  pid_t xServer = 0;       // the X server whose CPU is read too (0: none)
};

struct Usage {
  double cpuSeconds = 0;
  long switches = 0;  // voluntary and involuntary context switches
  SteadyClock::time_point at;
  double xServerCpuSeconds = 0;  // the X server's, when one is watched
};

pid_t gXServer = 0;

// User and system CPU of another process, from fields 14 and 15 of /proc/PID/stat (in clock ticks).
double processCpuSeconds(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  // The command name, field 2, is in parentheses and may hold spaces: count fields after its closing one.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

Usage usageNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), usage.ru_nvcsw + usage.ru_nivcsw,
          SteadyClock::now(), gXServer > 0 ? processCpuSeconds(gXServer) : 0};
}

double secondsBetween(const Usage& from, const Usage& to) {
  return std::chrono::duration<double>(to.at - from.at).count();
}

double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident memory per mapping (the file it maps, or "[heap]", "[anon]", …) from /proc/self/smaps, in kB:
// what the launch added is the difference of two of these.
std::map<std::string, long> residentByMapping() {
  std::ifstream smaps("/proc/self/smaps");
  std::map<std::string, long> resident;
  std::string line, mapping;
  while (std::getline(smaps, line)) {
    if (line.rfind("Rss:", 0) == 0) {
      resident[mapping] += std::atol(line.c_str() + 4);
    } else if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
               line.find('-') != std::string::npos && line.find(':') > line.find(' ')) {
      // "start-end perms offset dev inode [name]": the name is the sixth field, absent for anonymous memory.
      std::istringstream fields(line);
      std::string skip;
      for (int i = 0; i < 5; ++i) fields >> skip;
      mapping.clear();
      std::getline(fields >> std::ws, mapping);
      if (mapping.empty()) mapping = "[anon]";
    }
  }
  return resident;
}

void printGrowth(const std::map<std::string, long>& before, const std::map<std::string, long>& after) {
  std::vector<std::pair<long, std::string>> growth;
  for (const auto& [mapping, kB] : after) {
    auto it = before.find(mapping);
    const long added = kB - (it == before.end() ? 0 : it->second);
    if (added != 0) growth.emplace_back(added, mapping);
  }
  std::sort(growth.begin(), growth.end(), std::greater<>());
  for (const auto& [kB, mapping] : growth)
    if (std::abs(kB) >= 64) std::printf("  %+8ld kB  %s\n", kB, mapping.c_str());
}

// Per thread: its name, CPU in ns and context switches, from /proc/self/task/*/comm, schedstat and status.
// Keyed by thread id: a queue's thread replaced during a turn (the relay's state queue of a new warm
// connection) must not have its figures taken from its predecessor's. What a thread that ended meanwhile
// did after the first reading is not seen here (the process figures count it).
struct ThreadUsage {
  std::string name;
  double cpuNs = 0;
  long switches = 0;
};

std::map<std::string, ThreadUsage> usageByThread() {
  std::map<std::string, ThreadUsage> threads;
  const platform::Path tasks("/proc/self/task");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tasks.string(), error)) {
    std::ifstream commFile(entry.path() / "comm"), schedFile(entry.path() / "schedstat"),
        statusFile(entry.path() / "status");
    ThreadUsage usage;
    std::getline(commFile, usage.name);
    schedFile >> usage.cpuNs;
    std::string line;
    while (std::getline(statusFile, line))
      if (line.find("ctxt_switches:") != std::string::npos)
        usage.switches += std::atol(line.c_str() + line.find(':') + 1);
    threads[entry.path().filename().string()] = usage;
  }
  return threads;
}

// Top-level windows on screen: the figures hold for the app as it is seen, the dashboard open.
int visibleWindows() {
  int shown = 0;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible()) ++shown;
  return shown;
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// CPU of one timed wake-up of an otherwise idle thread, in microseconds: a thread that waits 21 ms at a time,
// as the microphone's buffers come (most of a recording's wake-ups; a virtual machine charges a short sleep
// less than one of 5 ms or more).
double bareWakeMicroseconds() {
  constexpr int kWakes = 50;
  double cpuNs = 0;
  std::thread([&] {
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    timespec before{}, after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    for (int i = 0; i < kWakes; ++i) never.wait_for(lock, std::chrono::milliseconds(21));
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    cpuNs = static_cast<double>(after.tv_sec - before.tv_sec) * 1e9 +
            static_cast<double>(after.tv_nsec - before.tv_nsec);
  }).join();
  return cpuNs / kWakes / 1000;
}

// The stand-in in a child process forked before this process starts any thread. It answers at once, holds
// one account and a transcript for every turn, and serves until this process closes `hold` (or dies).
struct Standin {
  pid_t pid = -1;
  std::string baseURL, accountID, token;
};

Standin startStandin(int turns) {
  int toParent[2], hold[2];
  if (pipe(toParent) != 0 || pipe(hold) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::close(toParent[0]);
    ::close(hold[1]);
    standin::Service::Options options;
    options.controlToken = "00000000000000000000000000000000";
    options.passwordHashIterations = 1;
    auto service = standin::Service::create(std::move(options)).value();
    for (int i = 0; i < turns + 10; ++i) {
      standin::Transcript transcript;
      transcript.text = kText;
      service->queueTranscript(transcript);
    }
    json::Json account = service->createAccount("bench@tavik.invalid", "bench-secret");
    auto server = platform::LoopbackServer::start(service, {});
    if (!server) _exit(1);
    const std::string line = (*server)->baseURL().string() + " " + account["id"].get<std::string>() + " " +
                             account["token"].get<std::string>() + "\n";
    if (::write(toParent[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(1);
    char byte;
    while (::read(hold[0], &byte, 1) > 0) {
    }
    server->reset();
    _exit(0);
  }
  ::close(toParent[1]);
  ::close(hold[0]);
  std::string line;
  char c;
  while (::read(toParent[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(toParent[0]);
  Standin standin;
  standin.pid = pid;
  char url[256], id[256], token[256];
  if (std::sscanf(line.c_str(), "%255s %255s %255s", url, id, token) != 3) std::abort();
  standin.baseURL = url;
  standin.accountID = id;
  standin.token = token;
  // `hold`'s write end stays open for the life of this process: the child ends when it closes.
  return standin;
}

QApplication& application() {
  static QApplication* app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    shell::chooseQtPlatformSettings();  // as build/tavik does
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    static int argc = 1;
    static char name[] = "bench_app_real_run";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);  // kept for the life of the program
  }();
  return *app;
}

// The main loop, run in phases. Not through platform::runMainLoop/quitMainLoop: QCoreApplication::quit closes
// every window in Qt 6, so each phase after the first would measure the app with its dashboard closed.
QEventLoop* gLoop = nullptr;

void runLoop() {
  QEventLoop loop;
  gLoop = &loop;
  loop.exec();
  gLoop = nullptr;
}

void stopLoop() {
  if (gLoop) gLoop->quit();
}

// Runs the main loop for `seconds`.
void runFor(double seconds) {
  platform::DispatchQueue::main().asyncAfter(seconds, [] { stopLoop(); });
  runLoop();
}

struct TurnFigures {
  double cpuSeconds = 0;     // start shortcut to idle again
  double windowSeconds = 0;  // the same span in wall time
  double recordingSwitchesPerSecond = 0;
  double stopToTextSeconds = -1;  // -1: the text never came
  double xServerCpuSeconds = 0;
};

class Bench {
 public:
  Bench(sim::Mac& mac, const Standin& standin, const Settings& settings) : mac_(mac), settings_(settings) {
    auto scenario = shell::readScenario(platform::Path(TAVIK_SCENARIO_DIR) / "editor.json");
    if (!scenario) std::abort();
    scenario->transcripts = json::Json::array();
    if (settings.guideSeen) scenario->defaults["tavik.onboarding.v3.seen.global"] = true;
    auto desktop = shell::loadScenarioIntoMac(mac, *scenario);
    if (!desktop) std::abort();
    handles_ = *desktop;
    TavikAccountSessionStore sessions;
    sessions.save(
        {standin.accountID, "bench@tavik.invalid", "email", standin.token, platform::Clock::nowMs()});
    platform::UserDefaults::standard().setString(kServiceHostDefaultsKey, standin.baseURL);
    // The field is followed through the desktop's change notices, so watching it costs nothing while
    // nothing changes (a polling watcher would add its own wake-ups to the figures).
    watchToken_ = mac.applications().changes().watch([this] {
      if (watchQueued_.exchange(true)) return;
      platform::DispatchQueue::main().async([this] {
        watchQueued_ = false;
        if (onFieldChange_) onFieldChange_();
      });
    });
  }
  ~Bench() { mac_.applications().changes().stopWatching(watchToken_); }

  void launch() {
    app_ = shell::assembleApp(mac_);
    if (settings_.desktop) {
      // As build/tavik shows it: the status menu in the window's menu bar, the Dock icon under the field.
      window_ = std::make_unique<shell::DesktopWindow>(mac_, std::vector<platform::Path>{});
      window_->onMenuCommand = [this](ActionMenuCommand command) {
        app_->delegate->performMenuCommand(command);
      };
      window_->onDockIconClicked = [this] { shell::clickDockIcon(*app_, window_.get()); };
      app_->onStatusMenu = [this](const ActionMenu& menu) {
        if (window_) window_->showActionMenu(menu);
      };
      window_->showDockIcon();
      window_->show();
    }
    platform::DispatchQueue::main().async([this] { app_->delegate->applicationDidFinishLaunching(); });
    runFor(3.0);  // the launch's delayed work, the relay's first warm-up and the first paints settle
  }

  TurnFigures turn(double speakSeconds) {
    mac_.audio().setDeviceSignal(
        sim::kBuiltInMicrophoneUID,
        {sim::SignalSegment::silence(0.2), sim::SignalSegment::noise(0.2, speakSeconds + 1, 3)});
    // Shared with the scheduled steps, which may outlive this call (a give-up that never fired).
    struct Turn {
      size_t before = 0;
      Usage start, recorded;
      SteadyClock::time_point stoppedAt{};
      double stopToText = -1;
      bool finishing = false, done = false;
    };
    auto turn = std::make_shared<Turn>();
    turn->before = field().size();
    auto& main = platform::DispatchQueue::main();
    // The paste's clipboard restore and the turn's end come after the text: wait until the turn is idle.
    auto settle = std::make_shared<std::function<void(int)>>();
    *settle = [this, turn, weak = std::weak_ptr(settle)](int left) {
      if (turn->done) return;
      if (app_->delegate->state().isIdle() || left == 0) {
        turn->done = true;
        stopLoop();
        return;
      }
      platform::DispatchQueue::main().asyncAfter(0.1, [weak, left] {
        if (auto next = weak.lock()) (*next)(left - 1);
      });
    };
    auto finish = [turn, settle] {
      if (turn->finishing) return;
      turn->finishing = true;
      platform::DispatchQueue::main().asyncAfter(0.3, [settle] { (*settle)(50); });
    };
    onFieldChange_ = [this, turn, finish] {
      if (turn->stopToText >= 0 || turn->stoppedAt == SteadyClock::time_point{}) return;
      if (field().size() <= turn->before) return;
      turn->stopToText = std::chrono::duration<double>(SteadyClock::now() - turn->stoppedAt).count();
      finish();
    };
    main.async([this, turn] {
      if (settings_.threads) threadsAtStart_ = usageByThread();
      turn->start = usageNow();
      mac_.keyboard().tap(platform::keycode::function);
    });
    main.asyncAfter(speakSeconds, [this, turn, finish] {
      turn->recorded = usageNow();
      if (settings_.threads) {
        for (const auto& [tid, usage] : usageByThread()) {
          const auto before = threadsAtStart_.find(tid);
          auto& sum = recordingByThread_[usage.name];
          sum.cpuNs += usage.cpuNs - (before == threadsAtStart_.end() ? 0 : before->second.cpuNs);
          sum.switches += usage.switches - (before == threadsAtStart_.end() ? 0 : before->second.switches);
        }
        recordingSeconds_ += secondsBetween(turn->start, turn->recorded);
      }
      turn->stoppedAt = SteadyClock::now();
      mac_.keyboard().tap(platform::keycode::function);
      platform::DispatchQueue::main().asyncAfter(10.0, finish);  // the text never came
    });
    runLoop();
    onFieldChange_ = nullptr;
    const Usage end = usageNow();
    TurnFigures figures;
    figures.cpuSeconds = end.cpuSeconds - turn->start.cpuSeconds;
    figures.windowSeconds = secondsBetween(turn->start, end);
    figures.recordingSwitchesPerSecond = static_cast<double>(turn->recorded.switches - turn->start.switches) /
                                         secondsBetween(turn->start, turn->recorded);
    figures.stopToTextSeconds = turn->stopToText;
    figures.xServerCpuSeconds = end.xServerCpuSeconds - turn->start.xServerCpuSeconds;
    return figures;
  }

  void reset() {
    window_.reset();
    app_.reset();
  }

  // Per thread over every recording measured so far: CPU ms per second and context switches per second.
  void printThreads() const {
    if (recordingSeconds_ <= 0) return;
    std::vector<std::pair<double, std::string>> rows;
    for (const auto& [name, usage] : recordingByThread_) rows.emplace_back(usage.cpuNs, name);
    std::sort(rows.begin(), rows.end(), std::greater<>());
    std::printf("while recording, per thread:      CPU ms/s   switches/s\n");
    for (const auto& [ns, name] : rows) {
      const auto& usage = recordingByThread_.at(name);
      if (usage.cpuNs <= 0 && usage.switches <= 0) continue;
      std::printf("  %-30s %8.2f %10.1f\n", name.c_str(), ns / 1e6 / recordingSeconds_,
                  static_cast<double>(usage.switches) / recordingSeconds_);
    }
  }

 private:
  std::string field() {
    auto [pid, element] = handles_.elements.at("doc");
    return mac_.accessibility().fieldValue(pid, element).value_or("");
  }

  sim::Mac& mac_;
  Settings settings_;
  sim::DesktopHandles handles_;
  std::unique_ptr<shell::AssembledApp> app_;
  std::unique_ptr<shell::DesktopWindow> window_;
  uint64_t watchToken_ = 0;
  std::atomic<bool> watchQueued_{false};
  std::function<void()> onFieldChange_;
  std::map<std::string, ThreadUsage> threadsAtStart_;     // by thread id
  std::map<std::string, ThreadUsage> recordingByThread_;  // by name
  double recordingSeconds_ = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t index =
      std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
  return values[index];
}

bool flag(const char* argument, const char* name, double& value) {
  const size_t length = std::strlen(name);
  if (std::strncmp(argument, name, length) != 0) return false;
  value = std::atof(argument + length);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    double value = 0;
    if (flag(argv[i], "--idle-seconds=", value)) {
      settings.idleSeconds = std::max(1.0, value);
    } else if (flag(argv[i], "--long-turns=", value)) {
      settings.longTurns = std::max(0, static_cast<int>(value));
    } else if (flag(argv[i], "--turn-seconds=", value)) {
      settings.turnSeconds = std::max(1.0, value);
    } else if (flag(argv[i], "--turns=", value)) {
      settings.turns = std::max(1, static_cast<int>(value));
    } else if (flag(argv[i], "--short-turn-seconds=", value)) {
      settings.shortTurnSeconds = std::max(1.0, value);
    } else if (std::strcmp(argv[i], "--memory-map") == 0) {
      settings.memoryMap = true;
    } else if (std::strcmp(argv[i], "--guide-seen") == 0) {
      settings.guideSeen = true;
    } else if (std::strcmp(argv[i], "--threads") == 0) {
      settings.threads = true;
    } else if (std::strcmp(argv[i], "--desktop") == 0) {
      settings.desktop = true;
    } else if (flag(argv[i], "--x-server-pid=", value)) {
      settings.xServer = static_cast<pid_t>(value);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--idle-seconds=S] [--long-turns=N] [--turn-seconds=S] [--turns=N] "
                   "[--short-turn-seconds=S] [--memory-map] [--guide-seen] [--threads] [--desktop] "
                   "[--x-server-pid=N]\n",
                   argv[0]);
      return 2;
    }
  }
  settings.longTurns = std::min(settings.longTurns, settings.turns);
  gXServer = settings.xServer;
  // Before any thread exists (Qt's, the executor's): the child is a copy of a single-threaded process.
  const Standin standin = startStandin(settings.turns);
  std::printf("load average at start: %s\n", loadAverage().c_str());
  const double bareMB = (application(), residentMegabytes());
  const auto bareMap = residentByMapping();
  platform::installMainLoopBackend(std::make_shared<QtMainLoopBackend>());

  {
    sim::Mac mac(sim::MacOptions{.virtualTime = false});
    Bench bench(mac, standin, settings);
    bench.launch();
    const double launchedMB = residentMegabytes();

    const Usage idleStart = usageNow();
    runFor(settings.idleSeconds);
    const Usage idleEnd = usageNow();
    const double idleSeconds = secondsBetween(idleStart, idleEnd);
    const double idleCpuRate = (idleEnd.cpuSeconds - idleStart.cpuSeconds) / idleSeconds;
    const double idleSwitchRate = static_cast<double>(idleEnd.switches - idleStart.switches) / idleSeconds;
    const double idleMB = residentMegabytes();
    const int idleWindows = visibleWindows();
    const auto idleMap = residentByMapping();

    const double idleXRate = (idleEnd.xServerCpuSeconds - idleStart.xServerCpuSeconds) / idleSeconds;
    std::vector<double> stopToText, longCpu, longAboveIdle, recordingSwitches, longX, longXAboveIdle;
    int lost = 0;
    double afterFirstMB = 0;
    std::vector<double> everyTenMB;  // after turns 10, 20, …: what grows, and where it stops
    for (int i = 0; i < settings.turns; ++i) {
      const bool isLong = i < settings.longTurns;
      const TurnFigures figures = bench.turn(isLong ? settings.turnSeconds : settings.shortTurnSeconds);
      if (figures.stopToTextSeconds < 0) {
        ++lost;
      } else {
        stopToText.push_back(figures.stopToTextSeconds);
      }
      if (isLong) {
        longCpu.push_back(figures.cpuSeconds);
        longAboveIdle.push_back(figures.cpuSeconds - idleCpuRate * figures.windowSeconds);
        recordingSwitches.push_back(figures.recordingSwitchesPerSecond);
        longX.push_back(figures.xServerCpuSeconds);
        longXAboveIdle.push_back(figures.xServerCpuSeconds - idleXRate * figures.windowSeconds);
      }
      if (i == std::min(settings.turns, 5) - 1) afterFirstMB = residentMegabytes();
      if ((i + 1) % 10 == 0) everyTenMB.push_back(residentMegabytes());
    }
    runFor(1.0);
    const double afterAllMB = residentMegabytes();
    const int afterWindows = visibleWindows();
    if (settings.memoryMap) {
      std::printf("resident memory the launch added by idle's end (64 kB or more):\n");
      printGrowth(bareMap, idleMap);
      std::printf("resident memory the turns added:\n");
      printGrowth(idleMap, residentByMapping());
    }

    auto mean = [](const std::vector<double>& values) {
      double sum = 0;
      for (double v : values) sum += v;
      return values.empty() ? 0 : sum / static_cast<double>(values.size());
    };
    std::printf("settings: idle %.0f s, %d long turns of %.1f s, %d turns in all (short ones %.1f s)\n",
                settings.idleSeconds, settings.longTurns, settings.turnSeconds, settings.turns,
                settings.shortTurnSeconds);
    std::printf("idle_cpu_ms_per_min             %8.1f\n", idleCpuRate * 60'000);
    std::printf("idle_context_switches_per_s     %8.1f\n", idleSwitchRate);
    std::printf("turn_cpu_ms (long turn, mean)   %8.1f\n", mean(longCpu) * 1000);
    std::printf("turn_cpu_ms_above_idle          %8.1f\n", mean(longAboveIdle) * 1000);
    std::printf("recording_context_switches_per_s%8.1f\n", mean(recordingSwitches));
    std::printf("stop_to_text_ms p50 / p99 / max %8.1f / %.1f / %.1f  (%zu turns, %d without text)\n",
                percentile(stopToText, 0.5) * 1000, percentile(stopToText, 0.99) * 1000,
                percentile(stopToText, 1.0) * 1000, stopToText.size(), lost);
    std::printf("rss_MB bare / launched / idle   %8.1f / %.1f / %.1f\n", bareMB, launchedMB, idleMB);
    std::printf("rss_MB after %d turns / after %d %8.1f / %.1f\n", std::min(settings.turns, 5),
                settings.turns, afterFirstMB, afterAllMB);
    if (everyTenMB.size() > 1) {
      std::printf("rss_MB after every 10 turns    ");
      for (double mb : everyTenMB) std::printf(" %.1f", mb);
      std::printf("\n");
    }
    std::printf("windows shown at idle / at end    %d / %d\n", idleWindows, afterWindows);
    if (settings.xServer > 0) {
      std::printf("x_server_idle_cpu_ms_per_min     %8.1f\n", idleXRate * 60'000);
      std::printf("x_server_turn_cpu_ms / above idle%8.1f / %.1f  (clock ticks of %.0f ms)\n",
                  mean(longX) * 1000, mean(longXAboveIdle) * 1000, 1000.0 / sysconf(_SC_CLK_TCK));
    }
    const double wakeUs = bareWakeMicroseconds();
    std::printf(
        "bare_timed_wake_us              %8.1f  (the recording's switches at that price: %.0f ms per %.0f-s "
        "turn)\n",
        wakeUs, mean(recordingSwitches) * settings.turnSeconds * wakeUs / 1000, settings.turnSeconds);
    if (settings.threads) bench.printThreads();
    bench.reset();
  }
  std::printf("load average at end: %s\n", loadAverage().c_str());
  kill(standin.pid, SIGTERM);
  waitpid(standin.pid, nullptr, 0);
  return 0;
}
