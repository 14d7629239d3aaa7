// Test support for whole dictation turns: the assembled application on the simulated Mac (AppWorld) plus
// what a person would look at afterwards — the text of a field, the pastes that reached an application, the
// copy panel, the Quick Ask panel, the history records, the turns.jsonl records, the diagnostics events and
// the user's clipboard.
#pragma once

#include "shell/app_world.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/ui/app_delegate.h"
#include "core/data_store.h"
#include "core/diagnostics.h"
#include "core/journal.h"
#include "core/recording_file.h"
#include "core/turn_metrics.h"
#include "hud/overlay_window.h"
#include "hud/quick_ask_answer_panel.h"
#include "hud/result_copy_panel.h"
#include "platform/keyboard_event.h"
#include "platform/sim/accessibility.h"
#include "platform/sim/pasteboard.h"
#include "shell/scenario_events.h"
#include "shortcuts/shortcut_runtime.h"

namespace tavik::testing {

// The two recognition routes a turn can take: the chunked one (the primary account's setting) and the relay.
enum class Route { chunked, relay };
inline const char* routeName(Route route) {
  return route == Route::chunked ? "chunked" : "relay";
}

class E2EWorld : public AppWorld {
 protected:
  // The shortcut detectors' modifier suppressions are process-wide and dated: an earlier test's would still
  // be running at the same virtual time of the next one.
  E2EWorld() { clearModifierSuppressionsForTesting(); }
  ~E2EWorld() override { events.reset(); }

  // Starts the scenario and plays its "events" beside its key presses: "quit" quits the application (its
  // own terminate), "terminate" ends it as the system does when it cannot wait (a log-out: the main loop
  // ends at once).
  void play(const std::string& name, shell::ScenarioEventPlayer::Other other = {}) {
    play(load(name), std::move(other));
  }
  // The same with a scenario the test made or changed.
  void play(shell::Scenario loaded, shell::ScenarioEventPlayer::Other other = {}) {
    shell::AppAssemblyOptions options;
    options.terminate = [this] { endProcess(); };
    start(std::move(loaded), std::move(options));
    auto list = shell::scenarioEvents(scenario);
    ASSERT_TRUE(list) << list.error().message;
    events = shell::ScenarioEventPlayer::start(
        mac, handles, *list, [this, other = std::move(other)](const shell::ScenarioEvent& event) {
          if (event.kind == "quit") {
            delegate().terminateApplication();
          } else if (event.kind == "terminate") {
            endProcess();
          } else {
            return other && other(event);
          }
          return true;
        });
  }

  // The application's terminate ended the main loop: what main runs after the loop runs, and the process is
  // gone. Nothing queued for it runs any more; what it left (fields, the clipboard, its files) stays.
  // The route's one-field scenario (tests/data/e2e/failures), launched; on the relay route the machine stays
  // offline over the launch, so no relay is kept warm and the turn opens its own (a keep-warm refused for the
  // session would sign out before it).
  void launchOn(Route route) {
    play(route == Route::chunked ? "../e2e/failures/one_field_chunked.json"
                                 : "../e2e/failures/one_field_relay.json");
    if (route == Route::relay) mac.network().setOffline(true);
    sim::runFor(1);
    mac.network().setOffline(false);
  }
  void endProcess() {
    if (processEnded) return;
    processEnded = true;
    delegate().applicationWillTerminate();
    mac.clock().dropPendingWork();
  }
  bool processEnded = false;

  // The application starts again on the same home after its process ended (`endProcess`), its files and the
  // service's account as they were left.
  void relaunchApp() {
    events.reset();
    runner.reset();
    app.reset();
    clearModifierSuppressionsForTesting();
    processEnded = false;
    shell::AppAssemblyOptions options;
    options.ownPid = 4242;
    options.terminate = [this] { endProcess(); };
    app = shell::assembleApp(mac, std::move(options));
    app->delegate->applicationDidFinishLaunching();
  }

  AppDelegate& delegate() { return *app->delegate; }
  const AppDelegateState& state() { return app->delegate->state(); }

  // A scenario element: its application's pid and its handle.
  std::pair<int32_t, uint64_t> element(const std::string& id) { return handles.elements.at(id); }
  // Sets a scenario field's value and selection (UTF-16 units), as the user left them.
  void setField(const std::string& id, const std::string& value, platform::TextRange selection) {
    auto [pid, handle] = element(id);
    mac.accessibility().setAttribute(pid, handle, "AXValue", value);
    mac.accessibility().setAttribute(pid, handle, "AXSelectedTextRange", selection);
  }

  // The AX value of a scenario element.
  std::string fieldValue(const std::string& element) {
    auto found = handles.elements.find(element);
    if (found == handles.elements.end()) return "<no element " + element + ">";
    return mac.accessibility().fieldValue(found->second.first, found->second.second).value_or("<none>");
  }

