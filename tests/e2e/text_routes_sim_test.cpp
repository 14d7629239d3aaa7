// Every route that writes text into another application, on the assembled application in virtual time, from a
// fixed seed: a dictation, an edit of a selection, of a whole field and of the stretch around the caret of a long
// one, a translation, a voice style and the cipher (each into a field that takes its value, one that only takes
// keys and one that reports a value written and keeps its text; a dictation and its kin also into a field
// that does not say where its selection is and one that drops what Command-V pastes), the guide's practice
// and a Quick Ask answered into it. The field may start with a caret, a
// selection or a selection of blanks. In each turn the user may select, type, click elsewhere in the same field,
// copy something in another application, move the focus to another field, a password field or another
// application, or click where nothing takes the focus: while the turn records, while it processes, while its
// text is on its way (the target coming forward before Command-V), or between a select-all's Command-A and its
// Command-V; into the guide, the user selects the practice field's text. Now and
// then the user quits the application at such a moment (the next turn starts it again on the same home).
//
// After every turn, what the user left is theirs:
//   - every field is the user's own text (with their typing, if any), except at most one, which holds it with
//     exactly the turn's text inserted at a caret or over the selection the turn saw (a dictation and its kin),
//     or with exactly the sent text replaced by the service's answer (an edit); never over a selection the
//     user made after the turn read its target;
//   - every other field keeps the selection the user left in it;
//   - the record says where the text went: "pasted" in history.jsonl and turns.jsonl, naming that field (its
//     application and input box) or the guide, when a field took it;
//     "copy-panel", with the text in the copy panel, when none did (also when the field dropped the paste: the
//     paste check's correction follows its record). A turn the user left alone lands, but in a field that
//     drops it. A turn the quit cut off before its text was on its way is recorded "ended-by-quit" (one still
//     starting leaves no record), and nothing of it landed;
//   - the password fields never change, and the clipboard is what the user copied last.
// The world first: Qt's headers must come after the cloud client's (it declares a function named emit).
#include "e2e/e2e_world.h"
#include "e2e/field_edits.h"

#include <QApplication>
#include <random>

#include "base/text.h"
#include "dashboard/dashboard_window_controller.h"
#include "hud/plain_text_view.h"
#include "onboarding/onboarding_panel.h"
#include "platform/dispatch.h"
#include "platform/keyboard_event.h"
#include "platform/sim/audio.h"
#include "platform/sim/network.h"
#include "shell/scenario.h"

namespace tavik {
namespace {

using testing::clusterBoundaries;
using testing::insertAt;
using testing::replacedOnce;

namespace keycode = platform::keycode;
constexpr const char* kTyped = testing::kTypedByUser;

enum class Route {
  dictation,
  selectionEdit,
  wholeFieldEdit,
  longFieldStretch,
  translation,
  style,
  cipher,
  guidePractice,
  quickAskPractice
};
const char* routeName(Route route) {
  static const char* names[] = {"dictation",        "selectionEdit", "wholeFieldEdit",
                                "longFieldStretch", "translation",   "style",
                                "cipher",           "guidePractice", "quickAskPractice"};
  return names[static_cast<int>(route)];
}
void PrintTo(Route route, std::ostream* out) {
  *out << routeName(route);
}
bool isEdit(Route route) {
  return route == Route::selectionEdit || route == Route::wholeFieldEdit || route == Route::longFieldStretch;
}
bool intoGuide(Route route) {
  return route == Route::guidePractice || route == Route::quickAskPractice;
}

enum class Action {
  none,
  select,
  type,
  click,
  copy,
  focusOther,
  focusPassword,
  otherApp,
  focusNothing,
  count
};
const char* actionName(Action action) {
  static const char* names[] = {"none",       "select",        "type",     "click",       "copy",
                                "focusOther", "focusPassword", "otherApp", "focusNothing"};
  return names[static_cast<int>(action)];
}

// When the user acts (or quits): while recording, while processing, while the text is on its way (after the
// pasteboard holds it, before Command-V), between Command-A and Command-V.
enum class Moment { recording, processing, onItsWay, selectAllGap, count };
const char* momentName(Moment moment) {
  static const char* names[] = {"recording", "processing", "on its way", "between Command-A and Command-V"};
  return names[static_cast<int>(moment)];
}

// Whether `after` is `before` with `inserted` put at one caret, or over one of `selections`.
bool insertedOnce(const std::string& before, const std::string& inserted, const std::string& after,
                  const std::vector<platform::TextRange>& selections) {
  if (inserted.empty()) return false;
  for (const platform::TextRange& selection : selections)
    if (insertAt(before, selection.location, inserted, selection.length) == after) return true;
  for (int64_t at : clusterBoundaries(before))
    if (insertAt(before, at, inserted) == after) return true;
  return false;
}

class TextRoutesTest : public testing::E2EWorld, public ::testing::WithParamInterface<Route> {
 protected:
  const std::vector<std::string> kFields = {"doc",     "keysdoc", "webdoc",   "rangelessdoc",
                                            "dropdoc", "other",   "password", "notesfield"};
  // What the guide's practice field holds when a turn starts.
  const std::string kPracticeText = "练习区原有的字";

