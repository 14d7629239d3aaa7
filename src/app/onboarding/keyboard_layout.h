// The keyboard picture's geometry: the key templates (ISO, JIS, and the built-in laptop layout; the ANSI rows
// are the source of the ISO template's first, second and last rows), their placement in key units, the two
// crop rules that frame a few focus keys, and where the canvas puts every key inside its bounds.
//
// Key units: a plain letter key is about one unit wide; x grows to the right, y downwards, the first row at
// y 0. View frames come out in the view's own flipped coordinates (origin top left, y downwards), in points.
// Pure functions over constant tables built once; any thread; nothing fails (a degenerate size gives no
// frames, no crop, or the whole keyboard).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/screen.h"

namespace tavik {

enum class TavikKeyboardLayoutKind { ansi, iso, jis, unknown };

std::string_view keyboardLayoutKindRawValue(TavikKeyboardLayoutKind kind);
// None for any string but "ansi", "iso", "jis" and "unknown".
std::optional<TavikKeyboardLayoutKind> keyboardLayoutKindFromRawValue(std::string_view raw);

enum class TavikKeyboardCropMode { fitTargets = 0, fillFocusedCue = 1 };

enum class KeyHighlightState { normal = 0, target = 1, pressed = 2 };

struct TavikKeyboardTemplate {
  struct KeyDef {
    std::string title;  // a "\n" makes a two-line keycap
    double width = 1;   // key units
    std::optional<std::string> id;
  };
  using Rows = std::vector<std::vector<KeyDef>>;

  static const Rows& ansi();
  static const Rows& iso();
  static const Rows& jis();
};

struct TavikKeyboardKeySpec {
  std::string title;
  platform::Rect frame;  // key units, y downwards
  std::optional<std::string> id;
};

struct TavikKeyboardLayoutSpec {
  double width = 0;
  double height = 0;
  std::vector<TavikKeyboardKeySpec> keys;  // drawing order

  // Row r at y = r × 1.14, keys 1.0 high, 0.14 apart; width = the widest row, height = n + 0.14 × (n − 1).
  static TavikKeyboardLayoutSpec fromRows(const TavikKeyboardTemplate::Rows& rows);
  // The Mac's own laptop keyboard: 78 keys, 16.6 × 6.6 units.
  static const TavikKeyboardLayoutSpec& builtInLayout();
  // The layout the picture draws for a kind: iso and jis their templates, ansi and unknown the built-in one.
  static const TavikKeyboardLayoutSpec& forKind(TavikKeyboardLayoutKind kind);

  // The frame of the first key with the identifier.
  std::optional<platform::Rect> keyFrame(const std::string& id) const;
  // Frames of the keys whose identifier is in `ids`, in layout order.
  std::vector<platform::Rect> focusKeyFrames(const std::set<std::string>& ids) const;
};

// The crop around the focus keys (`fitTargets`), in key units; none without focus keys in the layout.
std::optional<platform::Rect> fitTargetsCropRect(const TavikKeyboardLayoutSpec& spec,
                                                 const std::set<std::string>& cropKeyIDs);
// The crop that fills a view of the given aspect (`fillFocusedCue`): always all rows; none without focus
// keys.
std::optional<platform::Rect> focusedCueCropRect(const TavikKeyboardLayoutSpec& spec,
                                                 const std::set<std::string>& cropKeyIDs,
                                                 std::optional<double> viewAspect);

// What the canvas needs to place its keys.
struct KeyboardCanvasParameters {
  double padding = 14;
  std::set<std::string> cropKeyIDs;
  bool cropsToFocus = false;
  TavikKeyboardCropMode cropMode = TavikKeyboardCropMode::fitTargets;
};

// The frame of every key of `spec` (same order) inside a view of `boundsWidth` × `boundsHeight`, flipped
// coordinates; empty when the layout or the bounds are degenerate. Without a crop the whole keyboard is
// centred; with one the crop is centred horizontally and its lower edge sits on the content's lower edge.
std::vector<platform::Rect> keyboardCanvasKeyFrames(const TavikKeyboardLayoutSpec& spec, double boundsWidth,
                                                    double boundsHeight,
                                                    const KeyboardCanvasParameters& params);

// A keycap's corner radius for its laid-out height: 22 % of it, kept within 6 ... 10.
double keyboardKeyCornerRadius(double viewHeight);
// A keycap's font size for its title (semibold system font).
double keyboardKeyFontSize(const std::string& title, bool compact);

// Key units to points of the canvas's natural size.
inline constexpr double kKeyboardPointsPerUnit = 42;

}  // namespace tavik
