#include "app/onboarding/onboarding_panel_state.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/text.h"
#include "platform/defaults.h"
#include "platform/keyboard.h"

namespace tavik {
namespace {

using Shortcut = TavikDictationShortcut;

uint64_t shortcutMask(const Shortcut& shortcut) {
  return shortcut.modifiersRaw & Shortcut::kDeviceIndependentMask;
}

bool isModifierIdentifier(const std::string& identifier) {
  return coachModifierKeyIdentifiers().contains(identifier);
}

KeyIdentifierSet intersection(const KeyIdentifierSet& a, const KeyIdentifierSet& b) {
  KeyIdentifierSet result;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(result, result.end()));
  return result;
}

KeyIdentifierSet difference(const KeyIdentifierSet& a, const KeyIdentifierSet& b) {
  KeyIdentifierSet result;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(result, result.end()));
  return result;
}

struct Candidate {
  ShortcutDemo demo;
  int64_t tapCount;
};

// The demos other than tone, in case order, whose shortcut is a modifier tap or multi-tap of exactly `mask`.
std::vector<Candidate> modifierCandidates(uint64_t mask) {
  std::vector<Candidate> candidates;
  for (ShortcutDemo demo : kAllShortcutDemos) {
    if (demo == ShortcutDemo::tone) continue;
    const std::optional<Shortcut> shortcut = shortcutDemoAction(demo).effectiveShortcut();
    if (!shortcut || shortcut->kind == Shortcut::Kind::keyCombo) continue;
    if (shortcutMask(*shortcut) != mask) continue;
    candidates.push_back({demo, shortcut->effectiveTapCount()});
  }
  return candidates;
}

bool isKeyEventType(uint32_t type) {
  return type == platform::eventtype::keyDown || type == platform::eventtype::keyUp ||
         type == platform::eventtype::flagsChanged;
}

}  // namespace

std::string onboardingSeenKey(const TavikAccountSession& session) {
  return "tavik.onboarding.v3.seen." +
         (session.userID.empty() ? text::lowercase(session.email) : session.userID);
}

bool hasTapCountConflict(uint64_t mask) {
  const std::vector<Candidate> candidates = modifierCandidates(mask);
  if (candidates.empty()) return false;
  auto [smallest, largest] =
      std::minmax_element(candidates.begin(), candidates.end(),
                          [](const Candidate& a, const Candidate& b) { return a.tapCount < b.tapCount; });
  return smallest->tapCount < largest->tapCount;
}

OnboardingPanelState::OnboardingPanelState(TavikKeyboardProfile profile)
    : keyboardProfile(std::move(profile)) {
  shortcutCoachActive = !platform::UserDefaults::standard().boolean(kShortcutCoachSeenKey).value_or(false);
}

OnboardingPanelState::~OnboardingPanelState() {
  for (auto& [mask, item] : shortcutDemoModifierTapWorkItems) item->cancel();
  for (auto& item : shortcutFlashWorkItems) item->cancel();
}

// ---- Pages and coach

const std::vector<GuidePage>& OnboardingPanelState::pages() const {
  if (!pages_) pages_ = makeGuidePages();
  return *pages_;
}

const GuidePage* OnboardingPanelState::currentPage() const {
  const std::vector<GuidePage>& all = pages();
  if (pageIndex < 0 || pageIndex >= static_cast<int>(all.size())) return nullptr;
  return &all[static_cast<size_t>(pageIndex)];
}

bool OnboardingPanelState::isCoachingCurrentPage() const {
  const GuidePage* page = currentPage();
  return page != nullptr && page->kind == OnboardingPageKind::shortcuts && shortcutCoachActive;
}

bool OnboardingPanelState::isVisible() const {
  return host_ != nullptr && host_->isPanelVisible();
}

bool OnboardingPanelState::isAcceptingShortcutPractice() const {
  if (!isVisible() || !host_->isApplicationActive() || !host_->isPanelKeyWindow()) return false;
  const GuidePage* page = currentPage();
  return page != nullptr && page->kind == OnboardingPageKind::shortcuts;
}

void OnboardingPanelState::handleLiveShortcut(TavikShortcutAction action) {
  if (!isAcceptingShortcutPractice()) return;
  registerShortcutDemoTrigger(shortcutDemoForAction(action), platform::Clock::now());
}

// ---- Keyboard coach input