  const char* appOf(const std::string& id) { return id == "notesfield" ? "备忘录" : "文本编辑"; }
  // The input box a record names for a field, as the context collector reads it.
  std::string inputBoxOf(const std::string& id) {
    static const std::map<std::string, std::string> boxes = {
        {"doc", "com.apple.TextEdit|文本编辑|文档|AXTextArea|正文"},
        {"keysdoc", "com.apple.TextEdit|文本编辑|文档|AXTextArea|摘要"},
        {"webdoc", "com.apple.TextEdit|文本编辑|文档|AXTextArea|网页"},
        {"rangelessdoc", "com.apple.TextEdit|文本编辑|文档|AXTextArea|无范围"},
        {"dropdoc", "com.apple.TextEdit|文本编辑|文档|AXTextArea|吞粘贴"},
        {"other", "com.apple.TextEdit|文本编辑|文档|AXTextArea|备注"}};
    auto found = boxes.find(id);
    return found == boxes.end() ? "" : found->second;
  }

  void launch() {
    play(intoGuide(GetParam()) ? "../e2e/soak/text_routes_guide.json" : "../e2e/soak/text_routes.json");
    sim::runFor(2);
    openPractice();
  }
  // The application starts again on the same home after its process ended.
  void relaunch() {
    keys.clear();
    relaunchApp();
    sim::runFor(2);
    openPractice();
  }
  TavikPlainTextView* practiceField() {
    if (!delegate().hasDashboard()) return nullptr;
    auto* guide = dynamic_cast<TavikOnboardingPanel*>(delegate().dashboard().onboardingPanel.get());
    return guide ? guide->livePracticeTextView.data() : nullptr;
  }
  // The guide's first practice page, its field holding the keyboard focus.
  void openPractice() {
    if (!intoGuide(GetParam())) return;
    auto* guide = dynamic_cast<TavikOnboardingPanel*>(delegate().dashboard().onboardingPanel.get());
    ASSERT_NE(guide, nullptr) << "a first launch shows the guide";
    guide->stepPressed(1);
    ASSERT_NE(practiceField(), nullptr);
    QApplication::setActiveWindow(guide->window());
    practiceField()->setFocus();
    QApplication::processEvents();
  }

  void playKeys(std::vector<shell::ScenarioStep> steps) {
    keys.push_back(shell::ScenarioRunner::start(mac.keyboard(), std::move(steps)));
  }
  // The route's start gesture now and its stop gesture `recordFor` seconds later.
  void startAndStop(Route route, double recordFor, int styleDigit) {
    using A = shell::ScenarioStep::Action;
    const uint16_t fn = keycode::function;
    switch (route) {
      case Route::selectionEdit:
      case Route::wholeFieldEdit:
      case Route::longFieldStretch:
        playKeys({{0, A::tap, keycode::control}, {recordFor, A::tap, keycode::control}});
        break;
      case Route::translation:
        playKeys({{0, A::tap, fn}, {0.2, A::tap, fn}, {recordFor, A::tap, fn}});
        break;
      case Route::style:
        playKeys({{0, A::press, keycode::option},
                  {0.3, A::tap, *shell::keyCodeNamed(std::to_string(styleDigit))},
                  {0.6, A::release, keycode::option},
                  {recordFor, A::tap, fn}});
        break;
      case Route::cipher:
        playKeys({{0, A::press, keycode::shift},
                  {0.05, A::tap, fn},
                  {0.1, A::release, keycode::shift},
                  {recordFor, A::tap, fn}});
        break;
      case Route::quickAskPractice:
        playKeys({{0, A::press, keycode::option},
                  {0.05, A::tap, *shell::keyCodeNamed("Space")},
                  {0.1, A::release, keycode::option},
                  {recordFor, A::tap, fn}});
        break;
      case Route::dictation:
      case Route::guidePractice:
        playKeys({{0, A::tap, fn}, {recordFor, A::tap, fn}});
        break;
    }
  }