  // The texts Command-V delivered into applications.
  std::vector<std::string> pastes() {
    std::vector<std::string> texts;
    for (const auto& event : mac.pasteboard().events(sim::PasteboardEvent::Kind::paste))
      texts.push_back(event.text.value_or(""));
    return texts;
  }

  bool copyPanelVisible() { return app->delegate->resultPanel().isVisible(); }
  // What a turn told: the copy panel's title and message, or (`quickAsk`) the Quick Ask panel's answer.
  std::pair<std::string, std::string> told(bool quickAsk) {
    if (quickAsk) {
      if (!app->delegate->hasQuickAskPanel()) return {"<no panel>", ""};
      return {"", app->delegate->quickAskPanel().answer};
    }
    if (!copyPanelVisible()) return {"<no copy panel>", ""};
    return {app->delegate->resultPanel().titleLabel.text, app->delegate->resultPanel().messageLabel.text};
  }

  // The statuses of the history records the service holds for the account `userID`, by record id: its copy,
  // as another machine reads it.
  std::map<std::string, std::string> heldAtService(const std::string& userID) {
    std::map<std::string, std::string> statuses;
    const json::Json history = service->snapshot()["history"];
    if (!history.contains(userID)) return statuses;
    for (const json::Json& record : history[userID])
      statuses[record.value("id", "")] = record.value("status", "");
    return statuses;
  }

  // The history records of the current profile, oldest first.
  std::vector<TavikHistoryEntry> history() {
    TavikDataStore& store = TavikDataStore::shared();
    auto entries = store.performSync([&store] { return store.historyEntries(100000); });
    std::reverse(entries.begin(), entries.end());
    return entries;
  }

  // The current profile's last `count` history records, oldest first (a correction of a record's status
  // takes a line of the file, not a record).
  std::vector<TavikHistoryEntry> historyTail(size_t count) {
    std::vector<TavikHistoryEntry> entries = history();
    entries.erase(entries.begin(),
                  entries.end() - static_cast<std::ptrdiff_t>(std::min(count, entries.size())));
    return entries;
  }
  // The turns.jsonl records written since the last call, each with the corrections of its status written
  // after it merged in (a correction of an earlier record is left out).
  std::vector<json::Json> newTurnRecords() {
    std::vector<json::Json> records;
    auto contents = platform::files::readAll(logsDirectory() / kTurnMetricsJournalName);
    if (!contents) return records;
    for (size_t end; (end = contents->find('\n', turnsRead_)) != std::string::npos; turnsRead_ = end + 1) {
      if (auto parsed = json::parse(contents->substr(turnsRead_, end - turnsRead_)))
        records.push_back(*parsed);
    }
    return withCorrections(std::move(records));
  }
  // Journal records with the status corrections among them (core/status_correction.h) merged into the records
  // they name, and a later record of an id in the earlier one's place (the quit's record of a turn, written
  // again once the turn ended), as the readers merge them.
  static std::vector<json::Json> withCorrections(std::vector<json::Json> lines) {
    std::vector<json::Json> records;
    for (json::Json& line : lines) {
      const std::string corrects = line.value("correctsID", "");
      if (corrects.empty()) {
        const std::string id = line.value("id", "");
        auto same = std::find_if(records.begin(), records.end(), [&](const json::Json& record) {
          return !id.empty() && record.value("id", "") == id;
        });
        if (same != records.end()) {
          *same = std::move(line);
        } else {
          records.push_back(std::move(line));
        }
        continue;
      }
      for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->value("id", "") != corrects) continue;
        (*it)["values"]["status"] = line.value("status", "");
        break;
      }
    }
    return records;
  }

  // The recordings in the home's folder that no history record (of any profile) names.
  static std::vector<std::string> unnamedRecordings() {
    std::set<std::string> named;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(platform::homeDirectory(), error)) {
      if (entry.path().filename() != "history.jsonl") continue;
      const std::string contents = platform::files::readAll(entry.path()).valueOr("");
      size_t start = 0;
      for (size_t end; (end = contents.find('\n', start)) != std::string::npos; start = end + 1) {
        auto line = json::parse(contents.substr(start, end - start));
        if (!line) continue;
        if (auto path = json::getString(*line, "audioPath"))
          named.insert(platform::Path(*path).filename().string());
      }
    }
    std::vector<std::string> unnamed;
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::homeDirectory() / kRecordingsFolder, error)) {
      const std::string name = entry.path().filename().string();
      if (!named.count(name)) unnamed.push_back(name);
    }
    return unnamed;
  }

  static std::vector<json::Json> journal(const char* name) {
    std::vector<json::Json> records;
    auto contents = platform::files::readAll(logsDirectory() / name);
    if (!contents) return records;
    size_t start = 0;
    for (size_t end; (end = contents->find('\n', start)) != std::string::npos; start = end + 1) {
      if (auto parsed = json::parse(contents->substr(start, end - start))) records.push_back(*parsed);
    }
    return records;
  }
  static std::vector<json::Json> turnRecords() { return withCorrections(journal(kTurnMetricsJournalName)); }
  static std::vector<json::Json> diagnostics(const std::string& event) {
    std::vector<json::Json> found;
    for (auto& record : journal(kDiagnosticsJournalName))
      if (record.value("event", "") == event) found.push_back(record);
    return found;
  }
  // The last `count` diagnostics events as "seconds name" lines, for a failure's message.
  static std::string recentEvents(size_t count) {
    auto records = journal(kDiagnosticsJournalName);
    std::string lines;
    for (size_t i = records.size() > count ? records.size() - count : 0; i < records.size(); ++i) {
      const double seconds = (records[i].value("tsMs", int64_t{0}) - int64_t{1767225600000}) / 1000.0;
      lines += "\n  " + std::to_string(seconds) + " " + records[i].value("event", "");
    }
    return lines;
  }
  static std::string turnStatus(const json::Json& record) {
    auto values = record.find("values");
    if (values == record.end() || !values->is_object()) return "";
    return values->value("status", "");
  }

  std::shared_ptr<shell::ScenarioEventPlayer> events;

 private:
  size_t turnsRead_ = 0;
};