std::optional<std::string> OnboardingPanelState::coachKeyIdentifier(uint16_t keyCode, uint64_t flags) const {
  if (auto identifier = keyboardKeyIdentifier(keyCode)) return identifier;
  // The Fn key of some keyboards reports a code of its own; its flag (or the Fn state the coach holds) names
  // it.
  if (flags & kCoachFnFlag) return "fn";
  if (pressedPhysicalModifierHighlights.contains("fn") ||
      (shortcutDemoObservedModifierFlags & kCoachFnFlag)) {
    return "fn";
  }
  return std::nullopt;
}

void OnboardingPanelState::handleCoachKeyEvent(const platform::AppKitEvent& event) {
  if (!isVisible()) return;
  const std::optional<std::string> identifier = coachKeyIdentifier(event.keyCode, event.modifierFlags);
  if (!identifier) return;
  const uint32_t type = static_cast<uint32_t>(event.type);
  const double now = platform::Clock::now();
  if (isAcceptingShortcutPractice()) {
    practiceEvent(type, *identifier, event.keyCode, event.modifierFlags, now);
    return;
  }
  applyHighlightRules(type, *identifier, event.modifierFlags, now, /*fromTap=*/false);
}

bool OnboardingPanelState::handleCoachTapEvent(uint32_t type, const platform::KeyboardEvent& event) {
  if (!isVisible()) return false;
  const uint64_t flags = event.flags & kCoachModifierMask;
  const auto keyCode =
      static_cast<uint16_t>(event.integerValueField(platform::EventField::keyboardEventKeycode));
  const bool practice = isAcceptingShortcutPractice();
  // While the user practises, Fn must not reach the system (its own Fn action) or other applications.
  const bool drop = practice && isKeyEventType(type) && (keyCode == 63 || (flags & kCoachFnFlag) != 0);
  const std::optional<std::string> identifier = coachKeyIdentifier(keyCode, flags);
  if (!identifier) return drop;
  if (!targetKeyboardHighlights.contains(*identifier) && !isModifierIdentifier(*identifier)) return drop;
  const double now = platform::Clock::now();
  if (practice) {
    practiceEvent(type, *identifier, keyCode, flags, now);
  } else {
    applyHighlightRules(type, *identifier, flags, now, /*fromTap=*/true);
  }
  return drop;
}

std::optional<platform::KeyboardEvent> OnboardingPanelState::coachTapCallback(
    const std::weak_ptr<OnboardingPanelState>& panel, uint32_t type, const platform::KeyboardEvent& event) {
  std::shared_ptr<OnboardingPanelState> self = panel.lock();
  if (!self) return event;
  if (type == platform::eventtype::tapDisabledByTimeout ||
      type == platform::eventtype::tapDisabledByUserInput) {
    if (self->host_ != nullptr && self->host_->hasCoachEventTap()) self->host_->enableCoachEventTap();
    return event;
  }
  if (self->handleCoachTapEvent(type, event)) return std::nullopt;
  return event;
}

void OnboardingPanelState::practiceEvent(uint32_t type, const std::string& identifier, uint16_t keyCode,
                                         uint64_t flags, double time) {
  switch (type) {
    case platform::eventtype::keyDown:
      practiceKeyDown(identifier, keyCode, flags & kCoachModifierMask, time);
      break;
    case platform::eventtype::keyUp:
      practiceKeyUp(identifier);
      break;
    case platform::eventtype::flagsChanged:
      practiceFlagsChanged(identifier, flags, time);
      break;
    default:
      break;
  }
}

void OnboardingPanelState::recomputePressedModifiers() {
  pressedModifierHighlights = intersection(targetKeyboardHighlights, pressedPhysicalModifierHighlights);
}

void OnboardingPanelState::refreshKeyHighlights() {
  if (host_ != nullptr) host_->refreshKeyHighlights();
}

