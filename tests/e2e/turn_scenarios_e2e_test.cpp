// Whole dictation turns on the assembled application: each scenario of tests/data/e2e is played in virtual
// time (desktop, microphone, the stand-in's transcripts and faults, the user's keys and the world's events)
// and then checked for what a person would see, as its "expect" block says:
//
//   "expect": {"runFor": seconds (default 25 after the last key or event),
//              "fields": {"element id": "its AX value at the end", ...},
//              "pastes": ["text Command-V delivered", ...],
//              "copyPanel": {"title": "...", "text": "...", "message": "..."} | false,
//              "history": [{"status", "finalText", "mode", "app"} (each key optional), ...] (oldest first),
//              "signedOutAccountHistory": [{"status"}, ...]: the history of the account a "signOut" event left
//                (without one: of the account signed in at the start, which the service may sign out),
//              "turns": ["status of each turns.jsonl record", ...],
//              "turnValues": {"value of the last turns.jsonl record": its text, ...},
//              "clipboard": "the user's clipboard at the end",
//              "events": {"diagnostics event": count, ...},
//              "eventsWith": [{"event": "name", "values": {"field": value, ...}, "count": n}, ...]
//                (n diagnostics events of that name carry each of those values),
//              "turnValueKeys": ["value every turns.jsonl record carries", ...],
//              "quickAsk": {"question": "...", "answer": "..."},
//              "requests": [{"path": "/api/...", "nth": n, "bodyContains": ["...", ...]}],
//                (the nth request the service received on that path carries each text)
//              "mediaPlaying": whether the media player plays at the end,
//              "keysReached": {"key, button or media key as the timeline names it": n, ...}
//                (n of its events, downs and ups, reached the front application, or the system for a
//                media key: no tap or monitor swallowed them),
//              "shortcuts": {"action": "its shortcut as the settings show it", ...},
//              "signedIn": whether a session is held at the end (the saved file included),
//              "dashboardSection": "账号" | "数据" | ... (the title of the section the dashboard shows),
//              "practiceField": "the text of the guide's practice field at the end",
//              "nowhere": ["...", ...]}
//                (no request or socket message the service received and no file the application wrote
//                under the home folder — journals, logs, the context debug log, which such a scenario turns
//                on, history — carries any of the texts)
//
// Every scenario also ends idle (nothing left starting, recording or processing), with every key and event
// played, and with no recording left that no history record names. A scenario's own actions beside the Mac's ("do": "followUp", "quickAskClose", "overlayConfirm",
// "copyPanelCopy") press the panels' buttons; "signOut" signs out from the dashboard's account section; "guidePractice" turns the guide (shown at a first launch) to its
// first practice page and puts the keyboard focus in its practice field (the page itself puts the caret at the
// end of its text 0.12 s later: a selection the scenario makes comes after that); "practiceText" {"text": "...",
// "range": [location, length]} writes the practice field's text (when given) and selects the range; "fault" (the fields of a stand-in
// fault) makes the service fail from then on; "quit" quits the application, "terminate" ends it at once as the
// system does (tests/e2e/e2e_world.h); "recordShortcut" {"action": "translation"} opens the dashboard and presses
// that row's "设置" (the capture of a new shortcut, which takes the keys typed next); "menu" {"item": "Cancel
// Recording"} chooses an item of the action menu.
#include "e2e/e2e_world.h"

#include <QApplication>
#include <filesystem>

