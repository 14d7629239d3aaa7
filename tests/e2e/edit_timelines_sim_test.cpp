// Random edit turns on the assembled application, in virtual time, from a fixed seed: a field of CJK and
// Latin text, emoji, combining marks, line breaks, list lines and numbers with units, around the length
// where a whole-field edit starts sending only the stretch around the caret; a selection or a caret in it;
// a field whose value can be set, or one that only takes keys; a slow text service; and, at a random
// moment while the turn processes or in the 45 ms between a select-all's Command-A and its Command-V, the
// user selecting elsewhere, typing, or moving the focus to another field or to a password field. The
// stand-in echoes the text it was sent with the instruction added.
//
// After every turn, what the user asked to change and nothing else has changed:
//   - the field is the user's own text (with their typing, if any) and the edited text is in the copy panel;
//   - or exactly one occurrence of the text that was sent has been replaced, byte for byte, by the
//     service's answer, every character around it as it was (before or after the user's typing);
//   - the other field and the password field never change, and the user's clipboard is theirs;
//   - what was sent is a run of whole characters of the field: it starts and ends on grapheme-cluster
//     boundaries (a base letter and its marks, a flag, an emoji sequence are never cut); an edit that could
//     not read the field sends what its context saw and is only offered for copying.
#include <algorithm>
#include <random>

#include "app/target_field.h"
#include "base/text.h"
#include "e2e/e2e_world.h"
#include "e2e/field_edits.h"
#include "platform/dispatch.h"
#include "platform/keyboard_event.h"
#include "platform/sim/audio.h"
#include "platform/sim/network.h"

