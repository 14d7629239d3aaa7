#include "app/onboarding/keyboard_layout.h"

#include <algorithm>
#include <limits>

#include "base/text.h"

namespace tavik {
namespace {

using KeyDef = TavikKeyboardTemplate::KeyDef;
using Rows = TavikKeyboardTemplate::Rows;

constexpr double kKeyGap = 0.14;
constexpr double kRowPitch = 1.14;

KeyDef key(std::string title, double width, std::optional<std::string> id = std::nullopt) {
  return KeyDef{std::move(title), width, std::move(id)};
}

// Plain letter keys in a row's usual width, each with its lower-case letter as identifier.
void appendLetters(std::vector<KeyDef>& row, std::string_view letters, double width) {
  for (char letter : letters) {
    const char lower = static_cast<char>(letter - 'A' + 'a');
    row.push_back(key(std::string(1, letter), width, std::string(1, lower)));
  }
}

void appendDigits(std::vector<KeyDef>& row, double width) {
  for (char digit : std::string_view("1234567890")) {
    row.push_back(key(std::string(1, digit), width, "digit-" + std::string(1, digit)));
  }
}

std::vector<KeyDef> ansiRow1() {
  constexpr double w = 0.92;
  std::vector<KeyDef> row{key("Esc", 1.10, "esc")};
  appendDigits(row, w);
  row.push_back(key("-", w));
  row.push_back(key("=", w));
  row.push_back(key("⌫", 1.34, "delete"));
  return row;
}

std::vector<KeyDef> ansiRow2() {
  constexpr double w = 0.92;
  std::vector<KeyDef> row{key("Tab", 1.42, "tab")};
  appendLetters(row, "QWERTYUIOP", w);
  row.push_back(key("[", w));
  row.push_back(key("]", w));
  row.push_back(key("\\", 1.02));
  return row;
}

std::vector<KeyDef> ansiRow5() {
  return {key("fn/Globe", 1.06, "fn"),    key("⌃", 0.90, "control-left"), key("⌥", 0.96, "option-left"),
          key("⌘", 0.96, "command-left"), key("Space", 4.18, "space"),    key("⌘", 0.96, "command-right"),
          key("⌥", 0.96, "option-right"), key("←", 0.78, "left"),         key("↑", 0.78, "up"),
          key("↓", 0.78, "down"),         key("→", 0.78, "right")};
}

double rowWidth(const std::vector<KeyDef>& row) {
  double x = 0;
  for (const KeyDef& def : row) x += def.width + kKeyGap;
  return std::max(x - kKeyGap, 0.0);
}

platform::Rect unionOf(const std::vector<platform::Rect>& frames) {
  double minX = frames.front().minX(), minY = frames.front().minY();
  double maxX = frames.front().maxX(), maxY = frames.front().maxY();
  for (const platform::Rect& f : frames) {
    minX = std::min(minX, f.minX());
    minY = std::min(minY, f.minY());
    maxX = std::max(maxX, f.maxX());
    maxY = std::max(maxY, f.maxY());
  }
  return platform::Rect{minX, minY, maxX - minX, maxY - minY};
}

TavikKeyboardLayoutSpec makeBuiltInLayout() {
  TavikKeyboardLayoutSpec spec;
  auto placeRow = [&spec](double y, double height, const std::vector<KeyDef>& row) {
    double x = 0;
    for (const KeyDef& def : row) {
      spec.keys.push_back({def.title, platform::Rect{x, y, def.width, height}, def.id});
      x += def.width + kKeyGap;
    }
    return x;  // where a next key of the row would start
  };

  std::vector<KeyDef> row1{key("esc", 1.62, "esc")};
  const char* functionTitles[] = {"☼\nF1",  "☀\nF2",  "▦\nF3",  "⌕\nF4",     "mic\nF5",   "☾\nF6",
                                  "◀◀\nF7", "▸▌\nF8", "▶▶\nF9", "mute\nF10", "vol-\nF11", "vol+\nF12"};
  for (const char* title : functionTitles) row1.push_back(key(title, 1.0));
  row1.push_back(key("◎", 1.16));

  std::vector<KeyDef> row2{key("~\n`", 1.0)};
  const char* shifted[] = {"!", "@", "#", "$", "%", "^", "&", "*", "(", ")"};
  const char digits[] = "1234567890";
  for (int i = 0; i < 10; ++i) {
    row2.push_back(
        key(std::string(shifted[i]) + "\n" + digits[i], 1.0, "digit-" + std::string(1, digits[i])));
  }
  row2.push_back(key("_\n-", 1.0));
  row2.push_back(key("+\n=", 1.0));
  row2.push_back(key("⌫", 1.58, "delete"));

  std::vector<KeyDef> row3{key("⇥", 1.54, "tab")};
  appendLetters(row3, "QWERTYUIOP", 1.0);
  row3.push_back(key("{\n[", 1.0));
  row3.push_back(key("}\n]", 1.0));
  row3.push_back(key("|\n\\", 1.14));

  std::vector<KeyDef> row4{key("•\n中/英", 1.78)};
  appendLetters(row4, "ASDFGHJKL", 1.0);
  row4.push_back(key(":\n;", 1.0));
  row4.push_back(key("\"\n'", 1.0));
  row4.push_back(key("↩", 2.14, "return"));

  std::vector<KeyDef> row5{key("⇧", 2.38, "shift-left")};
  appendLetters(row5, "ZXCVBNM", 1.0);
  row5.push_back(key("<\n,", 1.0));
  row5.push_back(key(">\n.", 1.0));
  row5.push_back(key("?\n/", 1.0));
  row5.push_back(key("⇧", 2.66, "shift-right"));

  const std::vector<KeyDef> row6{key("fn\nGlobe", 1.0, "fn"),
                                 key("⌃\ncontrol", 1.08, "control-left"),
                                 key("⌥\noption", 1.08, "option-left"),
                                 key("⌘\ncommand", 1.32, "command-left"),
                                 key("", 6.22, "space"),
                                 key("⌘\ncommand", 1.32, "command-right"),
                                 key("⌥\noption", 1.08, "option-right"),
                                 key("◀", 0.78, "left")};

  placeRow(0, 0.88, row1);
  placeRow(1.12, 1.0, row2);
  placeRow(2.24, 1.0, row3);
  placeRow(3.36, 1.0, row4);
  placeRow(4.48, 1.0, row5);
  const double x0 = placeRow(5.6, 1.0, row6);
  spec.keys.push_back({"▲", platform::Rect{x0, 5.6, 0.78, 0.46}, "up"});
  spec.keys.push_back({"▼", platform::Rect{x0, 6.14, 0.78, 0.46}, "down"});
  spec.keys.push_back({"▶", platform::Rect{x0 + 0.92, 5.6, 0.78, 1.0}, "right"});
  spec.width = rowWidth(row1);
  spec.height = 6.6;
  return spec;
}

}  // namespace

std::string_view keyboardLayoutKindRawValue(TavikKeyboardLayoutKind kind) {
  switch (kind) {
    case TavikKeyboardLayoutKind::ansi:
      return "ansi";
    case TavikKeyboardLayoutKind::iso:
      return "iso";
    case TavikKeyboardLayoutKind::jis:
      return "jis";
    case TavikKeyboardLayoutKind::unknown:
      break;
  }
  return "unknown";
}

std::optional<TavikKeyboardLayoutKind> keyboardLayoutKindFromRawValue(std::string_view raw) {
  for (auto kind : {TavikKeyboardLayoutKind::ansi, TavikKeyboardLayoutKind::iso, TavikKeyboardLayoutKind::jis,
                    TavikKeyboardLayoutKind::unknown}) {
    if (keyboardLayoutKindRawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

const Rows& TavikKeyboardTemplate::ansi() {
  static const Rows rows = [] {
    constexpr double w = 0.92;
    std::vector<KeyDef> row3{key("Caps", 1.66)};
    appendLetters(row3, "ASDFGHJKL", w);
    row3.push_back(key(";", w));
    row3.push_back(key("'", w));
    row3.push_back(key("↩", 1.58, "return"));
    std::vector<KeyDef> row4{key("⇧", 2.12, "shift-left")};
    appendLetters(row4, "ZXCVBNM", w);
    for (const char* sign : {",", ".", "/"}) row4.push_back(key(sign, w));
    row4.push_back(key("⇧", 2.24, "shift-right"));
    return Rows{ansiRow1(), ansiRow2(), row3, row4, ansiRow5()};
  }();
  return rows;
}

const Rows& TavikKeyboardTemplate::iso() {
  static const Rows rows = [] {
    constexpr double w = 0.92;
    std::vector<KeyDef> row3{key("Caps", 1.54)};
    appendLetters(row3, "ASDFGHJKL", w);
    row3.push_back(key(";", w));
    row3.push_back(key("'", w));
    row3.push_back(key("↩", 1.70, "return"));
    std::vector<KeyDef> row4{key("⇧", 1.42, "shift-left"), key("<", w)};
    appendLetters(row4, "ZXCVBNM", w);
    for (const char* sign : {",", ".", "/"}) row4.push_back(key(sign, w));
    row4.push_back(key("⇧", 2.12, "shift-right"));
    const Rows& ansiRows = ansi();
    return Rows{ansiRows[0], ansiRows[1], row3, row4, ansiRows[4]};
  }();
  return rows;
}

const Rows& TavikKeyboardTemplate::jis() {
  static const Rows rows = [] {
    constexpr double w = 0.88;
    std::vector<KeyDef> row1{key("Esc", 1.08, "esc")};
    appendDigits(row1, w);
    for (const char* sign : {"-", "^", "¥"}) row1.push_back(key(sign, w));
    row1.push_back(key("⌫", 1.16, "delete"));
    std::vector<KeyDef> row2{key("Tab", 1.30, "tab")};
    appendLetters(row2, "QWERTYUIOP", w);
    row2.push_back(key("@", w));
    row2.push_back(key("[", w));
    row2.push_back(key("↩", 1.30, "return"));
    std::vector<KeyDef> row3{key("Caps", 1.52)};
    appendLetters(row3, "ASDFGHJKL", w);
    for (const char* sign : {";", ":", "]"}) row3.push_back(key(sign, w));
    row3.push_back(key("↩", 1.02, "return"));
    std::vector<KeyDef> row4{key("⇧", 1.46, "shift-left")};
    appendLetters(row4, "ZXCVBNM", w);
    for (const char* sign : {",", ".", "/", "_"}) row4.push_back(key(sign, w));
    row4.push_back(key("⇧", 1.46, "shift-right"));
    std::vector<KeyDef> row5{key("fn/Globe", 1.02, "fn"),
                             key("⌃", 0.84, "control-left"),
                             key("⌥", 0.90, "option-left"),
                             key("⌘", 0.90, "command-left"),
                             key("英数", 0.94),
                             key("Space", 3.10, "space"),
                             key("かな", 0.94),
                             key("⌘", 0.90, "command-right"),
                             key("⌥", 0.90, "option-right"),
                             key("←", 0.74, "left"),
                             key("↑", 0.74, "up"),
                             key("↓", 0.74, "down"),
                             key("→", 0.74, "right")};
    return Rows{row1, row2, row3, row4, row5};
  }();
  return rows;
}

TavikKeyboardLayoutSpec TavikKeyboardLayoutSpec::fromRows(const Rows& rows) {
  TavikKeyboardLayoutSpec spec;
  for (size_t r = 0; r < rows.size(); ++r) {
    double x = 0;
    for (const KeyDef& def : rows[r]) {
      spec.keys.push_back(
          {def.title, platform::Rect{x, static_cast<double>(r) * kRowPitch, def.width, 1.0}, def.id});
      x += def.width + kKeyGap;
    }
    spec.width = std::max(spec.width, rowWidth(rows[r]));
  }
  const double n = static_cast<double>(rows.size());
  spec.height = rows.empty() ? 0 : n + kKeyGap * (n - 1);
  return spec;
}

const TavikKeyboardLayoutSpec& TavikKeyboardLayoutSpec::builtInLayout() {
  static const TavikKeyboardLayoutSpec spec = makeBuiltInLayout();
  return spec;
}

const TavikKeyboardLayoutSpec& TavikKeyboardLayoutSpec::forKind(TavikKeyboardLayoutKind kind) {
  static const TavikKeyboardLayoutSpec iso = fromRows(TavikKeyboardTemplate::iso());
  static const TavikKeyboardLayoutSpec jis = fromRows(TavikKeyboardTemplate::jis());
  switch (kind) {
    case TavikKeyboardLayoutKind::iso:
      return iso;
    case TavikKeyboardLayoutKind::jis:
      return jis;
    case TavikKeyboardLayoutKind::ansi:
    case TavikKeyboardLayoutKind::unknown:
      break;
  }
  return builtInLayout();
}

std::optional<platform::Rect> TavikKeyboardLayoutSpec::keyFrame(const std::string& id) const {
  for (const TavikKeyboardKeySpec& k : keys) {
    if (k.id == id) return k.frame;
  }
  return std::nullopt;
}

std::vector<platform::Rect> TavikKeyboardLayoutSpec::focusKeyFrames(const std::set<std::string>& ids) const {
  std::vector<platform::Rect> frames;
  for (const TavikKeyboardKeySpec& k : keys) {
    if (k.id && ids.contains(*k.id)) frames.push_back(k.frame);
  }
  return frames;
}

std::optional<platform::Rect> fitTargetsCropRect(const TavikKeyboardLayoutSpec& spec,
                                                 const std::set<std::string>& cropKeyIDs) {
  const std::vector<platform::Rect> frames = spec.focusKeyFrames(cropKeyIDs);
  if (frames.empty()) return std::nullopt;
  const platform::Rect u = unionOf(frames);
  const double W = spec.width, H = spec.height;
  const double top = std::min(std::max(H - 4.36, 0.0), H);
  const bool bottomBand = u.maxY() >= H - 1.6;
  const double h0 = bottomBand ? std::max(H - top, 0.1) : std::min(std::max((u.width + 2.0) / 1.68, 3.05), H);
  const double ch = std::min(std::max(h0, u.height + 0.76), H);
  const double cw = std::min(std::max(ch * 1.68, u.width + 1.2), W);
  double x;
  if (u.minX() <= 2.6) {
    x = 0;
  } else if (u.maxX() >= W - 2.6) {
    x = W - cw;
  } else {
    x = u.midX() - cw / 2;
  }
  double y;
  if (bottomBand) {
    y = top;
  } else if (u.minY() <= 1.4) {
    y = 0;
  } else {
    y = u.midY() - ch / 2;
  }
  constexpr double kMargin = 0.38;
  if (u.minX() - kMargin < x) x = u.minX() - kMargin;
  if (x + cw < u.maxX() + kMargin) x = u.maxX() + kMargin - cw;
  if (u.minY() - kMargin < y) y = u.minY() - kMargin;
  if (y + ch < u.maxY() + kMargin) y = u.maxY() + kMargin - ch;
  x = std::min(std::max(x, 0.0), std::max(W - cw, 0.0));
  y = std::min(std::max(y, 0.0), std::max(H - ch, 0.0));
  return platform::Rect{x, y, cw, ch};
}

std::optional<platform::Rect> focusedCueCropRect(const TavikKeyboardLayoutSpec& spec,
                                                 const std::set<std::string>& cropKeyIDs,
                                                 std::optional<double> viewAspect) {
  const std::vector<platform::Rect> frames = spec.focusKeyFrames(cropKeyIDs);
  if (frames.empty()) return std::nullopt;
  const platform::Rect u = unionOf(frames);
  const double W = spec.width, H = spec.height;
  const double aspect = viewAspect.value_or(1.0);
  const double ratio = std::max(std::min(W / std::max(H, 0.1), aspect), 0.72);
  const double cw = std::max(H * ratio, 0.1);
  if (cw >= W) return platform::Rect{0, 0, W, H};

  const auto option = spec.keyFrame("option-left");
  const auto space = spec.keyFrame("space");
  const auto digit1 = spec.keyFrame("digit-1");
  const auto digit8 = spec.keyFrame("digit-8");
  double x;
  if (cropKeyIDs.contains("space") && option && space) {
    x = option->minX() - 0.35;
    const double reach = space->minX() + 0.55 * space->width;
    if (x + cw < reach) x = reach - cw;
  } else if (cropKeyIDs.contains("option-left") && cropKeyIDs.contains("digit-1") &&
             cropKeyIDs.contains("digit-8") && digit1 && digit8) {
    x = unionOf({*digit1, *digit8}).midX() - cw / 2;
  } else {
    x = u.midX() - cw / 2;
    for (const char* modifier : {"fn", "control-left", "option-left", "shift-left", "command-left"}) {
      if (auto frame = spec.keyFrame(modifier)) {
        x = frame->minX() - 0.35;
        break;
      }
    }
  }
  x = std::min(std::max(x, 0.0), std::max(W - cw, 0.0));
  return platform::Rect{x, 0, cw, H};
}

std::vector<platform::Rect> keyboardCanvasKeyFrames(const TavikKeyboardLayoutSpec& spec, double boundsWidth,
                                                    double boundsHeight,
                                                    const KeyboardCanvasParameters& params) {
  const double W = spec.width, H = spec.height;
  if (W <= 0 || H <= 0 || boundsWidth <= 0 || boundsHeight <= 0) return {};
  // Worked out in the platform's upward coordinates (origin bottom left) and flipped at the end.
  const platform::Rect content{params.padding, params.padding, boundsWidth - 2 * params.padding,
                               boundsHeight - 2 * params.padding};
  std::optional<double> aspect;
  if (content.height > 0) aspect = content.width / content.height;
  std::optional<platform::Rect> crop;
  if (params.cropsToFocus) {
    crop = params.cropMode == TavikKeyboardCropMode::fillFocusedCue
               ? focusedCueCropRect(spec, params.cropKeyIDs, aspect)
               : fitTargetsCropRect(spec, params.cropKeyIDs);
  }
  const double sourceWidth = crop ? crop->width : W;
  const double sourceHeight = crop ? crop->height : H;
  const double s = std::max(std::min(content.width / sourceWidth, content.height / sourceHeight), 0.1);
  double originX, originY;
  if (!crop) {
    originX = boundsWidth / 2 - W * s / 2;
    originY = boundsHeight / 2 - H * s / 2;
  } else {
    originX = content.midX() - s * crop->midX();
    originY = content.minY() - s * (H - crop->maxY());
  }
  std::vector<platform::Rect> frames;
  frames.reserve(spec.keys.size());
  for (const TavikKeyboardKeySpec& k : spec.keys) {
    const double yUp = originY + s * (H - k.frame.maxY());
    const double height = s * k.frame.height;
    frames.push_back(
        platform::Rect{originX + s * k.frame.minX(), boundsHeight - yUp - height, s * k.frame.width, height});
  }
  return frames;
}

double keyboardKeyCornerRadius(double viewHeight) {
  return std::min(std::max(viewHeight * 0.22, 6.0), 10.0);
}

double keyboardKeyFontSize(const std::string& title, bool compact) {
  const std::string lower = text::lowercase(title);
  if (text::contains(lower, "command")) return compact ? 5.8 : 8.1;
  if (text::contains(lower, "control") || text::contains(lower, "option") || text::contains(lower, "globe")) {
    return compact ? 6.2 : 8.7;
  }
  if (text::contains(lower, "mute") || text::contains(lower, "vol") || text::contains(lower, "mic")) {
    return compact ? 6.2 : 8.6;
  }
  return compact ? 7.3 : 10.6;
}

}  // namespace tavik