#include "core/account_session_store.h"
#include "dashboard/dashboard_window_controller.h"
#include "hud/plain_text_view.h"
#include "onboarding/onboarding_panel.h"
#include "platform/files.h"
#include "platform/sim/keyboard.h"
#include "platform/sim/media.h"
#include "shell/app_deliveries.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {
namespace {

std::vector<std::string> scenarioNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(testing::testDataPath("e2e"))) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param.substr(0, info.param.size() - 5);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class TurnScenarioTest : public testing::E2EWorld, public ::testing::WithParamInterface<std::string> {
 protected:
  // The account a "signOut" event left; the account signed in at the start.
  std::optional<std::string> signedOutUserID;
  std::optional<std::string> startUserID;

  bool panelAction(const shell::ScenarioEvent& event) {
    if (event.kind == "signOut") {
      auto session = TavikAccountSessionStore::shared().currentSession();
      if (!session) return false;
      signedOutUserID = session->userID;
      delegate().openDashboard();
      delegate().dashboard().logoutAccountPressed();
      return true;
    }
    if (event.kind == "followUp") {
      delegate().quickAskPanel().followUpPressed();
      return true;
    }
    if (event.kind == "overlayConfirm") {
      delegate().overlay().confirmPressed();
      return true;
    }
    if (event.kind == "quickAskClose") {
      delegate().quickAskPanel().closePressed();
      return true;
    }
    if (event.kind == "copyPanelCopy") {
      delegate().resultPanel().copyPressed();
      return true;
    }
    if (event.kind == "recordShortcut") {
      auto action = TavikShortcutAction::fromRawValue(json::getString(event.fields, "action").value_or(""));
      if (!action) return false;
      delegate().openDashboard();
      delegate().dashboard().recordShortcutPressed(std::string(action->rawValue()));
      return true;
    }
    if (event.kind == "guidePractice") {
      TavikOnboardingPanel* panel = guide();
      if (panel == nullptr) return false;
      panel->stepPressed(1);
      if (!panel->livePracticeTextView) return false;
      QApplication::setActiveWindow(panel->window());
      panel->livePracticeTextView->setFocus();
      QApplication::processEvents();
      return true;
    }
    if (event.kind == "practiceText") {
      TavikOnboardingPanel* panel = guide();
      if (panel == nullptr || !panel->livePracticeTextView) return false;
      if (auto text = json::getString(event.fields, "text"))
        panel->livePracticeTextView->setPlainText(QString::fromStdString(*text));
      const json::Json range = event.fields.value("range", json::Json());
      if (range.is_array() && range.size() == 2)
        testing::selectInPlainTextView(*panel->livePracticeTextView, range[0].get<int>(),
                                       range[1].get<int>());
      return true;
    }
    // The action menu's items, the Dock icon, quit: as the desktop's window delivers them.
    if (shell::playAppEvent(*app, event, nullptr)) return true;
    if (event.kind == "fault") {
      // The service starts failing mid-scenario: the fields of a fault of the stand-in's control route.
      auto fault = standin::Fault::fromJSON(event.fields);
      if (fault) service->addFault(*fault);
      return fault.has_value();
    }
    return false;
  }

  TavikOnboardingPanel* guide() {
    if (!delegate().hasDashboard()) return nullptr;
    return dynamic_cast<TavikOnboardingPanel*>(delegate().dashboard().onboardingPanel.get());
  }

  double lastActionTime() const {
    double last = 0;
    for (const auto& step : scenario.timeline) last = std::max(last, step.at);
    if (auto list = shell::scenarioEvents(scenario))
      for (const auto& event : *list) last = std::max(last, event.at);
    return last;
  }
};

// Texts that must not leave the field they are in: the expectation's "nowhere" list.
std::vector<std::string> nowhereTexts(const json::Json& expect) {
  return json::getStringArray(expect, "nowhere").value_or(std::vector<std::string>{});
}