void OnboardingPanelState::applyHighlightRules(uint32_t type, const std::string& identifier, uint64_t flags,
                                               double time, bool fromTap) {
  const bool modifier = isModifierIdentifier(identifier);
  switch (type) {
    case platform::eventtype::keyDown:
      if (modifier) {
        pressedPhysicalModifierHighlights.insert(identifier);
        recomputePressedModifiers();
      } else if (targetKeyboardHighlights.contains(identifier)) {
        pressedKeyHighlights.insert(identifier);
      } else {
        pressedKeyHighlights.erase(identifier);
      }
      refreshKeyHighlights();
      return;
    case platform::eventtype::keyUp:
      if (modifier) {
        pressedPhysicalModifierHighlights.erase(identifier);
        recomputePressedModifiers();
      } else {
        pressedKeyHighlights.erase(identifier);
      }
      refreshKeyHighlights();
      return;
    case platform::eventtype::flagsChanged:
      break;
    default:
      return;
  }
  if (!modifier) return;
  if (identifier == "fn") {
    if ((flags & kCoachFnFlag) == 0) {
      // The Fn key's event did not carry its flag: only a toggle tells press from release. With a tap, the
      // tap's delivery of the same event does it, not the monitor's.
      if (!fromTap && host_ != nullptr && host_->hasCoachEventTap()) return;
      if (std::abs(time - lastReliableFnStateEventTime) > kReliableFnStateWindow) {
        toggleFnFallbackHighlight(time);
      } else if ((platform::eventSourceFlagsState() & kCoachFnFlag) == 0 &&
                 pressedPhysicalModifierHighlights.erase("fn") > 0) {
        // So soon after a press that carried the flag this is no second report of that press when the
        // keyboard holds Fn no longer: it is the release of a quick tap, and the keycap comes up.
        recomputePressedModifiers();
        refreshKeyHighlights();
      }
      return;
    }
    lastReliableFnStateEventTime = time;
  }
  if (isModifierKeyDown(identifier, flags)) {
    pressedPhysicalModifierHighlights.insert(identifier);
  } else {
    pressedPhysicalModifierHighlights.erase(identifier);
  }
  recomputePressedModifiers();
  refreshKeyHighlights();
}

void OnboardingPanelState::toggleFnFallbackHighlight(double time) {
  if (!(time - lastFnFallbackToggleTime > kFnFallbackToggleGuard)) return;
  lastFnFallbackToggleTime = time;
  if (!pressedPhysicalModifierHighlights.erase("fn")) pressedPhysicalModifierHighlights.insert("fn");
  recomputePressedModifiers();
  refreshKeyHighlights();
}

// ---- Practice

void OnboardingPanelState::practiceKeyDown(const std::string& identifier, uint16_t keyCode, uint64_t flags,
                                           double time) {
  shortcutDemoPressedKeyIDs.insert(identifier);
  const uint64_t mods = flags != 0 ? flags : shortcutDemoObservedModifierFlags;
  refreshShortcutDemoPressedHighlights();
  const std::optional<Shortcut> style = TavikShortcutAction(TavikShortcutAction::style).effectiveShortcut();
  if (style && mods == shortcutMask(*style) && styleDigit(keyCode)) {
    registerShortcutDemoTrigger(ShortcutDemo::tone, time);
    return;
  }
  matchShortcutDemoKeyCombo(identifier, mods, time);
}

void OnboardingPanelState::practiceKeyUp(const std::string& identifier) {
  shortcutDemoPressedKeyIDs.erase(identifier);
  refreshShortcutDemoPressedHighlights();
}

void OnboardingPanelState::practiceFlagsChanged(const std::string& identifier, uint64_t flags, double time) {
  const uint64_t oldFlags = shortcutDemoObservedModifierFlags;
  const uint64_t newFlags = demoModifierFlags(identifier, flags, time);
  shortcutDemoObservedModifierFlags = newFlags;
  updatePhysicalModifierHighlight(identifier, newFlags);
  refreshShortcutDemoPressedHighlights();
  handleShortcutDemoModifierChange(oldFlags, newFlags, time);
  recheckHeldShortcutDemoKeys(newFlags, time);
}

uint64_t OnboardingPanelState::demoModifierFlags(const std::string& identifier, uint64_t flags, double time) {
  const uint64_t masked = flags & kCoachModifierMask;
  if (identifier != "fn" || (flags & kCoachFnFlag) != 0) return masked;
  // An Fn key event without the Fn flag: toggle the observed Fn state, once per 0.04 s.
  if (!(time - lastFnFallbackToggleTime > kFnFallbackToggleGuard)) return shortcutDemoObservedModifierFlags;
  lastFnFallbackToggleTime = time;
  return (shortcutDemoObservedModifierFlags & kCoachFnFlag) ? (masked & ~kCoachFnFlag)
                                                            : (masked | kCoachFnFlag);
}

