#include "shell/ui/mac_key_map.h"

#include <QKeyEvent>

#include <array>
#include <map>
#include <utility>

#include "platform/keyboard_event.h"

namespace tavik::shell {
namespace {

namespace keycode = platform::keycode;
constexpr uint16_t kNone = 0xffff;

// The Mac's virtual key code of the key in each place of a PC keyboard, by X's key code (evdev's scan code +
// 8). The places of the modifiers are here too, for their side.
const std::array<uint16_t, 256>& keysByPlace() {
  static const std::array<uint16_t, 256> places = [] {
    std::array<uint16_t, 256> table;
    table.fill(kNone);
    const auto row = [&table](uint32_t first, std::initializer_list<uint16_t> codes) {
      for (const uint16_t code : codes) table[first++] = code;
    };
    row(9,
        {keycode::escape, 18, 19, 20, 21, 23, 22, 26, 28, 25, 29, 27, 24, keycode::deleteKey, keycode::tab});
    row(24, {12, 13, 14, 15, 17, 16, 32, 34, 31, 35, 33, 30, keycode::returnKey, keycode::control});
    row(38, {0, 1, 2, 3, 5, 4, 38, 40, 37, 41, 39, keycode::function, keycode::shift, 42});
    row(52, {6, 7, 8, 9, 11, 45, 46, 43, 47, 44, keycode::rightShift, 67, keycode::option, keycode::space,
             keycode::capsLock});
    row(67, {122, 120, 99, 118, 96, 97, 98, 100, 101, 109});        // F1-F10
    row(79, {89, 91, 92, 78, 86, 87, 88, 69, 83, 84, 85, 82, 65});  // the keypad's 7 to .
    row(94, {10, 103, 111});                                        // the ISO key left of Z, F11, F12
    table[97] = 94;                             // the JIS keyboard's Ro key (\ and _ left of right Shift)
    table[132] = 93;                            // the JIS keyboard's Yen key (¥ and | left of Backspace)
    row(104, {76, keycode::rightControl, 75});  // keypad Enter, Control, keypad /
    table[108] = keycode::rightOption;
    // Home, Up, Page Up, Left, Right, End, Down, Page Down, Insert (the Mac's Help), Delete.
    row(110, {115, keycode::upArrow, 116, keycode::leftArrow, keycode::rightArrow, 119, keycode::downArrow,
              121, 114, keycode::forwardDelete});
    table[125] = 81;  // keypad =
    row(133, {keycode::command, keycode::rightCommand});
    return table;
  }();
  return places;
}

// The places of the right-hand modifiers: Shift, Control, Alt (AltGr on many layouts) and Super.
bool rightHand(uint32_t xKeyCode) {
  return xKeyCode == 62 || xKeyCode == 105 || xKeyCode == 108 || xKeyCode == 134;
}

// What the layout makes a modifier key: the Mac's modifier on the key's side; none for a level key (AltGr,
// Mode_switch), which is the layout's own; `std::nullopt` inside for a key that is no modifier.
std::optional<std::optional<uint16_t>> modifierOf(int qtKey, uint32_t xKeyCode) {
  const bool right = rightHand(xKeyCode);
  switch (qtKey) {
    case Qt::Key_Shift:
      return right ? keycode::rightShift : keycode::shift;
    case Qt::Key_Control:
      return right ? keycode::rightControl : keycode::control;
    case Qt::Key_Alt:
      return right ? keycode::rightOption : keycode::option;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
      return right ? keycode::rightCommand : keycode::command;
    case Qt::Key_Super_R:
      return keycode::rightCommand;
    case Qt::Key_CapsLock:
      return keycode::capsLock;
    case Qt::Key_AltGr:
    case Qt::Key_Mode_switch:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
      return std::optional<uint16_t>();
    default:
      return std::nullopt;
  }
}

// The Mac's key for a key known only by what it prints, as on the US layout: letters, the number row and its
// shifted symbols, punctuation (` and ~ are Fn), editing and arrow keys, F1-F12.
std::optional<uint16_t> keyByWhatItPrints(int qtKey) {
  static const std::map<int, uint16_t> codes = [] {
    std::map<int, uint16_t> table;
    const uint16_t letters[] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
    for (int i = 0; i < 26; ++i) table[Qt::Key_A + i] = letters[i];
    const uint16_t digits[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    for (int i = 0; i < 10; ++i) table[Qt::Key_0 + i] = digits[i];
    const std::pair<int, uint16_t> others[] = {{Qt::Key_ParenRight, 29},
                                               {Qt::Key_Exclam, 18},
                                               {Qt::Key_At, 19},
                                               {Qt::Key_NumberSign, 20},
                                               {Qt::Key_Dollar, 21},
                                               {Qt::Key_Percent, 23},
                                               {Qt::Key_AsciiCircum, 22},
                                               {Qt::Key_Ampersand, 26},
                                               {Qt::Key_Asterisk, 28},
                                               {Qt::Key_ParenLeft, 25},
                                               {Qt::Key_Minus, 27},
                                               {Qt::Key_Underscore, 27},
                                               {Qt::Key_Equal, 24},
                                               {Qt::Key_Plus, 24},
                                               {Qt::Key_BracketLeft, 33},
                                               {Qt::Key_BraceLeft, 33},
                                               {Qt::Key_BracketRight, 30},
                                               {Qt::Key_BraceRight, 30},
                                               {Qt::Key_Semicolon, 41},
                                               {Qt::Key_Colon, 41},
                                               {Qt::Key_Apostrophe, 39},
                                               {Qt::Key_QuoteDbl, 39},
                                               {Qt::Key_Backslash, 42},
                                               {Qt::Key_Bar, 42},
                                               {Qt::Key_Comma, 43},
                                               {Qt::Key_Less, 43},
                                               {Qt::Key_Period, 47},
                                               {Qt::Key_Greater, 47},
                                               {Qt::Key_Slash, 44},
                                               {Qt::Key_Question, 44},
                                               {Qt::Key_QuoteLeft, keycode::function},
                                               {Qt::Key_AsciiTilde, keycode::function},
                                               {Qt::Key_Return, keycode::returnKey},
                                               {Qt::Key_Enter, keycode::returnKey},
                                               {Qt::Key_Tab, keycode::tab},
                                               {Qt::Key_Backtab, keycode::tab},
                                               {Qt::Key_Space, keycode::space},
                                               {Qt::Key_Backspace, keycode::deleteKey},
                                               {Qt::Key_Escape, keycode::escape},
                                               {Qt::Key_Delete, keycode::forwardDelete},
                                               {Qt::Key_Home, 115},
                                               {Qt::Key_End, 119},
                                               {Qt::Key_PageUp, 116},
                                               {Qt::Key_PageDown, 121},
                                               {Qt::Key_Left, keycode::leftArrow},
                                               {Qt::Key_Right, keycode::rightArrow},
                                               {Qt::Key_Down, keycode::downArrow},
                                               {Qt::Key_Up, keycode::upArrow},
                                               {Qt::Key_F1, 122},
                                               {Qt::Key_F2, 120},
                                               {Qt::Key_F3, 99},
                                               {Qt::Key_F4, 118},
                                               {Qt::Key_F5, 96},
                                               {Qt::Key_F6, 97},
                                               {Qt::Key_F7, 98},
                                               {Qt::Key_F8, 100},
                                               {Qt::Key_F9, 101},
                                               {Qt::Key_F10, 109},
                                               {Qt::Key_F11, 103},
                                               {Qt::Key_F12, 111}};
    for (auto [key, code] : others) table[key] = code;
    return table;
  }();
  const auto found = codes.find(qtKey);
  if (found == codes.end()) return std::nullopt;
  return found->second;
}

bool isModifierCode(uint16_t code) {
  return code >= keycode::rightCommand && code <= keycode::function;
}

// Whether the Mac key types text: letters, digits, punctuation, Space, the ISO key and the keypad's digits and
// operators (not Return, Tab, Fn, the keypad's Enter and Clear).
bool typesText(uint16_t code) {
  if (code <= 50) return code != keycode::returnKey && code != keycode::tab;
  if (code == 93 || code == 94) return true;  // JIS Yen and Ro
  return code >= 65 && code <= 92 && code != 71 && code != 76 && code != 72 && code != 73 && code != 74 &&
         code != 77 && code != 79 && code != 80 && code != 90;
}

bool deadKey(int qtKey) {
  return qtKey >= Qt::Key_Dead_Grave && qtKey <= Qt::Key_Dead_Longsolidusoverlay;
}

// A dead key's accent: its combining mark and the accent on its own (what it types before a key it does not
// compose with, or with Space).
struct Accent {
  char16_t combining;
  char16_t spacing;
};
std::optional<Accent> accentOf(int qtKey) {
  static const std::map<int, Accent> accents = {
      {Qt::Key_Dead_Grave, {0x300, u'`'}},      {Qt::Key_Dead_Acute, {0x301, 0xb4}},
      {Qt::Key_Dead_Circumflex, {0x302, u'^'}}, {Qt::Key_Dead_Tilde, {0x303, u'~'}},
      {Qt::Key_Dead_Macron, {0x304, 0xaf}},     {Qt::Key_Dead_Breve, {0x306, 0x2d8}},
      {Qt::Key_Dead_Abovedot, {0x307, 0x2d9}},  {Qt::Key_Dead_Diaeresis, {0x308, 0xa8}},
      {Qt::Key_Dead_Abovering, {0x30a, 0x2da}}, {Qt::Key_Dead_Doubleacute, {0x30b, 0x2dd}},
      {Qt::Key_Dead_Caron, {0x30c, 0x2c7}},     {Qt::Key_Dead_Cedilla, {0x327, 0xb8}},
      {Qt::Key_Dead_Ogonek, {0x328, 0x2db}}};
  const auto found = accents.find(qtKey);
  if (found == accents.end()) return std::nullopt;
  return found->second;
}

// The dead key typed last, waiting for the key it composes with (the Mac composes a dead key with the next
// key itself: X gives a window with no input method the dead key and the plain key apart). Main thread only.
std::optional<Accent> pendingAccent;

// `text` typed after a dead key with `accent`: the two composed (^ then e: ê), the accent alone with Space,
// and the accent then the text where they do not compose (^ then q: ^q).
QString composed(const Accent& accent, const QString& text) {
  if (text == QStringLiteral(" ")) return QString(QChar(accent.spacing));
  const QString together = (text + QChar(accent.combining)).normalized(QString::NormalizationForm_C);
  if (together.size() == text.size()) return together;
  return QChar(accent.spacing) + text;
}

}  // namespace

std::optional<uint16_t> macKeyOf(const QKeyEvent& event) {
  const uint32_t xKeyCode = event.nativeScanCode();
  if (const auto modifier = modifierOf(event.key(), xKeyCode)) return *modifier;
  if (xKeyCode == 0 || xKeyCode >= keysByPlace().size()) return keyByWhatItPrints(event.key());
  const uint16_t code = keysByPlace()[xKeyCode];
  if (code == kNone) return std::nullopt;
  // A modifier's place the layout made another key (Caps Lock an Escape): that key.
  if (isModifierCode(code) && code != keycode::function) return keyByWhatItPrints(event.key());
  return code;
}

std::optional<std::string> macCharactersOf(const QKeyEvent& event, uint16_t code) {
  if (!typesText(code)) {
    // A key that types nothing (Return, an arrow) ends a dead key's wait; a modifier (Shift for a capital) not.
    if (!isModifierCode(code)) pendingAccent.reset();
    return std::nullopt;
  }
  QString text = event.text();
  if (const std::optional<Accent> accent =
          text.isEmpty() && deadKey(event.key()) ? accentOf(event.key()) : std::nullopt) {
    // A dead key typed while another waits: the one waiting types its accent.
    const std::optional<Accent> waiting = std::exchange(pendingAccent, accent);
    if (waiting) return QString(QChar(waiting->spacing)).toStdString();
    return std::string();
  }
  if (pendingAccent && !event.isAutoRepeat()) text = composed(*std::exchange(pendingAccent, {}), text);
  if (!text.isEmpty()) {
    // A key's text is mostly one ASCII character: no conversion's buffer for it.
    if (text.size() == 1 && text.front().unicode() < 0x80)
      return std::string(1, static_cast<char>(text.front().unicode()));
    return text.toStdString();
  }
  // A dead key types nothing itself; a key the window system gave no text has the Mac's own.
  if (deadKey(event.key())) return std::string();
  return std::nullopt;
}

}  // namespace tavik::shell
