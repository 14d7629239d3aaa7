#include "app/dashboard/shortcut_recorder.h"

#include "app/dashboard/dashboard_settings.h"
#include "base/text.h"
#include "core/log.h"
#include "platform/keyboard.h"
#include "shortcuts/shortcut_recording_flag.h"

namespace tavik {
namespace {

using Shortcut = TavikDictationShortcut;

Shortcut modifierTap(uint64_t modifiers, int64_t taps) {
  return Shortcut{taps < 2 ? Shortcut::Kind::modifierTap : Shortcut::Kind::modifierMultiTap, std::nullopt,
                  modifiers, taps < 2 ? 1 : taps};
}

Shortcut keyCombination(uint16_t keyCode, uint64_t modifiers) {
  return Shortcut{Shortcut::Kind::keyCombo, keyCode, modifiers, std::nullopt};
}

constexpr uint64_t kKeyDownMask = platform::eventMaskBit(platform::eventtype::keyDown);
constexpr uint64_t kFlagsChangedMask = platform::eventMaskBit(platform::eventtype::flagsChanged);

class PlatformCaptureKeyboard final : public ShortcutCaptureKeyboard {
 public:
  ~PlatformCaptureKeyboard() override { removeTap(); }

  bool installTap(TapLocation location, TapCallback callback) override {
    removeTap();
    auto tap = platform::EventTap::create(
        location == TapLocation::hid ? platform::EventTapLocation::hid : platform::EventTapLocation::session,
        platform::EventTapPlacement::head, kKeyDownMask | kFlagsChangedMask,
        [callback = std::move(callback)](uint32_t type, platform::KeyboardEvent& event) {
          return callback(type, event) ? platform::TapVerdict::swallow : platform::TapVerdict::pass;
        });
    if (!tap || !tap->addToMainRunLoop()) return false;
    tap->setEnabled(true);
    tap_ = std::move(tap);
    return true;
  }
  void enableTap() override {
    if (tap_) tap_->setEnabled(true);
  }
  void removeTap() override {
    if (!tap_) return;
    tap_->setEnabled(false);
    tap_->removeFromMainRunLoop();
    tap_.reset();
  }
  bool addMonitors(LocalMonitor local, GlobalMonitor global) override {
    local_ = platform::EventMonitor::addLocal(
        kKeyDownMask | kFlagsChangedMask,
        [local =
             std::move(local)](const platform::AppKitEvent& event) -> std::optional<platform::AppKitEvent> {
          if (local(event)) return std::nullopt;
          return event;
        });
    global_ = platform::EventMonitor::addGlobal(kFlagsChangedMask, std::move(global));
    return local_ != nullptr || global_ != nullptr;
  }
  void removeMonitors() override {
    local_.reset();
    global_.reset();
  }

 private:
  std::unique_ptr<platform::EventTap> tap_;
  std::unique_ptr<platform::EventMonitor> local_;
  std::unique_ptr<platform::EventMonitor> global_;
};

}  // namespace

std::shared_ptr<ShortcutCaptureKeyboard> ShortcutCaptureKeyboard::platformKeyboard() {
  return std::make_shared<PlatformCaptureKeyboard>();
}

TavikShortcutRecorder::TavikShortcutRecorder(ShortcutRecorderView& view,
                                             std::shared_ptr<ShortcutCaptureKeyboard> keyboard)
    : view_(view), keyboard_(std::move(keyboard)) {
  // The rows show what the detectors hold: settings changed elsewhere (another process wrote the file) are
  // announced when read. A running capture keeps its row; its end refreshes them all.
  settingsObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
      tavikDictationShortcutChanged, [this](const platform::Notification&) {
        if (action_) return;
        showShortcutRows();
        tellResolvedConflicts();
      });
}

TavikShortcutRecorder::~TavikShortcutRecorder() {
  platform::NotificationCenter::defaultCenter().removeObserver(settingsObserver_);
  // A recorder that goes away must not leave the keyboard captured nor the detectors muted.
  if (action_) {
    action_.reset();
    setRecordingShortcut(false);
  }
  if (tapInstalled_ && keyboard_) keyboard_->removeTap();
  if (monitorsInstalled_ && keyboard_) keyboard_->removeMonitors();
  if (finalize_) finalize_->cancel();
}

void TavikShortcutRecorder::beginShortcutRecording(TavikShortcutAction action) {
  stopShortcutRecording();
  setRecordingShortcut(true);
  resetShortcutRecordingTapState();
  action_ = action;
  view_.showRecordButtonTitle(action, "设置中...");
  view_.showShortcutValue(action, "等待输入");
  if (action == TavikShortcutAction::style) {
    view_.showSettingsStatus("正在设置语气快捷键。只按修饰键或修饰键组合；数字 1-8 保持不变。按 Esc 取消。");
  } else {
    view_.showSettingsStatus("正在设置" + std::string(shortcutActionTitle(action)) +
                             "快捷键。按组合键，或单击/双击/三击修饰键。按 Esc 取消。");
  }
  if (installCapture()) return;
  // Nothing would hear the keys: a capture left running would only keep every detector muted.
  debugLog("shortcut recording unavailable: no event tap and no event monitor");
  stopShortcutRecording();
  refreshShortcutRows("无法录制快捷键：收不到键盘输入。");
}