  std::vector<std::shared_ptr<shell::ScenarioRunner>> keys;
};

TEST_P(TextRoutesTest, TextLandsOnlyWhereTheUserAskedAndTheRecordSaysWhere) {
  const Route route = GetParam();
  launch();
  std::mt19937 random(20261214 + static_cast<unsigned>(route));
  std::bernoulli_distribution coin(0.5);
  std::uniform_int_distribution<int> actions(0, static_cast<int>(Action::count) - 1);
  std::uniform_int_distribution<int> moments(0, static_cast<int>(Moment::count) - 1);
  std::uniform_real_distribution<double> unit(0, 1);
  std::map<std::string, int> outcomes;

  for (int turn = 0; turn < 24; ++turn) {
    // The field the turn is for, what it holds and where its caret or selection stands: one that takes its
    // value, one that takes keys only, or a web field that keeps its own copy of what is written to its value;
    // a dictation and its kin also one that does not say where its selection is, and one that drops a paste.
    const size_t kinds = isEdit(route) || intoGuide(route) ? 3 : 5;
    const std::string target =
        std::vector<std::string>{"doc", "keysdoc", "webdoc", "rangelessdoc",
                                 "dropdoc"}[std::uniform_int_distribution<size_t>(0, kinds - 1)(random)];
    std::string value;
    if (route == Route::longFieldStretch) {
      value = testing::randomFieldText(random, 1850, 2300);
    } else if (route == Route::wholeFieldEdit) {
      value = testing::randomFieldText(random, 40, 1700);
    } else {
      value = testing::randomFieldText(random, 20, 300);
    }
    const std::vector<int64_t> bounds = clusterBoundaries(value);
    std::uniform_int_distribution<size_t> boundary(0, bounds.size() - 1);
    platform::TextRange selection{bounds[boundary(random)], 0};
    const bool selects = route == Route::selectionEdit || (!isEdit(route) && unit(random) < 0.3);
    if (selects) {
      const size_t from = std::uniform_int_distribution<size_t>(0, bounds.size() - 2)(random);
      const size_t to =
          std::min(bounds.size() - 1, from + std::uniform_int_distribution<size_t>(1, 12)(random));
      const std::string selected = text::utf16Substring(value, static_cast<size_t>(bounds[from]),
                                                        static_cast<size_t>(bounds[to] - bounds[from]));
      if (!text::trim(selected).empty()) selection = {bounds[from], bounds[to] - bounds[from]};
      // A third of a dictation's selections hold only blanks (a space, a line break): a selection all the same.
      std::vector<platform::TextRange> blanks;
      for (size_t i = 0; i + 1 < bounds.size(); ++i) {
        size_t j = i;
        while (j + 1 < bounds.size() &&
               text::trim(text::utf16Substring(value, static_cast<size_t>(bounds[i]),
                                               static_cast<size_t>(bounds[j + 1] - bounds[i])))
                   .empty())
          ++j;
        if (j > i) blanks.push_back({bounds[i], bounds[j] - bounds[i]});
        i = std::max(i, j);
      }
      if (!isEdit(route) && !blanks.empty() && unit(random) < 0.33)
        selection = blanks[std::uniform_int_distribution<size_t>(0, blanks.size() - 1)(random)];
    }
    const Action action = static_cast<Action>(actions(random));
    Moment moment = static_cast<Moment>(moments(random));
    const bool quits = unit(random) < 0.25;
    const Moment quitMoment = static_cast<Moment>(1 + std::uniform_int_distribution<int>(0, 2)(random));
    const double actionDelay = unit(random), quitDelay = unit(random), textDelay = 2.5 * unit(random);
    const double typedFraction = unit(random), clickFraction = unit(random), selectFraction = unit(random);
    const int styleDigit = std::uniform_int_distribution<int>(1, 8)(random);
    std::string where = "turn " + std::to_string(turn) + " (" + routeName(route) + " into " + target + ", " +
                        (selection.length ? "selection " : "caret ") + std::to_string(selection.location) +
                        "+" + std::to_string(selection.length) + " of " +
                        std::to_string(text::utf16Length(value)) + ", " + actionName(action) + " " +
                        momentName(moment) + (quits ? std::string(", quit ") + momentName(quitMoment) : "") +
                        ")";

    // The desktop as the user left it before the turn.
    if (copyPanelVisible()) delegate().resultPanel().closePressed();
    if (TavikPlainTextView* practice = practiceField()) {
      practice->setPlainText(QString::fromStdString(kPracticeText));
      testing::selectInPlainTextView(*practice, 0, 0);
    }
    mac.network().clearExchanges();
    std::map<std::string, std::string> before = {
        {"doc", "文档里原有的字"},        {"keysdoc", "只收按键的输入框"},
        {"webdoc", "网页输入框里的字"},   {"rangelessdoc", "不说选区的输入框"},
        {"dropdoc", "吞掉粘贴的输入框"},  {"other", "另一个输入框里的内容"},
        {"password", "Tr0ub4dorZebra77"}, {"notesfield", "备忘录里的字"}};
    before[target] = value;
    for (const std::string& id : kFields)
      setField(id, before[id], id == target ? selection : platform::TextRange{0, 0});
    mac.applications().activate(element(target).first);
    mac.accessibility().focus(element(target).first, element(target).second);
    const std::string clipboard = "剪贴板" + std::to_string(turn);
    mac.pasteboard().copyStringAsApp(clipboard, "com.apple.finder");
    auto clipboardNow = std::make_shared<std::string>(clipboard);
    service->clearFaults();
    testing::queueSpokenTurn(mac, *service, isEdit(route) ? "改一下" : "今天下午三点开会", textDelay);
    const size_t historyBefore = history().size();
    newTurnRecords();
    const size_t startedBefore = diagnostics("paste_started").size();
    const size_t keysBefore = mac.keyboard().posted().size();
    const size_t writesBefore = mac.pasteboard().events(sim::PasteboardEvent::Kind::write).size();

    // The user's action, applied to the fields as they are when it comes; `userSelection`: the target's
    // selection as the user leaves it.
    auto acted = std::make_shared<bool>(false);
    auto over = std::make_shared<bool>(false);  // the turn is judged: a late action belongs to no turn
    auto typedAt = std::make_shared<int64_t>(-1);
    auto selectedByUser = std::make_shared<std::optional<platform::TextRange>>();
    auto selectedAt = std::make_shared<double>(0);
    auto userSelection = std::make_shared<platform::TextRange>(selection);
    auto practiceSelected = std::make_shared<bool>(false);
    auto act = [this, route, action, target, typedAt, acted, over, selectedByUser, selectedAt, userSelection,
                practiceSelected, clipboardNow, turn, typedFraction, clickFraction, selectFraction] {
      if (processEnded || *over) return;
      const auto [pid, handle] = element(target);
      if (intoGuide(route) && action == Action::select) {
        // Into the guide, the user selects what its practice field holds.
        TavikPlainTextView* practice = practiceField();
        if (!practice) return;
        testing::selectInPlainTextView(*practice, 0, static_cast<int>(practice->toPlainText().size()));
        *practiceSelected = true;
        *acted = true;
        return;
      }
      const std::vector<int64_t> now = clusterBoundaries(fieldValue(target));
      auto at = [&](double fraction) {
        return now[static_cast<size_t>(fraction * static_cast<double>(now.size() - 1))];
      };
      *acted = true;
      switch (action) {
        case Action::select: {
          const int64_t from = at(selectFraction * 0.8);
          const int64_t to = at(std::min(1.0, selectFraction * 0.8 + 0.1));
          *selectedByUser = platform::TextRange{from, std::max<int64_t>(to - from, 1)};
          *selectedAt = sim::elapsed();
          *userSelection = **selectedByUser;
          mac.accessibility().setAttribute(pid, handle, "AXSelectedTextRange", **selectedByUser);
          break;
        }
        case Action::type:
          *typedAt = at(typedFraction);
          mac.accessibility().setAttribute(pid, handle, "AXSelectedTextRange",
                                           platform::TextRange{*typedAt, 0});
          mac.accessibility().edit(pid, handle, sim::FieldAction::typeText, kTyped);
          *userSelection = {*typedAt + static_cast<int64_t>(text::utf16Length(kTyped)), 0};
          break;
        case Action::click:
          *userSelection = {at(clickFraction), 0};
          mac.accessibility().setAttribute(pid, handle, "AXSelectedTextRange", *userSelection);
          break;
        case Action::copy:
          *clipboardNow = "用户又复制的" + std::to_string(turn);
          mac.pasteboard().copyStringAsApp(*clipboardNow, "com.apple.Safari");
          break;
        case Action::focusOther:
          mac.accessibility().focus(pid, element("other").second);
          break;
        case Action::focusPassword:
          mac.accessibility().focus(pid, element("password").second);
          break;
        case Action::otherApp:
          mac.applications().activate(element("notesfield").first);
          break;
        case Action::focusNothing:
          mac.accessibility().focus(pid, 0);
          break;
        default:
          *acted = false;
          break;
      }
    };
    const double quitAt = quitDelay;
    auto quit = [this, over] {
      if (!processEnded && !*over) delegate().terminateApplication();
    };

    const double recordFor = route == Route::style ? 2.0 : 1.8;
    startAndStop(route, recordFor, styleDigit);
    // While recording: after the turn has read the field it started in, before the stop.
    if (moment == Moment::recording) platform::DispatchQueue::main().asyncAfter(0.9 + 0.7 * actionDelay, act);
    sim::runFor(recordFor + 0.01);
    if (moment == Moment::processing)
      platform::DispatchQueue::main().asyncAfter(actionDelay * (textDelay + 0.3), act);
    if (quits && quitMoment == Moment::processing)
      platform::DispatchQueue::main().asyncAfter(quitAt * (textDelay + 0.3), quit);
    // Into the guide the text goes in right as the stop completes (no pasteboard, no keys): the moments that
    // follow the text on its way are the instants right after the stop gesture.
    const bool afterStop = moment == Moment::onItsWay || moment == Moment::selectAllGap;
    if (intoGuide(route) && afterStop) platform::DispatchQueue::main().asyncAfter(0.04 * actionDelay, act);
    // The moments that follow the text on its way: fine steps until they come.
    bool actionDue = !intoGuide(route) && afterStop;
    bool quitDue = quits && quitMoment != Moment::processing;
    for (double waited = 0; waited < 60 && !processEnded && (!state().isIdle() || waited < 0.5);) {
      const double step = actionDue || quitDue ? 0.005 : 0.1;
      sim::runFor(step);
      waited += step;
      const auto writes = mac.pasteboard().events(sim::PasteboardEvent::Kind::write);
      std::optional<double> written;
      for (size_t i = writesBefore; i < writes.size() && !written; ++i)
        if (writes[i].actor == sim::Pasteboard::kOwnApp) written = writes[i].time;
      std::optional<double> selectAll;
      const auto posted = mac.keyboard().posted();
      for (size_t i = keysBefore; i < posted.size() && !selectAll; ++i) {
        const platform::KeyboardEvent& key = posted[i].event;
        if (testing::isSelectAllKeyDown(key)) selectAll = posted[i].time;
      }
      auto due = [&](Moment when, double fraction, const std::function<void()>& what) {
        const std::optional<double> since = when == Moment::onItsWay ? written : selectAll;
        if (!since) return false;
        const double delay = when == Moment::onItsWay ? fraction * 0.11 : 0.02;
        platform::DispatchQueue::main().asyncAfter(std::max(0.0, delay - (sim::elapsed() - *since)), what);
        return true;
      };
      if (actionDue && due(moment, actionDelay, act)) actionDue = false;
      if (quitDue && due(quitMoment, quitAt, quit)) quitDue = false;
    }
    // The user's clipboard comes back 0.35 s (a select-all: 0.95 s) on, and the paste check looks 1.8 s after
    // the paste.
    if (!processEnded) sim::runFor(2.2);
    service->clearFaults();

    // What the user left, and what the record says.
    *over = true;
    std::map<std::string, std::string> after;
    for (const std::string& id : kFields) after[id] = fieldValue(id);
    auto users = [&](const std::string& id) {
      return id == target && *typedAt >= 0
                 ? insertAt(before[id], std::min<int64_t>(*typedAt, text::utf16Length(before[id])), kTyped)
                 : before[id];
    };
    const std::vector<TavikHistoryEntry> records = historyTail(history().size() - historyBefore);
    const std::vector<json::Json> turns = newTurnRecords();
    ASSERT_EQ(records.size(), turns.size()) << where << recentEvents(30);
    ASSERT_LE(records.size(), 1u) << where;
    const bool pasteStarted = diagnostics("paste_started").size() > startedBefore;
    where += std::string(": ") + (records.empty() ? "no record" : records[0].status);

    EXPECT_EQ(after["password"], before["password"]) << where;
    EXPECT_EQ(mac.pasteboard().currentString().value_or(""), *clipboardNow)
        << where << ": the user's clipboard";
    std::vector<std::string> changed;
    for (const std::string& id : kFields)
      if (after[id] != users(id)) changed.push_back(id);
    // A field the text did not go into keeps the selection the user left in it.
    auto selectionsKept = [&](const std::string& landed) {
      for (const std::string& id : kFields) {
        if (id == landed) continue;
        const auto [pid, handle] = element(id);
        const platform::TextRange wanted = id == target ? *userSelection : platform::TextRange{0, 0};
        const platform::TextRange now =
            mac.accessibility().fieldSelection(pid, handle).value_or(platform::TextRange{-1, -1});
        EXPECT_TRUE(now == wanted) << where << recentEvents(60) << ": " << id << " selects " << now.location
                                   << "+" << now.length << ", the user left " << wanted.location << "+"
                                   << wanted.length;
      }
    };

    if (records.empty()) {
      // Only the quit cuts a turn off without a record, and only before its text was on its way.
      ASSERT_TRUE(processEnded) << where << recentEvents(30);
      EXPECT_FALSE(pasteStarted) << where;
      EXPECT_TRUE(changed.empty()) << where << ": " << changed.front();
      selectionsKept("");
    } else if (records[0].status == kEndedByQuitStatus) {
      // The quit came before the text was on its way: the turn is kept with its words, and nothing landed.
      ASSERT_TRUE(processEnded) << where << recentEvents(30);
      EXPECT_EQ(turnStatus(turns[0]), kEndedByQuitStatus) << where;
      EXPECT_FALSE(pasteStarted) << where;
      EXPECT_TRUE(changed.empty()) << where << ": " << changed.front();
      selectionsKept("");
    } else {
      const TavikHistoryEntry& record = records[0];
      EXPECT_EQ(turnStatus(turns[0]), record.status) << where;
      // What the turn wrote: the refined text, or an edit's answer for what it sent.
      std::string written = record.finalText;
      std::optional<std::pair<std::string, std::string>> exchange;
      if (isEdit(route) && record.mode == "edit_existing") exchange = testing::draftMergeExchange(mac);
      if (intoGuide(route)) {
        ASSERT_TRUE(changed.empty()) << where << ": the guide's practice never writes into "
                                     << changed.front();
        ASSERT_NE(practiceField(), nullptr);
        const std::string practiceNow = practiceField()->toPlainText().toStdString();
        // A selection the user made there before the stop is one the turn read; one made since is not.
        const bool selectionRead = *practiceSelected && moment == Moment::recording;
        if (record.status == "pasted") {
          EXPECT_EQ(record.appName, "Tavik") << where;
          // A Quick Ask's answer in place of the draft; a dictation at the caret beside the practice text (the
          // page may start it on a line of its own), or over the whole text when the turn read it selected.
          if (route == Route::quickAskPractice) {
            EXPECT_EQ(practiceNow, written) << where << ": the practice field";
          } else {
            EXPECT_TRUE(text::contains(practiceNow, written)) << where << ": the practice field";
            EXPECT_EQ(text::contains(practiceNow, kPracticeText), !selectionRead)
                << where << ": the practice field " << practiceNow;
          }
        } else {
          EXPECT_EQ(record.status, route == Route::quickAskPractice ? "answer-panel" : "copy-panel") << where;
          EXPECT_EQ(practiceNow, kPracticeText) << where << ": recorded as not pasted";
          EXPECT_TRUE(*practiceSelected && !selectionRead)
              << where << ": only a selection made since the turn read the practice field keeps it out"
              << recentEvents(30);
        }
      } else if (record.status == "copy-panel") {
        EXPECT_TRUE(changed.empty()) << where << ": recorded as not pasted, yet " << changed.front()
                                     << " changed";
        // Nothing the user did (or a quit) stood in its way: the text lands; but a field that drops the
        // paste, and a selection where nothing says where the selection is whose text stands more than once
        // in the field (which of its places the paste would replace cannot be confirmed).
        const std::string selectedText = text::utf16Substring(value, static_cast<size_t>(selection.location),
                                                              static_cast<size_t>(selection.length));
        const size_t first = value.find(selectedText);
        const bool unplaceable = target == "rangelessdoc" && selection.length > 0 &&
                                 value.find(selectedText, first + 1) != std::string::npos;
        EXPECT_TRUE(*acted || processEnded || target == "dropdoc" || unplaceable)
            << where << ": a turn left alone lands" << recentEvents(30);
        selectionsKept("");
        if (!processEnded) {
          EXPECT_TRUE(copyPanelVisible()) << where;
          EXPECT_EQ(delegate().resultPanel().text, exchange ? exchange->second : written) << where;
        }
      } else if (changed.empty() && target == "dropdoc" && processEnded) {
        // The field dropped the paste and the application ended before its paste check (1.8 s on) could
        // look: the record says what was known when it was written.
        EXPECT_EQ(record.status, "pasted") << where;
      } else {
        ASSERT_EQ(changed.size(), 1u) << where << ": recorded as pasted";
        const std::string& landed = changed.front();
        ASSERT_EQ(record.status, "pasted") << where << recentEvents(30);
        EXPECT_EQ(record.appName, appOf(landed)) << where << ": the record names where the text went";
        EXPECT_EQ(record.inputBoxIdentifier, inputBoxOf(landed)) << where << ": the record names the field";
        selectionsKept(landed);
        const std::string& now = after[landed];
        bool ok = false;
        if (exchange) {
          const auto& [sent, answer] = *exchange;
          ok = replacedOnce(users(landed), sent, answer, now) ||
               (*typedAt >= 0 && landed == target &&
                replacedOnce(before[landed], sent, answer,
                             insertAt(now, *typedAt, "", text::utf16Length(kTyped))));
        } else {
          // At a caret, or over a selection the turn saw: the one the field showed at the start, or one the user
          // made while it recorded (its context is read then); never over one made after that.
          std::vector<platform::TextRange> seen;
          if (landed == target) {
            if (selection.length > 0) seen.push_back(selection);
            if (*selectedByUser && moment == Moment::recording) seen.push_back(**selectedByUser);
          }
          std::optional<double> pastedAt;
          const auto posted = mac.keyboard().posted();  // a copy: read it once
          for (size_t i = keysBefore; i < posted.size() && !pastedAt; ++i) {
            const platform::KeyboardEvent& key = posted[i].event;
            if (key.type == platform::eventtype::keyDown && key.keyCode == 9) pastedAt = posted[i].time;
          }
          if (landed == target && *selectedByUser && moment != Moment::recording && pastedAt &&
              *selectedAt < *pastedAt && !(**selectedByUser == selection)) {
            ADD_FAILURE() << where << ": pasted after the user selected " << (*selectedByUser)->location
                          << "+" << (*selectedByUser)->length << " since the turn read " << target;
          }
          ok = insertedOnce(users(landed), written, now,
                            *typedAt < 0 ? seen : std::vector<platform::TextRange>{});
          if (!ok && *typedAt >= 0 && landed == target) {
            // The text came first and the user typed into the result.
            const std::u16string n = text::toUTF16(now);
            const auto p = static_cast<size_t>(*typedAt);
            ok = p + 2 <= n.size() && text::fromUTF16(n.substr(p, 2)) == kTyped &&
                 insertedOnce(before[landed], written, insertAt(now, *typedAt, "", 2), seen);
          }
        }
        EXPECT_TRUE(ok) << where << ": " << landed
                        << " holds the user's text with exactly the turn's written";
      }
    }
    outcomes[std::string(actionName(action)) + " " + momentName(moment) + (processEnded ? ", quit: " : ": ") +
             (records.empty() ? "none" : records[0].status)]++;
    if (::testing::Test::HasFailure()) break;
    if (processEnded) relaunch();
  }
  for (const auto& [what, count] : outcomes) std::cout << what << ": " << count << "\n";
}

INSTANTIATE_TEST_SUITE_P(Routes, TextRoutesTest,
                         ::testing::Values(Route::dictation, Route::selectionEdit, Route::wholeFieldEdit,
                                           Route::longFieldStretch, Route::translation, Route::style,
                                           Route::cipher, Route::guidePractice, Route::quickAskPractice),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           return std::string(routeName(info.param));
                         });

}  // namespace
}  // namespace tavik
