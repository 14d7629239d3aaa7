// The cost per event of the keyboard detectors' tap callbacks: each sits in the path of every key and mouse
// event of the machine, so it must only compare codes and flags. Measured with the callback called directly
// on a prepared event (no routing), for the events a typist produces most: a key-down that matches nothing, a
// modifier change, and a mouse click.
//
// - ModifierDetector/*: a per-action detector on a Control tap (the edit default).
// - KeyComboDetector/KeyDown: the Quick Ask detector (Option+Space) with a key-down that does not match.
// - FnSuppressor/*: the Fn suppressor with the default Fn shortcuts; KeyUp is heard since every input is
//   noted, KeyDownInsideAPress is a key pressed while Fn is held (noted in the press's gesture).
// - StyleMonitor/KeyDown: the style key monitor with a key-down while no style modifier is held.
// - JournalDoor/{Old,New}/*: the input journal's door alone, which every detector passes every event through
//   (several times per event), side by side: the door as it was before it noted Escape presses (kept here
//   for the comparison) and the door in force, for a typed key, a Shift change and an Escape press (each
//   iteration a new press, as the first detector to hear one sees it).
// Each case starts from an empty input journal: the modifiers an earlier case left held would make every
// key of the next one a key inside a gesture.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/sim/mac.h"
#include "shortcuts/control_style_key_monitor.h"
#include "shortcuts/custom_action_shortcut_manager.h"
#include "shortcuts/shortcut_runtime.h"
#include "shortcuts/system_fn_shortcut_suppressor.h"