void OnboardingPanelState::updatePhysicalModifierHighlight(const std::string& identifier, uint64_t flags) {
  if (!isModifierIdentifier(identifier)) return;
  if (isModifierKeyDown(identifier, flags)) {
    pressedPhysicalModifierHighlights.insert(identifier);
  } else {
    pressedPhysicalModifierHighlights.erase(identifier);
  }
}

void OnboardingPanelState::refreshShortcutDemoPressedHighlights() {
  KeyIdentifierSet demoKeys;
  for (TavikShortcutAction action : TavikShortcutAction::allCases()) demoKeys.merge(keyIdentifiers(action));
  KeyIdentifierSet held = shortcutDemoPressedKeyIDs;
  held.insert(pressedPhysicalModifierHighlights.begin(), pressedPhysicalModifierHighlights.end());
  const KeyIdentifierSet visible = intersection(demoKeys, held);
  pressedKeyHighlights = difference(visible, coachModifierKeyIdentifiers());
  pressedModifierHighlights = intersection(visible, coachModifierKeyIdentifiers());
  refreshKeyHighlights();
}

void OnboardingPanelState::handleShortcutDemoModifierChange(uint64_t oldFlags, uint64_t newFlags,
                                                            double time) {
  if (oldFlags == newFlags) return;
  // A single tap that no other shortcut of its modifiers needs counted fires on the press.
  if (!hasTapCountConflict(newFlags)) {
    for (const Candidate& candidate : modifierCandidates(newFlags)) {
      if (candidate.tapCount == 1) {
        registerShortcutDemoTrigger(candidate.demo, time);
        return;
      }
    }
  }
  // Everything that needs counting is counted on the release.
  if (oldFlags == 0 || (oldFlags & ~newFlags) == 0) return;
  const bool conflict = hasTapCountConflict(oldFlags);
  for (const Candidate& candidate : modifierCandidates(oldFlags)) {
    if (candidate.tapCount >= 2 || conflict) {
      countShortcutDemoModifierTap(oldFlags, time);
      return;
    }
  }
}

void OnboardingPanelState::countShortcutDemoModifierTap(uint64_t mask, double time) {
  const std::vector<Candidate> candidates = modifierCandidates(mask);
  if (candidates.empty()) return;
  auto lastTime = shortcutDemoModifierLastTapTimes.find(mask);
  const bool continues =
      lastTime != shortcutDemoModifierLastTapTimes.end() && time - lastTime->second <= kShortcutDemoTapWindow;
  const int count = continues ? shortcutDemoModifierTapCounts[mask] + 1 : 1;
  shortcutDemoModifierTapCounts[mask] = count;
  shortcutDemoModifierLastTapTimes[mask] = time;
  if (auto pending = shortcutDemoModifierTapWorkItems.find(mask);
      pending != shortcutDemoModifierTapWorkItems.end()) {
    pending->second->cancel();
    shortcutDemoModifierTapWorkItems.erase(pending);
  }
  int64_t maxCount = 0;
  for (const Candidate& candidate : candidates) maxCount = std::max(maxCount, candidate.tapCount);
  auto match = std::find_if(candidates.begin(), candidates.end(),
                            [count](const Candidate& candidate) { return candidate.tapCount == count; });
  if (match == candidates.end()) {
    if (count >= maxCount) resetShortcutDemoModifierTaps(mask);
    return;
  }
  const ShortcutDemo demo = match->demo;
  if (count >= 2 || count >= maxCount) {
    resetShortcutDemoModifierTaps(mask);
    registerShortcutDemoTrigger(demo, time);
    return;
  }
  // A single tap that a longer multi-tap of the same modifiers may still follow: decide once the window
  // closed.
  std::weak_ptr<OnboardingPanelState> weak = weak_from_this();
  auto item = platform::WorkItem::make([weak, mask, demo, time] {
    if (auto self = weak.lock()) {
      self->resetShortcutDemoModifierTaps(mask);
      self->registerShortcutDemoTrigger(demo, time + kShortcutDemoTapWindow);
    }
  });
  shortcutDemoModifierTapWorkItems[mask] = item;
  platform::DispatchQueue::main().asyncAfter(kShortcutDemoTapWindow, item);
}