bool TavikShortcutRecorder::installCapture() {
  if (!keyboard_) return false;
  std::weak_ptr<TavikShortcutRecorder*> weak = self_;
  auto callback = [weak](uint32_t type, const platform::KeyboardEvent& event) {
    auto self = weak.lock();
    return self ? (*self)->shortcutRecordingEventTapCallback(type, event) : false;
  };
  const char* location = nullptr;
  if (keyboard_->installTap(ShortcutCaptureKeyboard::TapLocation::hid, callback)) {
    location = "hid";
  } else {
    debugLog("shortcut recording HID event tap failed; falling back to session tap");
    if (keyboard_->installTap(ShortcutCaptureKeyboard::TapLocation::session, callback)) location = "session";
  }
  if (location != nullptr) {
    tapInstalled_ = true;
    debugLog(std::string("shortcut recording event tap started location=") + location);
    return true;
  }
  debugLog("shortcut recording event tap unavailable; using NSEvent monitors");
  auto deliver = [weak](const platform::AppKitEvent& event) {
    auto self = weak.lock();
    if (!self) return false;
    if (event.type == platform::eventtype::keyDown) {
      return (*self)->handleRecordingKeyDown(event.keyCode, event.modifierFlags & kModifierMask);
    }
    if (event.type == platform::eventtype::flagsChanged) {
      return (*self)->handleRecordingFlagsChanged(event.modifierFlags);
    }
    return false;
  };
  monitorsInstalled_ = keyboard_->addMonitors(
      deliver, [deliver](const platform::AppKitEvent& event) { (void)deliver(event); });
  return monitorsInstalled_;
}

void TavikShortcutRecorder::stopShortcutRecording() {
  if (tapInstalled_) {
    keyboard_->removeTap();
    tapInstalled_ = false;
  }
  if (monitorsInstalled_) {
    keyboard_->removeMonitors();
    monitorsInstalled_ = false;
  }
  resetShortcutRecordingTapState();
  const std::optional<TavikShortcutAction> was = action_;
  action_.reset();
  setRecordingShortcut(false);
  if (was) view_.showRecordButtonTitle(*was, "设置");
}

void TavikShortcutRecorder::dashboardWindowResignedKey() {
  if (!action_) return;
  debugLog("shortcut recording ended: dashboard window is no longer key");
  stopShortcutRecording();
  refreshShortcutRows("已取消录制。");
}

void TavikShortcutRecorder::resetShortcutRecordingTapState() {
  if (finalize_) finalize_->cancel();
  finalize_.reset();
  candidate_.reset();
  lastTapModifier_.reset();
  lastFlags_.reset();
  tapCount_ = 0;
  lastTapAt_ = -std::numeric_limits<double>::infinity();
  lastFlagsAt_ = -std::numeric_limits<double>::infinity();
}

bool TavikShortcutRecorder::shortcutRecordingEventTapCallback(uint32_t type,
                                                              const platform::KeyboardEvent& event) {
  if (type == platform::eventtype::tapDisabledByTimeout ||
      type == platform::eventtype::tapDisabledByUserInput) {
    if (keyboard_) keyboard_->enableTap();
    debugLog("shortcut recording event tap re-enabled");
    return false;
  }
  if (!action_) return false;
  if (platform::isMainThread()) {
    handleRecordingTapEvent(type, event);
  } else {
    std::weak_ptr<TavikShortcutRecorder*> weak = self_;
    platform::DispatchQueue::main().async([weak, type, event] {
      if (auto self = weak.lock()) (*self)->handleRecordingTapEvent(type, event);
    });
  }
  return true;
}

void TavikShortcutRecorder::handleRecordingTapEvent(uint32_t type, const platform::KeyboardEvent& event) {
  if (type == platform::eventtype::flagsChanged) {
    handleRecordingFlagsChanged(event.flags & kModifierMask);
  } else if (type == platform::eventtype::keyDown) {
    handleRecordingKeyDown(event.keyCode, event.flags & kModifierMask);
  }
}

void TavikShortcutRecorder::refuseFn() {
  resetShortcutRecordingTapState();
  view_.showSettingsStatus("Fn 只作为单独入口键使用；请直接按 Fn、双击 Fn，或使用 Fn + Shift 这类修饰键。");
  view_.showSettingsNotice("Fn 入口已简化", "为了保证速度和 ESC、方向键不受影响，Fn 不再和普通按键组合。");
}

