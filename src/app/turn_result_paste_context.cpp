// The paste context refresh and the explicit edit's target context.
#include "app/turn_result.h"

#include <array>
#include <string_view>

#include "base/text.h"
#include "context/context_collector.h"
#include "core/log.h"
#include "core/turn_vocabulary.h"
#include "platform/applications.h"
#include "platform/bundle.h"

namespace tavik {

namespace {

std::string reasonOrNone(const InputContext& context) {
  return context.pasteTargetReason().value_or("none");
}

// Only the frontmost application's name and bundle identifier, without any Accessibility read.
InputContext frontmostAppContext() {
  InputContext context;
  if (auto front = platform::apps::frontmostApplication()) {
    context.appName = front->localizedName;
    context.bundleIdentifier = front->bundleIdentifier;
  }
  context.source = "frontmost-app-fast";
  return context;
}

// A full Accessibility collection of the frontmost application; the empty context when nothing is in front.
InputContext collectFrontmost() {
  if (auto front = platform::apps::frontmostApplication()) return ContextCollector::collect(*front, false);
  return InputContext::empty();
}

// Chat and assistant applications whose input the fast description is trusted for.
bool isFastPasteApplication(const std::string& bundle, const std::string& name) {
  struct Test {
    bool onBundle;
    std::string_view needle;
  };
  static constexpr std::array<Test, 12> kTests = {{{true, "wechat"},
                                                   {false, "微信"},
                                                   {false, "wechat"},
                                                   {true, "feishu"},
                                                   {true, "lark"},
                                                   {false, "飞书"},
                                                   {false, "lark"},
                                                   {true, "codex"},
                                                   {false, "codex"},
                                                   {true, "anthropic"},
                                                   {true, "claude"},
                                                   {false, "claude"}}};
  for (const Test& test : kTests) {
    if (text::contains(test.onBundle ? bundle : name, test.needle)) return true;
  }
  return false;
}

}  // namespace

std::optional<ExplicitEditTarget> TurnResult::ownTextViewEditTarget() {
  std::optional<std::string> snapshot = ownTextViewSnapshot();
  if (!snapshot) return std::nullopt;
  ExplicitEditTarget target{*snapshot, ExplicitEditTarget::Scope::fullField};
  if (std::shared_ptr<OwnTextView> view = activePracticeTextView()) {
    const Utf16Range range = view->selectedRange();
    const std::string selected = text::utf16Substring(view->string(), range.location, range.length);
    if (!normalizeOwnTextViewText(selected).empty()) target.scope = ExplicitEditTarget::Scope::selection;
  }
  return target;
}

InputContext TurnResult::refreshPasteContext(const InputContext& initial) {
  if (auto reason = initial.pasteTargetReason()) {
    logState("paste_context_initial_valid", DiagnosticLevel::info,
             {{"app", initial.appName}, {"reason", *reason}, {"scene", initial.scene()}});
    return initial;
  }
  if (auto reason = state_.currentContext.pasteTargetReason()) {
    const InputContext& current = state_.currentContext;
    logState("paste_context_current_valid", DiagnosticLevel::info,
             {{"initialApp", initial.appName},
              {"initialReason", "none"},
              {"currentApp", current.appName},
              {"currentReason", *reason},
              {"currentScene", current.scene()}});
    return current;
  }

  const InputContext fast = frontmostAppContext();
  const std::string fastBundle = text::lowercase(fast.bundleIdentifier);
  const std::string fastName = text::lowercase(fast.appName);
  const bool isOwnApplication =
      fastBundle == text::lowercase(platform::kBundleIdentifier) || fastName == "tavik";
  if (!isOwnApplication && (fast.pasteTargetReason() || isFastPasteApplication(fastBundle, fastName))) {
    state_.currentContext = fast;
    setValue(turn_value::pasteContextFastApp, fast.appName);
    setValue(turn_value::pasteContextFastReason, reasonOrNone(fast));
    logState("paste_context_fast_frontmost_used", DiagnosticLevel::info,
             {{"initialApp", initial.appName},
              {"initialReason", reasonOrNone(initial)},
              {"fastApp", fast.appName},
              {"fastBundle", fast.bundleIdentifier},
              {"fastReason", reasonOrNone(fast)},
              {"fastScene", fast.scene()}});
    return fast;
  }

  mark(turn_mark::pasteContextRefreshStart);
  logState("paste_context_refresh_started", DiagnosticLevel::warning,
           {{"initialApp", initial.appName},
            {"initialReason", reasonOrNone(initial)},
            {"initialScene", initial.scene()},
            {"fastApp", fast.appName},
            {"fastReason", reasonOrNone(fast)}});
  const InputContext refreshed = collectFrontmost();
  mark(turn_mark::pasteContextRefreshDone);
  setValue(turn_value::pasteContextRefreshApp, refreshed.appName);
  setValue(turn_value::pasteContextRefreshReason, reasonOrNone(refreshed));
  debugLog("paste context refresh initialApp=" + initial.appName + " initialReason=" + reasonOrNone(initial) +
           " refreshedApp=" + refreshed.appName + " refreshedReason=" + reasonOrNone(refreshed));

  std::optional<InputContext> original;
  if (!initial.bundleIdentifier.empty())
    original = ContextCollector::collect(initial.bundleIdentifier, false);
  if (original) setValue(turn_value::pasteContextOriginalAppReason, reasonOrNone(*original));

  const InputContext* resolved = &initial;
  if (initial.pasteTargetReason()) {
    resolved = &initial;
  } else if (refreshed.pasteTargetReason()) {
    resolved = &refreshed;
  } else if (original && original->pasteTargetReason()) {
    resolved = &*original;
  }
  if (resolved->inputBoxIdentifier() != initial.inputBoxIdentifier() ||
      resolved->pasteTargetReason() != initial.pasteTargetReason()) {
    debugLog("paste context recovered app=" + resolved->appName + " reason=" + reasonOrNone(*resolved));
    state_.currentContext = *resolved;
  }
  const bool resolvedHasTarget = resolved->pasteTargetReason().has_value();
  logState("paste_context_refresh_finished",
           resolvedHasTarget ? DiagnosticLevel::info : DiagnosticLevel::warning,
           {{"initialApp", initial.appName},
            {"initialReason", reasonOrNone(initial)},
            {"refreshedApp", refreshed.appName},
            {"refreshedReason", reasonOrNone(refreshed)},
            {"originalAppReason", original ? reasonOrNone(*original) : "none"},
            {"resolvedApp", resolved->appName},
            {"resolvedReason", reasonOrNone(*resolved)},
            {"resolvedHasPasteTarget", resolvedHasTarget}});
  return *resolved;
}

InputContext TurnResult::selectExplicitEditContext(const InputContext& initial) {
  // The context as it was before any refresh below: the gaps of the chosen context are filled from it, so a
  // refreshed context that becomes `currentContext` still gets the recording-time conversation and text.
  const InputContext recordingContext = state_.currentContext;
  const std::optional<ExplicitEditTarget> ownView = ownTextViewEditTarget();
  auto report = [&](const std::string& source, const InputContext& context) {
    const int64_t fieldChars = chars(context.nearCursorText());
    const int64_t selectedChars = chars(context.selectedText);
    setValue(turn_value::explicitEditContextSource, source);
    setValue(turn_value::explicitEditContextFieldChars, fieldChars);
    setValue(turn_value::explicitEditContextSelectedChars, selectedChars);
    logState("explicit_edit_context_selected", DiagnosticLevel::info,
             {{"source", source},
              {"fieldChars", fieldChars},
              {"selectedChars", selectedChars},
              {"pasteReason", reasonOrNone(context)}});
  };

  std::vector<std::pair<std::string, InputContext>> candidates;
  if (state_.explicitEditStartContext)
    candidates.emplace_back("edit-start", *state_.explicitEditStartContext);
  candidates.emplace_back("initial", initial);
  candidates.emplace_back("current", state_.currentContext);
  candidates.emplace_back("fast-frontmost", frontmostAppContext());
  for (const auto& [label, context] : candidates) {
    if (explicitEditTarget(context, ownView)) {
      report(label, context);
      return context.fillingGaps(recordingContext);
    }
  }

  mark(turn_mark::editContextRefreshStart);
  const InputContext refreshed = collectFrontmost();
  mark(turn_mark::editContextRefreshDone);
  if (explicitEditTarget(refreshed, ownView)) {
    state_.currentContext = refreshed;
    report("refreshed", refreshed);
    return refreshed.fillingGaps(recordingContext);
  }
  setValue(turn_value::explicitEditContextSource, "paste-fallback");
  logState("explicit_edit_context_missing_target", DiagnosticLevel::warning,
           {{"initialFieldChars", chars(initial.nearCursorText())},
            {"currentFieldChars", chars(state_.currentContext.nearCursorText())},
            {"fastFieldChars", chars(candidates.back().second.nearCursorText())},
            {"refreshedFieldChars", chars(refreshed.nearCursorText())}});
  return refreshPasteContext(initial).fillingGaps(recordingContext);
}

}  // namespace tavik