void OnboardingPanelState::resetShortcutDemoModifierTaps(uint64_t mask) {
  if (auto pending = shortcutDemoModifierTapWorkItems.find(mask);
      pending != shortcutDemoModifierTapWorkItems.end()) {
    pending->second->cancel();
    shortcutDemoModifierTapWorkItems.erase(pending);
  }
  shortcutDemoModifierTapCounts.erase(mask);
  shortcutDemoModifierLastTapTimes.erase(mask);
}

void OnboardingPanelState::recheckHeldShortcutDemoKeys(uint64_t flags, double time) {
  const TavikShortcutAction style = TavikShortcutAction::style;
  const std::optional<Shortcut> stored = style.storedShortcut();
  const uint64_t styleMask = stored ? shortcutMask(*stored) : Shortcut::kOption;
  // A copy: a match queues its step and changes nothing here, but stay safe against re-entry.
  const KeyIdentifierSet held = shortcutDemoPressedKeyIDs;
  for (const std::string& identifier : held) {
    const bool styleDigitKey = identifier.size() == 7 && identifier.starts_with("digit-") &&
                               identifier[6] >= '1' && identifier[6] <= '8';
    if (styleDigitKey && !style.isDisabled() && flags == styleMask) {
      registerShortcutDemoTrigger(ShortcutDemo::tone, time);
      return;
    }
    matchShortcutDemoKeyCombo(identifier, flags, time);
  }
}

void OnboardingPanelState::matchShortcutDemoKeyCombo(const std::string& identifier, uint64_t flags,
                                                     double time) {
  for (ShortcutDemo demo : kAllShortcutDemos) {
    const std::optional<Shortcut> shortcut = shortcutDemoAction(demo).effectiveShortcut();
    if (!shortcut || shortcut->kind != Shortcut::Kind::keyCombo || !shortcut->keyCode) continue;
    if (shortcutMask(*shortcut) != flags) continue;
    if (keyboardKeyIdentifier(*shortcut->keyCode) != identifier) continue;
    registerShortcutDemoTrigger(demo, time);
    return;
  }
}

void OnboardingPanelState::registerShortcutDemoTrigger(ShortcutDemo demo, double time) {
  auto found = shortcutDemoLastTriggerTimes.find(demo);
  const double last = found == shortcutDemoLastTriggerTimes.end() ? kDistantPast : found->second;
  if (!(time - last > kShortcutDemoTriggerFilter)) return;
  shortcutDemoLastTriggerTimes[demo] = time;
  std::weak_ptr<OnboardingPanelState> weak = weak_from_this();
  platform::DispatchQueue::main().async([weak, demo] {
    if (auto self = weak.lock()) self->advanceShortcutCoach(demo);
  });
}

// ---- Coach steps

void OnboardingPanelState::advanceShortcutCoach(ShortcutDemo demo) {
  selectedShortcutDemo = demo;
  if (isCoachingCurrentPage()) {
    shortcutCoachNextIndex = std::max(shortcutCoachNextIndex, shortcutDemoRawValue(demo) + 1);
    if (shortcutCoachNextIndex >= static_cast<int>(kAllShortcutDemos.size())) {
      shortcutCoachActive = false;
      platform::UserDefaults::standard().setBool(kShortcutCoachSeenKey, true);
    }
  }
  if (host_ != nullptr) {
    renderingForCoachStep_ = true;
    host_->renderPage();
    renderingForCoachStep_ = false;
  }
  const TavikShortcutAction action = shortcutDemoAction(demo);
  const KeyIdentifierSet keys = keyIdentifiers(action);
  const std::optional<Shortcut> shortcut = action.effectiveShortcut();
  const bool doubleFnTap = shortcut && shortcut->kind == Shortcut::Kind::modifierMultiTap &&
                           shortcutMask(*shortcut) == Shortcut::kFunction && shortcut->tapCount == 2;
  playShortcutKeyFlash(keys, doubleFnTap ? 2 : 1);
}

void OnboardingPanelState::scheduleShortcutCoachStep(const std::weak_ptr<OnboardingPanelState>& panel,
                                                     ShortcutDemo demo) {
  platform::DispatchQueue::main().async([panel, demo] {
    if (auto self = panel.lock()) self->advanceShortcutCoach(demo);
  });
}