// The start gesture of each kind of turn: Fn tapped (a dictation), Fn tapped twice (a translation), Option with
// a style's digit, Control (an edit), Option-Space (a Quick Ask), Fn tapped with Shift held (the Morse cipher).
enum class Gesture { dictation, translation, style, edit, quickAsk, morse };

// The keys of `gesture` from now, and its stop (Fn, Control for an edit) `stopAt` seconds later; none when
// `stopAt` is 0 (the turn records on).
inline std::vector<shell::ScenarioStep> gestureSteps(Gesture gesture, double stopAt) {
  using A = shell::ScenarioStep::Action;
  namespace keycode = platform::keycode;
  const uint16_t fn = keycode::function;
  std::vector<shell::ScenarioStep> steps;
  switch (gesture) {
    case Gesture::dictation:
      steps = {{0, A::tap, fn}};
      break;
    case Gesture::translation:
      steps = {{0, A::tap, fn}, {0.2, A::tap, fn}};
      break;
    case Gesture::style:
      steps = {{0, A::press, keycode::option},
               {0.3, A::tap, *shell::keyCodeNamed("1")},
               {0.6, A::release, keycode::option}};
      break;
    case Gesture::edit:
      steps = {{0, A::tap, keycode::control}};
      break;
    case Gesture::quickAsk:
      steps = {{0, A::press, keycode::option},
               {0.05, A::tap, *shell::keyCodeNamed("Space")},
               {0.1, A::release, keycode::option}};
      break;
    case Gesture::morse:
      steps = {{0, A::press, keycode::shift}, {0.05, A::tap, fn}, {0.1, A::release, keycode::shift}};
      break;
  }
  if (stopAt > 0) steps.push_back({stopAt, A::tap, gesture == Gesture::edit ? keycode::control : fn});
  return steps;
}

// The ways a service route fails a request in the tables of cases: a 503, the connection dropped before the
// answer, a 2xx whose body holds only the service's error, an answer later than the request waits; and the
// answers without bounds: a body without end, a head announcing 1 GB, a byte a second for as long as the
// client listens.
enum class ServiceFailure { status503, dropped, errorIn2xx, tooSlow, endless, oversize, trickle };

// The fault that fails every request of `path` as `failure` says until the service's faults are cleared; a
// slow answer comes `slowSeconds` late (past the time limit of what the test sends there).
inline standin::Fault serviceFault(const std::string& path, ServiceFailure failure, double slowSeconds) {
  standin::Fault fault;
  fault.path = path;
  fault.times = 0;
  switch (failure) {
    case ServiceFailure::status503:
      fault.status = 503;
      fault.message = "服务繁忙";
      break;
    case ServiceFailure::dropped:
      fault.drop = standin::Fault::Drop::beforeResponse;
      break;
    case ServiceFailure::errorIn2xx:
      fault.status = 200;
      fault.message = "模型繁忙";
      break;
    case ServiceFailure::tooSlow:
      fault.delaySeconds = slowSeconds;
      break;
    case ServiceFailure::endless:
      fault.unbounded = standin::Fault::Unbounded::endless;
      break;
    case ServiceFailure::oversize:
      fault.unbounded = standin::Fault::Unbounded::oversize;
      break;
    case ServiceFailure::trickle:
      fault.unbounded = standin::Fault::Unbounded::trickle;
      fault.trickleSeconds = 1;
      break;
  }
  return fault;
}

// Selects `length` UTF-16 units from `location` in a text view of ours (the guide's practice field), as the
// user's mouse would. A template so this header needs no Qt (its users include the view).
template <typename View>
void selectInPlainTextView(View& view, int location, int length) {
  auto cursor = view.textCursor();
  cursor.setPosition(location);
  cursor.setPosition(location + length, decltype(cursor)::KeepAnchor);
  view.setTextCursor(cursor);
}

}  // namespace tavik::testing