bool TavikShortcutRecorder::handleRecordingKeyDown(uint16_t keyCode, uint64_t flags) {
  if (!action_) return false;
  if (keyCode == kEscapeKeyCode) {
    stopShortcutRecording();
    refreshShortcutRows("已取消录制。");
    return true;
  }
  if (*action_ == TavikShortcutAction::style) {
    view_.showSettingsStatus("语气入口只设置修饰键；请按 Control、Option、Shift、Command、Fn 或它们的组合。");
    return true;
  }
  const uint64_t modifiers = flags & kModifierMask;
  const bool withFn = (flags & Shortcut::kFunction) != 0;
  if (!finalize_) {
    if (modifiers == 0) {
      view_.showSettingsStatus(
          "组合键至少包含 Command、Control、Option、Shift 或 Fn。单独修饰键请按下后松开。");
    } else if (withFn) {
      refuseFn();
    } else {
      commitRecordedShortcut(keyCombination(keyCode, modifiers));
    }
    return true;
  }
  if (keyCode == kFnKeyCode || modifiers == 0) {
    debugLog("shortcut recording ignored keyDown while waiting for modifier tap finalize keyCode=" +
             std::to_string(keyCode) + " flags=" + std::to_string(modifiers));
  } else if (withFn) {
    refuseFn();
  } else {
    finalize_->cancel();
    finalize_.reset();
    commitRecordedShortcut(keyCombination(keyCode, modifiers));
  }
  return true;
}

bool TavikShortcutRecorder::handleRecordingFlagsChanged(uint64_t flags) {
  if (!action_) return false;
  const uint64_t modifiers = flags & kModifierMask;
  const double now = platform::Clock::monotonic();
  if (lastFlags_ == modifiers && now - lastFlagsAt_ < kRepeatedFlagsWindow) return true;
  lastFlags_ = modifiers;
  lastFlagsAt_ = now;
  if (modifiers == 0) {
    if (candidate_) scheduleModifierTapFinalize(*candidate_, *action_);
    return true;
  }
  const uint64_t united = candidate_.value_or(0) | modifiers;
  if (finalize_ && lastTapModifier_ != united) {
    finalize_->cancel();
    finalize_.reset();
  }
  candidate_ = united;
  const Shortcut preview = modifierTap(united, 1);
  view_.showShortcutValue(
      *action_, *action_ == TavikShortcutAction::style ? preview.styleDisplayText() : preview.displayText());
  return true;
}

void TavikShortcutRecorder::scheduleModifierTapFinalize(uint64_t modifiers, TavikShortcutAction action) {
  if (action == TavikShortcutAction::style) {
    commitRecordedShortcut(modifierTap(modifiers, 1));
    return;
  }
  candidate_.reset();
  const double now = platform::Clock::monotonic();
  if (lastTapModifier_ == modifiers && now - lastTapAt_ <= tapWindow_) {
    ++tapCount_;
  } else {
    tapCount_ = 1;
    lastTapModifier_ = modifiers;
  }
  lastTapAt_ = now;
  const int64_t taps = std::max<int64_t>(tapCount_, 1);
  const std::string gesture = modifierTap(modifiers, taps).displayText();
  view_.showShortcutValue(action, gesture);
  view_.showSettingsStatus("已检测到 " + gesture + "。继续快速按同一个修饰键可录成双击或三击。");
  if (finalize_) finalize_->cancel();
  finalize_.reset();
  if (taps >= 3) {
    commitRecordedShortcut(modifierTap(modifiers, taps));
    return;
  }
  std::weak_ptr<TavikShortcutRecorder*> weak = self_;
  finalize_ = platform::WorkItem::make([weak, modifiers] {
    if (auto self = weak.lock()) (*self)->finalizeTaps(modifiers);
  });
  platform::DispatchQueue::main().asyncAfter(tapWindow_, finalize_);
}

void TavikShortcutRecorder::finalizeTaps(uint64_t modifiers) {
  finalize_.reset();
  commitRecordedShortcut(modifierTap(modifiers, tapCount_));
}