TEST_P(TurnScenarioTest, WhatThePersonSees) {
  {
    auto file = platform::files::readAll(testing::testDataPath("e2e/" + GetParam()));
    ASSERT_TRUE(file);
    auto parsed = json::parseObject(*file);
    ASSERT_TRUE(parsed);
    if (!nowhereTexts(parsed->value("expect", json::Json::object())).empty()) {
      // The context debug log is written only when the user turned it on: on, it is one more place to search.
      const platform::Path support = platform::homeDirectory() / "Library/Application Support/Tavik";
      ASSERT_TRUE(platform::files::createDirectories(support));
      ASSERT_TRUE(platform::files::atomicReplace(support / "context-debug.enabled", ""));
    }
  }
  play("../e2e/" + GetParam(), [this](const shell::ScenarioEvent& event) { return panelAction(event); });
  // The account the scenario signed in, whose history the service's ending of its session leaves.
  if (auto session = TavikAccountSessionStore::shared().currentSession()) startUserID = session->userID;
  const json::Json expect = json::parseObject(scenario.desktop)->value("expect", json::Json::object());
  sim::runFor(json::getDouble(expect, "runFor").value_or(lastActionTime() + 25));

  // E2E_DUMP=1 prints what the scenario left (journals, history, fields, requests) for writing expectations.
  if (std::getenv("E2E_DUMP")) {
    for (auto& record : journal(kDiagnosticsJournalName)) std::cout << record.dump() << "\n";
    for (auto& record : turnRecords()) std::cout << record.dump() << "\n";
    for (auto& entry : history())
      std::cout << "ENTRY " << entry.status << " " << entry.mode << " " << entry.finalText << "\n";
    for (auto& [element, ids] : handles.elements)
      std::cout << "FIELD " << element << " " << fieldValue(element) << "\n";
    for (auto& exchange : mac.network().exchanges())
      std::cout << "REQ " << exchange.request.url.path() << " " << exchange.request.body.substr(0, 300)
                << "\n";
  }
  EXPECT_TRUE(runner->finished());
  // Whatever happened, the recordings' folder holds only recordings a history record names.
  EXPECT_EQ(unnamedRecordings(), std::vector<std::string>{}) << recentEvents(30);
  ASSERT_TRUE(events);
  EXPECT_TRUE(events->finished());
  EXPECT_TRUE(events->failures().empty()) << events->failures().front();
  EXPECT_TRUE(state().isIdle()) << "starting=" << state().isStartingRecording
                                << " recording=" << state().isRecording
                                << " processing=" << state().isProcessing;

  if (auto fields = expect.find("fields"); fields != expect.end()) {
    for (const auto& [element, value] : fields->items())
      EXPECT_EQ(fieldValue(element), value.get<std::string>()) << "field " << element;
  }
  if (auto wanted = json::getStringArray(expect, "pastes")) {
    EXPECT_EQ(pastes(), *wanted);
  }
  if (auto panel = expect.find("copyPanel"); panel != expect.end()) {
    if (panel->is_boolean()) {
      EXPECT_EQ(copyPanelVisible(), panel->get<bool>());
    } else {
      EXPECT_TRUE(copyPanelVisible());
      ResultCopyPanel& shown = delegate().resultPanel();
      if (auto title = json::getString(*panel, "title")) {
        EXPECT_EQ(shown.titleLabel.text, *title);
      }
      if (auto text = json::getString(*panel, "text")) {
        EXPECT_EQ(shown.text, *text);
      }
      if (auto message = json::getString(*panel, "message")) {
        EXPECT_EQ(shown.messageLabel.text, *message);
      }
    }
  }
  if (auto wanted = expect.find("signedOutAccountHistory"); wanted != expect.end()) {
    const std::optional<std::string> left = signedOutUserID ? signedOutUserID : startUserID;
    ASSERT_TRUE(left) << "no account signed in";
    TavikDataStore& store = TavikDataStore::shared();
    const platform::Path file = TavikDataStore::profileFile(*left, "history.jsonl");
    auto records = store.performSync([&] { return store.readHistoryLines(file, 100000); });
    ASSERT_EQ(records.size(), wanted->size()) << "signed-out account's history records";
    for (size_t i = 0; i < records.size(); ++i)
      EXPECT_EQ(records[i].status, json::getString((*wanted)[i], "status").value_or("")) << "history " << i;
  }
  if (auto wanted = expect.find("history"); wanted != expect.end()) {
    auto records = history();
    ASSERT_EQ(records.size(), wanted->size()) << "history records";
    for (size_t i = 0; i < records.size(); ++i) {
      const json::Json& w = (*wanted)[i];
      if (auto status = json::getString(w, "status")) {
        EXPECT_EQ(records[i].status, *status) << "history " << i;
      }
      if (auto text = json::getString(w, "finalText")) {
        EXPECT_EQ(records[i].finalText, *text) << "history " << i;
      }
      if (auto mode = json::getString(w, "mode")) {
        EXPECT_EQ(records[i].mode, *mode) << "history " << i;
      }
      if (auto appName = json::getString(w, "app")) {
        EXPECT_EQ(records[i].appName, *appName) << "history " << i;
      }
    }
  }
  if (auto wanted = json::getStringArray(expect, "turns")) {
    std::vector<std::string> statuses;
    for (const auto& record : turnRecords()) statuses.push_back(turnStatus(record));
    EXPECT_EQ(statuses, *wanted) << "turns.jsonl";
  }
  if (auto values = expect.find("turnValues"); values != expect.end()) {
    auto records = turnRecords();
    ASSERT_FALSE(records.empty());
    const json::Json recorded = records.back().value("values", json::Json::object());
    for (const auto& [name, value] : values->items())
      EXPECT_EQ(recorded.value(name, json::Json()), value) << "turn value " << name;
  }
  if (auto clipboard = json::getString(expect, "clipboard")) {
    EXPECT_EQ(mac.pasteboard().currentString().value_or("<empty>"), *clipboard) << "the user's clipboard";
  }
  if (auto counts = expect.find("events"); counts != expect.end()) {
    for (const auto& [name, count] : counts->items())
      EXPECT_EQ(diagnostics(name).size(), count.get<size_t>()) << "event " << name;
  }
  if (auto wanted = expect.find("eventsWith"); wanted != expect.end()) {
    for (const json::Json& spec : *wanted) {
      const std::string name = json::getString(spec, "event").value_or("");
      const json::Json fields = spec.value("values", json::Json::object());
      size_t matching = 0;
      for (const json::Json& record : diagnostics(name)) {
        const json::Json values = record.value("values", json::Json::object());
        bool all = true;
        for (const auto& [key, value] : fields.items()) all = all && values.value(key, json::Json()) == value;
        if (all) ++matching;
      }
      EXPECT_EQ(matching, spec.value("count", size_t{0})) << "events " << name << " with " << fields.dump();
    }
  }
  if (auto keys = json::getStringArray(expect, "turnValueKeys")) {
    for (const json::Json& record : turnRecords()) {
      const json::Json values = record.value("values", json::Json::object());
      for (const std::string& key : *keys)
        EXPECT_TRUE(values.contains(key)) << "turn " << turnStatus(record) << " lacks " << key;
    }
  }
  if (auto requests = expect.find("requests"); requests != expect.end()) {
    for (const json::Json& wanted : *requests) {
      const std::string path = json::getString(wanted, "path").value_or("");
      auto exchanges = mac.network().exchanges(path);
      const auto nth = static_cast<size_t>(json::getDouble(wanted, "nth").value_or(0));
      ASSERT_GT(exchanges.size(), nth) << "requests on " << path;
      for (const std::string& text :
           json::getStringArray(wanted, "bodyContains").value_or(std::vector<std::string>{}))
        EXPECT_NE(exchanges[nth].request.body.find(text), std::string::npos)
            << path << " #" << nth << ": " << text;
    }
  }
  if (auto playing = json::getBool(expect, "mediaPlaying")) {
    auto player = mac.media().player();
    EXPECT_EQ(player && player->playing, *playing) << "the media player plays";
  }
  if (auto reached = expect.find("keysReached"); reached != expect.end()) {
    for (const auto& [name, count] : reached->items()) {
      auto input = shell::scenarioInputNamed(name);
      ASSERT_TRUE(input) << name;
      size_t seen = 0;
      for (const sim::KeyDelivery& delivery : mac.keyboard().deliveries()) {
        const platform::KeyboardEvent& e = delivery.event;
        if (delivery.synthetic || (delivery.kind != sim::KeyDelivery::Kind::frontApp &&
                                   delivery.kind != sim::KeyDelivery::Kind::system))
          continue;
        switch (input->device) {
          case shell::ScenarioInput::Device::key:
            seen += e.type != platform::eventtype::systemDefined && e.keyCode == input->code &&
                    (e.type == platform::eventtype::keyDown || e.type == platform::eventtype::keyUp ||
                     e.type == platform::eventtype::flagsChanged);
            break;
          case shell::ScenarioInput::Device::mouseButton:
            seen += e.type == input->code || e.type == input->code + 1u;
            break;
          case shell::ScenarioInput::Device::mediaKey:
            seen += e.type == platform::eventtype::systemDefined && (e.data1 >> 16) == input->code;
            break;
        }
      }
      EXPECT_EQ(seen, count.get<size_t>()) << name << " events that reached their end";
    }
  }
  if (auto shortcuts = expect.find("shortcuts"); shortcuts != expect.end()) {
    for (const auto& [name, shown] : shortcuts->items()) {
      auto action = TavikShortcutAction::fromRawValue(name);
      ASSERT_TRUE(action) << name;
      EXPECT_EQ(action->displayText(), shown.get<std::string>()) << name;
    }
  }
  if (auto signedIn = json::getBool(expect, "signedIn")) {
    EXPECT_EQ(TavikAccountSessionStore::shared().currentSession().has_value(), *signedIn) << "signed in";
    EXPECT_EQ(platform::files::exists(TavikAccountSessionStore::sessionFilePath()), *signedIn)
        << "the saved session";
  }
  if (auto practice = json::getString(expect, "practiceField")) {
    TavikOnboardingPanel* panel = guide();
    ASSERT_TRUE(panel && panel->livePracticeTextView);
    EXPECT_EQ(panel->livePracticeTextView->toPlainText().toStdString(), *practice);
  }
  if (auto section = json::getString(expect, "dashboardSection")) {
    EXPECT_EQ(delegate().dashboard().selectedSection.rawValue(), *section);
  }
  for (const std::string& text : nowhereTexts(expect)) {
    for (const auto& exchange : mac.network().exchanges()) {
      EXPECT_EQ(exchange.request.body.find(text), std::string::npos)
          << exchange.request.url.path() << " carries " << text;
      for (const auto& frame : exchange.frames)
        EXPECT_TRUE(!frame.fromClient || frame.message.content.find(text) == std::string::npos)
            << exchange.request.url.path() << " (a message) carries " << text;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(platform::homeDirectory())) {
      if (!entry.is_regular_file()) continue;
      auto contents = platform::files::readAll(entry.path());
      EXPECT_TRUE(!contents || contents->find(text) == std::string::npos)
          << entry.path() << " carries " << text;
    }
  }
  if (auto quickAsk = expect.find("quickAsk"); quickAsk != expect.end()) {
    ASSERT_TRUE(delegate().hasQuickAskPanel());
    QuickAskAnswerPanel& panel = delegate().quickAskPanel();
    EXPECT_TRUE(panel.isPanelVisible());
    if (auto question = json::getString(*quickAsk, "question")) {
      EXPECT_EQ(panel.displayedQuestion, *question);
    }
    if (auto answer = json::getString(*quickAsk, "answer")) {
      EXPECT_EQ(panel.answer, *answer);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TurnScenarioTest, ::testing::ValuesIn(scenarioNames()), testName);

}  // namespace
}  // namespace tavik