namespace {

using tavik::platform::KeyboardEvent;
namespace eventtype = tavik::platform::eventtype;

KeyboardEvent event(uint32_t type, uint16_t keyCode, uint64_t flags) {
  KeyboardEvent made;
  made.type = type;
  made.keyCode = keyCode;
  made.flags = flags | 0x100;
  made.characters = "a";
  return made;
}

void modifierDetector(benchmark::State& state, uint32_t type, uint16_t keyCode, uint64_t flags) {
  tavik::sim::Mac mac;
  tavik::clearModifierSuppressionsForTesting();
  auto detector = tavik::CustomActionShortcutManager::make(tavik::TavikShortcutAction::editExisting);
  detector->reload();
  KeyboardEvent prepared = event(type, keyCode, flags);
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector->handleEventTapEvent(type, prepared));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ModifierDetector_KeyDown(benchmark::State& state) {
  modifierDetector(state, eventtype::keyDown, 0, 0);
}
void BM_ModifierDetector_FlagsChanged(benchmark::State& state) {
  // Shift alone: not the family, the press is not down: nothing changes from one call to the next.
  modifierDetector(state, eventtype::flagsChanged, 56, 0x20002);
}
void BM_ModifierDetector_MouseDown(benchmark::State& state) {
  modifierDetector(state, eventtype::leftMouseDown, 0, 0);
}

void BM_KeyComboDetector_KeyDown(benchmark::State& state) {
  tavik::sim::Mac mac;
  tavik::clearModifierSuppressionsForTesting();
  auto detector = tavik::CustomActionShortcutManager::make(tavik::TavikShortcutAction::quickAsk);
  detector->reload();
  KeyboardEvent prepared = event(eventtype::keyDown, 0, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(detector->handleEventTapEvent(eventtype::keyDown, prepared));
  }
  state.SetItemsProcessed(state.iterations());
}

void fnSuppressor(benchmark::State& state, uint32_t type, uint64_t flags, uint16_t keyCode = 56) {
  tavik::sim::Mac mac;
  tavik::clearModifierSuppressionsForTesting();
  auto suppressor = tavik::SystemFnShortcutSuppressor::make();
  suppressor->configure(tavik::activeShortcutsByAction());
  tavik::SystemFnShortcutSuppressor::EventTapContext context;
  context.suppressor = suppressor;
  context.locationLabel = "hid-head";
  if (flags & 0x800000) {
    KeyboardEvent fnDown = event(eventtype::flagsChanged, 63, 0x800000);
    suppressor->eventTapCallback(&context, eventtype::flagsChanged, fnDown);
  }
  KeyboardEvent prepared = event(type, keyCode, flags);
  for (auto _ : state) {
    benchmark::DoNotOptimize(suppressor->eventTapCallback(&context, type, prepared));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FnSuppressor_KeyDown(benchmark::State& state) {
  fnSuppressor(state, eventtype::keyDown, 0, 0);
}
void BM_FnSuppressor_ShiftChange(benchmark::State& state) {
  fnSuppressor(state, eventtype::flagsChanged, 0x20002);
}
void BM_FnSuppressor_KeyUp(benchmark::State& state) {
  fnSuppressor(state, eventtype::keyUp, 0, 0);
}
void BM_FnSuppressor_KeyDownInsideAPress(benchmark::State& state) {
  fnSuppressor(state, eventtype::keyDown, 0x800000, 0);
}

void BM_StyleMonitor_KeyDown(benchmark::State& state) {
  tavik::sim::Mac mac;
  tavik::clearModifierSuppressionsForTesting();
  auto monitor = tavik::ControlStyleKeyMonitor::make();
  monitor->shouldHandle = [] { return true; };
  monitor->reloadShortcut();
  KeyboardEvent prepared = event(eventtype::keyDown, 0, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(monitor->handleEventTapEvent(eventtype::keyDown, prepared));
  }
  state.SetItemsProcessed(state.iterations());
}

// The door before it noted Escape presses.
[[gnu::always_inline]] inline void oldDoor(uint32_t type, const KeyboardEvent& event) {
  if (type == eventtype::flagsChanged || tavik::journal_detail::heldNoted)
    tavik::journal_detail::noteEvent(type, event);
}

template <bool Old>
void journalDoor(benchmark::State& state, uint32_t type, uint16_t keyCode, uint64_t flags) {
  tavik::sim::Mac mac;
  tavik::clearModifierSuppressionsForTesting();
  KeyboardEvent prepared = event(type, keyCode, flags);
  prepared.timestamp = 1;
  for (auto _ : state) {
    ++prepared.timestamp;
    if constexpr (Old) {
      oldDoor(type, prepared);
    } else {
      tavik::noteInput(type, prepared);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_JournalDoor_Old_KeyDown(benchmark::State& state) {
  journalDoor<true>(state, eventtype::keyDown, 0, 0);
}
void BM_JournalDoor_New_KeyDown(benchmark::State& state) {
  journalDoor<false>(state, eventtype::keyDown, 0, 0);
}
void BM_JournalDoor_Old_ShiftChange(benchmark::State& state) {
  journalDoor<true>(state, eventtype::flagsChanged, 56, 0x20002);
}
void BM_JournalDoor_New_ShiftChange(benchmark::State& state) {
  journalDoor<false>(state, eventtype::flagsChanged, 56, 0x20002);
}
void BM_JournalDoor_Old_EscapeDown(benchmark::State& state) {
  journalDoor<true>(state, eventtype::keyDown, 53, 0);
}
void BM_JournalDoor_New_EscapeDown(benchmark::State& state) {
  journalDoor<false>(state, eventtype::keyDown, 53, 0);
}

}  // namespace

BENCHMARK(BM_JournalDoor_Old_KeyDown);
BENCHMARK(BM_JournalDoor_New_KeyDown);
BENCHMARK(BM_JournalDoor_Old_ShiftChange);
BENCHMARK(BM_JournalDoor_New_ShiftChange);
BENCHMARK(BM_JournalDoor_Old_EscapeDown);
BENCHMARK(BM_JournalDoor_New_EscapeDown);
BENCHMARK(BM_ModifierDetector_KeyDown);
BENCHMARK(BM_ModifierDetector_FlagsChanged);
BENCHMARK(BM_ModifierDetector_MouseDown);
BENCHMARK(BM_KeyComboDetector_KeyDown);
BENCHMARK(BM_FnSuppressor_KeyDown);
BENCHMARK(BM_FnSuppressor_ShiftChange);
BENCHMARK(BM_FnSuppressor_KeyUp);
BENCHMARK(BM_FnSuppressor_KeyDownInsideAPress);
BENCHMARK(BM_StyleMonitor_KeyDown);