void TavikShortcutRecorder::commitRecordedShortcut(const TavikDictationShortcut& shortcut) {
  if (!action_) {
    stopShortcutRecording();
    return;
  }
  const TavikShortcutAction action = *action_;
  if (shortcut.isDisallowed(action)) {
    resetShortcutRecordingTapState();
    view_.showSettingsStatus(action == TavikShortcutAction::style
                                 ? "语气入口只支持修饰键加 1-8；请重新设置。"
                                 : "Command 不能作为单独快捷键，请换一个入口。");
    return;
  }
  const ShortcutSettingChanges change{{action, ShortcutSetting{false, shortcut}}};
  // Checked before the capture ends: a refused shortcut leaves it running for the next gesture.
  if (std::optional<ShortcutConflict> conflict = shortcutSettingConflict(change)) {
    logShortcutChangeRefused(*conflict, "record");
    resetShortcutRecordingTapState();
    refuseConflict(*conflict);
    return;
  }
  const std::optional<TavikDictationShortcut> previous = action.effectiveShortcut();
  stopShortcutRecording();
  // Recording switches a switched-off action on again.
  if (std::optional<ShortcutConflict> conflict = changeShortcutSettings(change, "record")) {
    refuseConflict(*conflict);
    return;
  }
  const bool again = previous && *previous == shortcut;
  refreshShortcutRows(std::string(shortcutActionTitle(action)) + (again ? "已重新设置为" : "已设置为") + " " +
                      action.displayText() + "。");
}

void TavikShortcutRecorder::refuseConflict(const ShortcutConflict& conflict) {
  const std::string holder(shortcutActionTitle(conflict.holder));
  view_.showSettingsStatus("这个快捷键已用于" + holder + "，请换一个。");
  view_.showSettingsNotice("快捷键已占用", "这个入口已用于" + holder + "，请换一个。");
}

void TavikShortcutRecorder::resetShortcutToDefault(TavikShortcutAction action) {
  stopShortcutRecording();
  // Switched on with its default, unless another action has taken that meanwhile.
  if (std::optional<ShortcutConflict> conflict =
          changeShortcutSettings({{action, ShortcutSetting{}}}, "reset")) {
    refreshShortcutRows("");
    refuseConflict(*conflict);
    return;
  }
  refreshShortcutRows(std::string(shortcutActionTitle(action)) + "已恢复默认：" +
                      std::string(action.defaultDisplayText()) + "。");
}

void TavikShortcutRecorder::toggleShortcutDisabled(TavikShortcutAction action) {
  if (action == TavikShortcutAction::dictation) return;
  stopShortcutRecording();
  const bool wasDisabled = action.isDisabled();
  // The stored shortcut goes both ways: an action switched on again comes back with its default, unless
  // another action has taken that meanwhile.
  if (std::optional<ShortcutConflict> conflict = changeShortcutSettings(
          {{action, ShortcutSetting{!wasDisabled, std::nullopt}}}, wasDisabled ? "enable" : "disable")) {
    refreshShortcutRows("");
    refuseConflict(*conflict);
    return;
  }
  const std::string title(shortcutActionTitle(action));
  refreshShortcutRows(wasDisabled ? title + "已启用：" + action.displayText() + "。"
                                  : title + "已禁用，不会再响应快捷键。");
}

void TavikShortcutRecorder::refreshShortcutRows(const std::string& status) {
  showShortcutRows();
  // A resolution that came while a capture ran is told after the capture's own word.
  const std::string news = takeConflictNews();
  view_.showSettingsStatus(news.empty() ? status : status.empty() ? news : status + " " + news);
}

void TavikShortcutRecorder::tellResolvedConflicts() {
  const std::string news = takeConflictNews();
  if (news.empty()) return;
  showShortcutRows();
  view_.showSettingsStatus(news);
}

std::string TavikShortcutRecorder::takeConflictNews() {
  if (action_ || !view_.settingsShown()) return "";
  const std::vector<ShortcutConflictResolution> lost = takeShortcutConflictResolutions();
  std::string told;
  if (lost.size() == 1) {
    const std::string title(shortcutActionTitle(lost[0].action));
    told = title + "原来的快捷键 " + lost[0].shortcut + " 与" +
           std::string(shortcutActionTitle(lost[0].holder)) + "冲突，" +
           (lost[0].disabled ? "已禁用" + title + "，可重新设置后启用。"
                             : "已恢复默认：" + std::string(lost[0].action.defaultDisplayText()) + "。");
  } else if (!lost.empty()) {
    // Several at once, in the short form, so the two-line status holds every one of them.
    std::vector<std::string> parts;
    for (const ShortcutConflictResolution& one : lost)
      parts.push_back(
          std::string(shortcutActionTitle(one.action)) + "的 " + one.shortcut + " 归" +
          std::string(shortcutActionTitle(one.holder)) + "，" +
          (one.disabled ? "已禁用" : "已恢复默认 " + std::string(one.action.defaultDisplayText())));
    told = "快捷键冲突已处理：" + text::join(parts, "；") + "。";
  }
  if (!told.empty()) debugLog("shortcut conflict resolution shown " + told);
  return told;
}

void TavikShortcutRecorder::showShortcutRows() {
  for (TavikShortcutAction action : TavikShortcutAction::allCases()) {
    view_.showShortcutValue(action, action.displayText());
    view_.showRecordButtonTitle(action, "设置");
    view_.showDisableButtonTitle(action, action.isDisabled() ? "启用" : "禁用");
  }
}

}  // namespace tavik