void OnboardingPanelState::playShortcutKeyFlash(const KeyIdentifierSet& keys, int count) {
  cancelShortcutFlashes();
  showKeysPressed(keys);
  std::weak_ptr<OnboardingPanelState> weak = weak_from_this();
  for (int i = 0; i < count; ++i) {
    auto release = platform::WorkItem::make([weak, keys] {
      if (auto self = weak.lock()) self->setTargetKeyboardHighlights(keys);
    });
    shortcutFlashWorkItems.push_back(release);
    platform::DispatchQueue::main().asyncAfter((2 * i + 1) * kShortcutFlashStep, release);
    if (i == count - 1) break;
    auto press = platform::WorkItem::make([weak, keys] {
      if (auto self = weak.lock()) self->showKeysPressed(keys);
    });
    shortcutFlashWorkItems.push_back(press);
    platform::DispatchQueue::main().asyncAfter((2 * i + 2) * kShortcutFlashStep, press);
  }
}

void OnboardingPanelState::cancelShortcutFlashes() {
  for (auto& item : shortcutFlashWorkItems) item->cancel();
  shortcutFlashWorkItems.clear();
}

// ---- Key highlights

void OnboardingPanelState::setTargetKeyboardHighlights(const KeyIdentifierSet& keys) {
  targetKeyboardHighlights = keys;
  pressedKeyHighlights.clear();
  recomputePressedModifiers();
  refreshKeyHighlights();
}

void OnboardingPanelState::showKeysPressed(const KeyIdentifierSet& keys) {
  targetKeyboardHighlights = keys;
  pressedKeyHighlights = difference(keys, coachModifierKeyIdentifiers());
  pressedModifierHighlights = intersection(keys, coachModifierKeyIdentifiers());
  refreshKeyHighlights();
}

OnboardingPanelState::KeyLook OnboardingPanelState::keyHighlightLook(const std::string& identifier) const {
  if (pressedKeyHighlights.contains(identifier) || pressedModifierHighlights.contains(identifier)) {
    return {KeyHighlightState::pressed, 1.0};
  }
  if (targetKeyboardHighlights.contains(identifier)) return {KeyHighlightState::target, 1.0};
  return {KeyHighlightState::normal, targetKeyboardHighlights.empty() ? 1.0 : 0.86};
}

KeyIdentifierSet OnboardingPanelState::pageTargetKeys(const GuidePage& page) const {
  if (page.kind == OnboardingPageKind::practice) return focusKeyIdentifiers(page);
  if (!selectedShortcutDemo) return {};
  return keyIdentifiers(shortcutDemoAction(*selectedShortcutDemo));
}

// ---- Shortcut practice receiver

namespace {
std::weak_ptr<OnboardingPanelState>& practicePanelReference() {
  static std::weak_ptr<OnboardingPanelState> panel;
  return panel;
}
}  // namespace

std::shared_ptr<OnboardingPanelState> OnboardingPanelState::shortcutPracticePanel() {
  return practicePanelReference().lock();
}

void OnboardingPanelState::setShortcutPracticePanel(const std::shared_ptr<OnboardingPanelState>& panel) {
  practicePanelReference() = panel;
  setShownOnboardingPanel(panel);
}

void OnboardingPanelState::clearShortcutPracticePanel(const OnboardingPanelState* panel) {
  std::shared_ptr<OnboardingPanelState> current = practicePanelReference().lock();
  // A reference that emptied itself counts as referring to nobody, so it is cleared too.
  if (current && current.get() != panel) return;
  practicePanelReference().reset();
  setShownOnboardingPanel({});
}

// ---- Render pass

void OnboardingPanelState::resetPageState() {
  shortcutDemoObservedModifierFlags = 0;
  shortcutDemoPressedKeyIDs.clear();
  shortcutDemoModifierTapCounts.clear();
  shortcutDemoModifierLastTapTimes.clear();
  for (auto& [mask, item] : shortcutDemoModifierTapWorkItems) item->cancel();
  shortcutDemoModifierTapWorkItems.clear();
  // A coach step renders its page again while the press that triggered it may still be arriving from a second
  // source (the event tap and a detector's hand-off see the same press): the duplicate filter has to outlive
  // that render, or one press would run two coach steps. A real page change does start it afresh.
  if (!renderingForCoachStep_) shortcutDemoLastTriggerTimes.clear();
  targetKeyboardHighlights.clear();
  pressedKeyHighlights.clear();
  pressedPhysicalModifierHighlights.clear();
  pressedModifierHighlights.clear();
  lastFnFallbackToggleTime = 0;
  lastReliableFnStateEventTime = kDistantPast;
}

}  // namespace tavik