namespace tavik {
namespace {

using testing::clusterBoundaries;
using testing::occursOnClusterBoundaries;
using testing::replacedOnce;

namespace keycode = platform::keycode;
constexpr const char* kOther = "另一个输入框里的内容";
constexpr const char* kPassword = "Tr0ub4dorZebra77";
constexpr const char* kTyped = testing::kTypedByUser;

enum class Action { none, selectElsewhere, type, focusOther, focusPassword, count };

const char* actionName(Action action) {
  static const char* names[] = {"none", "selectElsewhere", "type", "focusOther", "focusPassword"};
  return names[static_cast<int>(action)];
}

std::u16string u16(const std::string& s) {
  return text::toUTF16(s);
}

class EditTimelinesTest : public testing::E2EWorld {
 protected:
  // A field of about 1,500 to `maxUnits` UTF-16 units (never more).
  std::string randomField(std::mt19937& random, int64_t maxUnits) {
    return testing::randomFieldText(random, 1500, static_cast<size_t>(maxUnits) - 20);
  }
};

TEST_F(EditTimelinesTest, AnEditChangesWhatWasSentAndNothingElse) {
  play("../e2e/soak/edit_fields.json");
  sim::runFor(2);
  std::mt19937 random(20261213);
  std::bernoulli_distribution coin(0.5);
  std::uniform_int_distribution<int> actions(0, static_cast<int>(Action::count) - 1);
  std::uniform_real_distribution<double> textDelay(0, 2.5);
  std::uniform_real_distribution<double> actionAt(0, 5);
  std::uniform_int_distribution<int> gapDraw(0, 2);
  std::map<std::string, int> outcomes;
  const int32_t editorPid = element("doc").first;

  for (int turn = 0; turn < 240; ++turn) {
    // A third of the turns are whole-field edits of a field that only takes keys, and their user acts 20 ms
    // after the select-all's Command-A, before its Command-V.
    const bool inTheGap = gapDraw(random) == 0;
    const std::string id = inTheGap || coin(random) ? "keysdoc" : "doc";
    const std::string value = randomField(random, inTheGap ? kWholeFieldEditMaxUnits : 2100);
    const std::vector<int64_t> bounds = clusterBoundaries(value);
    std::uniform_int_distribution<size_t> boundary(0, bounds.size() - 1);
    std::uniform_int_distribution<size_t> span(1, 40);
    platform::TextRange selection{bounds[boundary(random)], 0};
    if (coin(random) && !inTheGap) {
      const size_t from = boundary(random);
      const size_t to = std::min(bounds.size() - 1, from + span(random));
      const std::string selected = text::utf16Substring(value, static_cast<size_t>(bounds[from]),
                                                        static_cast<size_t>(bounds[to] - bounds[from]));
      if (!text::trim(selected).empty()) selection = {bounds[from], bounds[to] - bounds[from]};
    }
    const Action action = static_cast<Action>(actions(random));
    // Where the user types: a character boundary of the text the field holds when they type.
    const double typedFraction = std::uniform_real_distribution<double>(0, 1)(random);
    auto typedAt = std::make_shared<int64_t>(0);
    const platform::TextRange elsewhere{bounds[boundary(random)], 0};
    const double delay = textDelay(random);
    const double at = actionAt(random);
    const std::string where = "turn " + std::to_string(turn) + " (" + id + ", " +
                              (selection.length ? "selection" : "caret") + " " +
                              std::to_string(selection.location) + "+" + std::to_string(selection.length) +
                              " of " + std::to_string(text::utf16Length(value)) + ", " + actionName(action) +
                              (inTheGap ? " between Command-A and Command-V" : " at " + std::to_string(at)) +
                              ", text delay " + std::to_string(delay) + ")";

    if (copyPanelVisible()) delegate().resultPanel().closePressed();
    mac.network().clearExchanges();
    setField(id, value, selection);
    setField("other", kOther, {0, 0});
    setField("password", kPassword, {0, 0});
    mac.accessibility().focus(editorPid, element(id).second);
    const std::string clipboard = "剪贴板" + std::to_string(turn);
    mac.pasteboard().copyStringAsApp(clipboard, "com.apple.finder");
    testing::queueSpokenTurn(mac, *service, "改一下", delay);

    mac.keyboard().tap(keycode::control);
    sim::runFor(1.6);
    mac.keyboard().tap(keycode::control);
    auto acted = std::make_shared<bool>(false);
    auto act = [this, action, id, typedFraction, typedAt, elsewhere, editorPid, acted] {
      *acted = action != Action::none;
      switch (action) {
        case Action::selectElsewhere:
          setField(id, *mac.accessibility().fieldValue(editorPid, element(id).second), elsewhere);
          break;
        case Action::type: {
          const std::vector<int64_t> now = clusterBoundaries(fieldValue(id));
          *typedAt = now[static_cast<size_t>(typedFraction * static_cast<double>(now.size() - 1))];
          mac.accessibility().setAttribute(editorPid, element(id).second, "AXSelectedTextRange",
                                           platform::TextRange{*typedAt, 0});
          mac.accessibility().edit(editorPid, element(id).second, sim::FieldAction::typeText, kTyped);
          break;
        }
        case Action::focusOther:
          mac.accessibility().focus(editorPid, element("other").second);
          break;
        case Action::focusPassword:
          mac.accessibility().focus(editorPid, element("password").second);
          break;
        default:
          break;
      }
    };
    if (!inTheGap) platform::DispatchQueue::main().asyncAfter(at, act);
    sim::runFor(0.05);
    const size_t keysBefore = mac.keyboard().posted().size();
    bool scheduled = !inTheGap;
    for (double waited = 0; waited < 60 && (!state().isIdle() || (!inTheGap && waited < at));) {
      // Fine steps while the Command-A is awaited: the action comes 20 ms after it.
      const double step = scheduled ? 0.25 : 0.005;
      sim::runFor(step);
      waited += step;
      if (scheduled) continue;
      const auto posted = mac.keyboard().posted();
      for (size_t i = keysBefore; i < posted.size(); ++i) {
        const platform::KeyboardEvent& key = posted[i].event;
        if (testing::isSelectAllKeyDown(key)) {
          platform::DispatchQueue::main().asyncAfter(0.02 - (sim::elapsed() - posted[i].time), act);
          scheduled = true;
          break;
        }
      }
    }
    sim::runFor(1.5);  // the paste's restore of the user's clipboard comes 0.35 s after the chord
    service->clearFaults();

    ASSERT_TRUE(state().isIdle()) << where << recentEvents(30);
    auto records = newTurnRecords();
    ASSERT_EQ(records.size(), 1u) << where;
    const std::string status = turnStatus(records.front());
    auto exchange = testing::draftMergeExchange(mac);
    ASSERT_TRUE(exchange) << where << ": an edit request";
    const auto& [sent, answer] = *exchange;

    // The user's own change, applied to whatever the field held at that moment.
    auto users = [&](const std::u16string& field) {
      if (action != Action::type || !*acted) return field;
      const size_t p = std::min(field.size(), static_cast<size_t>(*typedAt));
      return field.substr(0, p) + u16(kTyped) + field.substr(p);
    };
    const std::u16string before = u16(value);
    const std::u16string after = u16(fieldValue(id));
    // "paste-unverified": the keys went out, and the paste check, not finding the answer where it looked (the
    // user typed into it), offered it for copying; the records say what the panel says.
    if (status == "paste-unverified") {
      ASSERT_TRUE(copyPanelVisible()) << where;
      ASSERT_EQ(delegate().resultPanel().text, answer) << where;
    }
    if (status == "pasted" || status == "paste-unverified") {
      const std::u16string sent16 = u16(sent), answer16 = u16(answer), typed = u16(kTyped);
      // The user's typing came first (or there was none), and the edit replaced what was sent in that text.
      bool edited = replacedOnce(users(before), sent16, answer16, after);
      // The edit came first, and the user typed into the edited text.
      if (!edited && action == Action::type && *acted && after.size() >= typed.size()) {
        const auto p = static_cast<size_t>(*typedAt);
        edited = p + typed.size() <= after.size() && after.compare(p, typed.size(), typed) == 0 &&
                 replacedOnce(before, sent16, answer16, after.substr(0, p) + after.substr(p + typed.size()));
      }
      ASSERT_TRUE(edited) << where << ": the field is the user's text with one occurrence of what was sent"
                          << " replaced by the answer";
    } else {
      ASSERT_EQ(status, "copy-panel") << where << recentEvents(30);
      ASSERT_EQ(after, users(before)) << where << ": the field keeps the user's text";
      ASSERT_TRUE(copyPanelVisible()) << where;
      ASSERT_EQ(delegate().resultPanel().text, answer) << where;
    }
    // What was sent is the field's own text cut on whole characters; only an edit that could not read the
    // field (the focus had left it) sends the text its context saw around the caret, whose ends may have
    // been trimmed there, and such an edit is only ever offered for copying.
    const std::string userText = text::fromUTF16(users(before));
    if (text::contains(value, sent) || text::contains(userText, sent)) {
      ASSERT_TRUE(occursOnClusterBoundaries(value, sent) || occursOnClusterBoundaries(userText, sent))
          << where << ": what was sent starts and ends on whole characters";
    } else {
      ASSERT_EQ(status, "copy-panel") << where << ": an edit of text the field does not hold";
    }
    outcomes[std::string(actionName(action)) + (*acted && inTheGap ? " in the gap " : " ") + status]++;
    ASSERT_EQ(fieldValue("other"), kOther) << where;
    ASSERT_EQ(fieldValue("password"), kPassword) << where;
    ASSERT_EQ(mac.pasteboard().currentString().value_or(""), clipboard) << where << ": the user's clipboard";
  }
  for (const auto& [what, count] : outcomes) std::cout << what << ": " << count << "\n";
}

}  // namespace
}  // namespace tavik
