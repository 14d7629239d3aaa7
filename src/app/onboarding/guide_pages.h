// The onboarding guide's nine pages: the shortcuts page first, then eight practice pages, each asking the
// user to say one prepared sentence with one shortcut. The texts carry the user's shortcut labels as they are
// when the pages are built; the panel builds its list once and keeps it.
//
// Also the six shortcut demos of the shortcuts page, each standing for the shortcut entry at its position.
//
// Pure functions; building reads the shortcut settings from the user defaults (any thread). Nothing fails.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/onboarding/key_identifiers.h"
#include "shortcuts/shortcut_action.h"

namespace tavik {

enum class OnboardingPageKind { shortcuts = 0, practice = 1 };

// The six demos of the shortcuts page, in case order.
enum class ShortcutDemo {
  dictation = 0,
  translation = 1,
  cipher = 2,
  editExisting = 3,
  tone = 4,
  quickAsk = 5
};

inline constexpr std::array<ShortcutDemo, 6> kAllShortcutDemos = {
    ShortcutDemo::dictation,    ShortcutDemo::translation, ShortcutDemo::cipher,
    ShortcutDemo::editExisting, ShortcutDemo::tone,        ShortcutDemo::quickAsk};

inline int shortcutDemoRawValue(ShortcutDemo demo) {
  return static_cast<int>(demo);
}
// None outside 0 ... 5.
std::optional<ShortcutDemo> shortcutDemoFromRawValue(int raw);
// The entry a demo demonstrates (the one at the same position; tone is style).
TavikShortcutAction shortcutDemoAction(ShortcutDemo demo);
ShortcutDemo shortcutDemoForAction(TavikShortcutAction action);
// The row title of the demo on the shortcuts page ("开始 / 结束语音输入", ...).
std::string_view shortcutDemoTitle(ShortcutDemo demo);

struct GuidePage {
  std::string tab;
  std::string title;
  std::string subtitle;
  std::string badge;
  std::string instruction;
  std::vector<TavikShortcutAction> shortcutActions;
  std::optional<std::string> prompt;
  std::optional<std::string> expected;
  std::optional<std::string> beforeText;
  std::optional<std::string> selectedText;
  OnboardingPageKind kind = OnboardingPageKind::practice;
};

// The label of an entry inside the guide's texts: its display text with the onboarding expansions
// ("fn / Globe", "⌥ Option", ...).
std::string onboardingShortcutLabel(TavikShortcutAction action);

// The nine pages with the labels in force now.
std::vector<GuidePage> makeGuidePages();

// The page's focus keys: the union of the keys of its entries; empty for the shortcuts page.
KeyIdentifierSet focusKeyIdentifiers(const GuidePage& page);

}  // namespace tavik
