// What every HUD panel shares: the two window levels, the collection behaviours, the shared colours, the
// system font stand-in, the fades with their timing, and how a panel picks the screen area it is placed in.
//
// Thread: main thread only (the colours and fonts are Qt objects). Nothing here fails: without any screen the
// placement uses the fallback rectangle (0, 0, 1200, 800).
#pragma once

#include <QColor>
#include <QFont>

#include <cstdint>
#include <optional>

#include "platform/screen.h"

namespace tavik {

// ---- Window levels

// The level of the recording overlay, the copy panel and the answer panel: one above the screen saver's, so
// the panels stay above full-screen applications. The program entry calls `installHudWindowLevel` before any
// panel is built; until then the same value is answered.
int hudWindowLevel();
void installHudWindowLevel();
// The standard floating level (3), used by the nudge, the palette and the badge: below the HUD level.
int floatingWindowLevel();

// ---- Collection behaviours (the platform's bit values, kept so logs and checks read the same numbers)

inline constexpr uint32_t kCollectionCanJoinAllSpaces = 1u << 0;
inline constexpr uint32_t kCollectionTransient = 1u << 3;
inline constexpr uint32_t kCollectionIgnoresCycle = 1u << 6;
inline constexpr uint32_t kCollectionFullScreenAuxiliary = 1u << 8;
// A: on every space, out of the window cycle, beside full-screen windows (321).
inline constexpr uint32_t kHudCollectionBehaviorA =
    kCollectionCanJoinAllSpaces | kCollectionIgnoresCycle | kCollectionFullScreenAuxiliary;
// B: A, and transient (329).
inline constexpr uint32_t kHudCollectionBehaviorB = kHudCollectionBehaviorA | kCollectionTransient;

// ---- Shared colours, created on first use and reused by every panel

const QColor& hudCapsuleFillColor();    // RGB 0.118, 0.13, 0.136 at alpha 0.98
const QColor& hudCapsuleBorderColor();  // white at alpha 0.28
const QColor& hudShimmerColor();        // white at alpha 0.10
// White or black with an alpha, the shape most colours of the panels take.
QColor whiteAlpha(double alpha);
QColor blackAlpha(double alpha);
// The system blue of the light appearance (RGB 0, 122, 255) with an alpha: accents and links.
QColor systemBlueAlpha(double alpha);

// ---- Fonts

enum class FontWeight { regular, medium, semibold, bold };
// The system font stand-in at a size in points. One point is one logical pixel, as on the platform at 1x, so
// sizes and measured widths mean what they mean there. The families are the ones scripts/setup installs; the
// CJK family has Latin glyphs too, so measurements do not depend on font fallback; emoji come from the colour
// emoji family, symbols the other two lack from DejaVu Sans.
QFont systemFont(double points, FontWeight weight);

// ---- Fades

// One fade of a panel's alpha, with the ease-out timing every HUD animation uses.
struct HudFade {
  const char* name;
  double duration;
  double toAlpha;
  bool ordersOutWhenDone;  // completion `orderOutAndResetAlpha`
};

inline constexpr HudFade panelFadeInAnimation{"panelFadeInAnimation", 0.16, 1, false};
inline constexpr HudFade nudgeFadeInAnimation{"nudgeFadeInAnimation", 0.14, 1, false};
inline constexpr HudFade paletteFadeInAnimation{"paletteFadeInAnimation", 0.12, 1, false};
inline constexpr HudFade hudFadeOutAnimation{"hudFadeOutAnimation", 0.14, 0, true};
inline constexpr HudFade nudgeFadeOutAnimation{"nudgeFadeOutAnimation", 0.12, 0, true};
inline constexpr HudFade shortFadeOutAnimation{"shortFadeOutAnimation", 0.10, 0, true};

// The platform's ease-out timing curve (cubic Bézier 0, 0, 0.58, 1): progress for a time fraction in [0, 1].
double easeOut(double fraction);

// ---- Screen choice

// Stands in for the visible frame when there is no screen at all.
inline constexpr platform::Rect kFallbackVisibleFrame{0, 0, 1200, 800};
// The visible frame of `screen`, else of the main screen, else the fallback rectangle.
platform::Rect hudVisibleFrame(const std::optional<platform::Screen>& screen = std::nullopt);
// How far above the bottom of a visible frame of this height the bottom capsules (overlay, nudge) sit: 5.5 %
// of the height less the capsule's 38 pt, kept between 8 pt (small screens, close to the Dock) and 26 pt.
double hudBottomOffset(double visibleHeight);

}  // namespace tavik
