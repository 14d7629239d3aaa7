// A key reaches the Mac as the key the person pressed, on every layout: on the assembled app with the desktop's
// window up, text typed on a US, German, French, Spanish and Swiss keyboard (the keys X's layouts put each
// character on, with Shift and AltGr as those layouts need them, X's key codes and the text X gives) reaches
// the Mac's front document as typed, each key as the Mac key in its place, with the modifiers held and never
// Option for AltGr; nothing typed starts a turn (AltGr+Q for "@" was right Option + 2, a style). Typed into
// the dashboard's field it lands there. Caps Lock is the Mac's: its flag and the capitals. The key left of 1 is
// Fn whatever it prints, and Shift pressed before it is Fn with Shift, as the other way round.
// Before any Qt header (the cloud client's emit).
#include "shell/desktop_keys_world.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWindow>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "dashboard/dashboard_window_controller.h"
#include "shell/ui/desktop_window.h"

namespace tavik::shell {
namespace {

// The Mac's virtual key code of the key in each place used here, by X's key code (Apple's kVK_ANSI_* values).
const std::map<uint32_t, uint16_t> kMacKeyInPlace = {
    {10, 18}, {11, 19},  {12, 20}, {16, 26}, {17, 28}, {19, 29}, {20, 27}, {24, 12}, {25, 13},
    {26, 14}, {29, 16},  {32, 31}, {34, 33}, {38, 0},  {40, 2},  {43, 4},  {46, 37}, {47, 41},
    {48, 39}, {52, 6},   {56, 11}, {57, 45}, {58, 46}, {59, 43}, {60, 47}, {65, 49}, {94, 10},
    {97, 94}, {132, 93}, {21, 24}, {35, 30}, {33, 35}, {39, 1},  {44, 38}, {51, 42}};

enum Level : uint8_t { plain = 0, shift = 1, altGr = 2 };
// Where a layout puts a character: X's key code and the level keys it needs.
struct Place {
  uint32_t xKeyCode;
  uint8_t level = plain;
};
// The key left of 1 (X's key code 49) as the layout has it: its Qt key and text, plain and with Shift.
struct LeftOfOne {
  int key;
  const char* text;
  int shiftedKey;
  const char* shiftedText;
};
struct Layout {
  const char* name;
  std::map<std::string, Place> characters;
  LeftOfOne leftOfOne;
  std::vector<std::string> texts;  // what is typed on it
  friend void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }
};

// The letters and digits where a US keyboard has them.
std::map<std::string, Place> qwerty() {
  std::map<std::string, Place> keys;
  const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  const uint32_t firsts[] = {24, 38, 52};
  for (int row = 0; row < 3; ++row)
    for (uint32_t i = 0; rows[row][i] != 0; ++i) keys[std::string(1, rows[row][i])] = {firsts[row] + i};
  for (uint32_t digit = 1; digit <= 10; ++digit) keys[std::to_string(digit % 10)] = {9 + digit};
  keys[" "] = {65};
  keys["."] = {60};
  return keys;
}

// The layouts as X's keymaps (xkeyboard-config's us, de, fr, es, ch, it) place what is typed here.
std::vector<Layout> layouts() {
  const std::string email = "anna@web.de 123.";
  std::vector<Layout> all;
  Layout us{"us", qwerty(), {Qt::Key_QuoteLeft, "`", Qt::Key_AsciiTilde, "~"}, {email, "!#"}};
  us.characters["@"] = {11, shift};
  us.characters["!"] = {10, shift};
  us.characters["#"] = {12, shift};
  all.push_back(us);

  Layout de{"de", qwerty(), {Qt::Key_Dead_Circumflex, "", Qt::Key_degree, "°"}, {email, "€{[\\|", "zyßü"}};
  de.characters["z"] = {29};
  de.characters["y"] = {52};
  de.characters["ß"] = {20};
  de.characters["ü"] = {34};
  de.characters["@"] = {24, altGr};
  de.characters["€"] = {26, altGr};
  de.characters["{"] = {16, altGr};
  de.characters["["] = {17, altGr};
  de.characters["\\"] = {20, altGr};
  de.characters["|"] = {94, altGr};
  all.push_back(de);

  Layout fr{"fr", qwerty(), {Qt::Key_twosuperior, "²", Qt::Key_AsciiTilde, "~"}, {email, "€éà,#"}};
  fr.characters["a"] = {24};
  fr.characters["z"] = {25};
  fr.characters["q"] = {38};
  fr.characters["m"] = {47};
  fr.characters["w"] = {52};
  fr.characters[","] = {58};
  fr.characters["."] = {59, shift};
  for (uint32_t digit = 1; digit <= 10; ++digit)
    fr.characters[std::to_string(digit % 10)] = {9 + digit, shift};
  fr.characters["é"] = {11};
  fr.characters["à"] = {19};
  fr.characters["@"] = {19, altGr};
  fr.characters["#"] = {12, altGr};
  fr.characters["€"] = {26, altGr};
  all.push_back(fr);

  Layout es{"es", qwerty(), {Qt::Key_masculine, "º", Qt::Key_ordfeminine, "ª"}, {email, "€ñ"}};
  es.characters["@"] = {11, altGr};
  es.characters["€"] = {26, altGr};
  es.characters["ñ"] = {47};
  all.push_back(es);

  Layout ch{"ch", qwerty(), {Qt::Key_section, "§", Qt::Key_degree, "°"}, {email, "€zyü"}};
  ch.characters["z"] = {29};
  ch.characters["y"] = {52};
  ch.characters["ü"] = {34};
  ch.characters["@"] = {11, altGr};
  ch.characters["€"] = {26, altGr};
  all.push_back(ch);

  // Italian: @ and # on AltGr of ò and à, the key left of 1 prints \.
  Layout it{"it", qwerty(), {Qt::Key_Backslash, "\\", Qt::Key_Bar, "|"}, {email, "€èòàù#"}};
  it.characters["@"] = {47, altGr};
  it.characters["#"] = {48, altGr};
  it.characters["€"] = {26, altGr};
  it.characters["è"] = {34};
  it.characters["ò"] = {47};
  it.characters["à"] = {48};
  it.characters["ù"] = {51};
  all.push_back(it);

  // Dvorak: the key in Q's place prints ' and is the Mac's Q; the letters are where Dvorak puts them.
  Layout dvorak{"dvorak", {}, {Qt::Key_QuoteLeft, "`", Qt::Key_AsciiTilde, "~"}, {email, "'"}};
  const char* dvorakRows[] = {"',.pyfgcrl", "aoeuidhtns", ";qjkxbmwvz"};
  const uint32_t firsts[] = {24, 38, 52};
  for (int row = 0; row < 3; ++row)
    for (uint32_t i = 0; dvorakRows[row][i] != 0; ++i)
      dvorak.characters[std::string(1, dvorakRows[row][i])] = {firsts[row] + i};
  for (uint32_t digit = 1; digit <= 10; ++digit) dvorak.characters[std::to_string(digit % 10)] = {9 + digit};
  dvorak.characters[" "] = {65};
  dvorak.characters["@"] = {11, shift};
  all.push_back(dvorak);

  // A JIS keyboard: its Ro and Yen keys type text the Mac has keys for.
  Layout jp{"jp", qwerty(), {Qt::Key_Zenkaku_Hankaku, "", Qt::Key_Zenkaku_Hankaku, ""}, {email, "\\_¥|"}};
  jp.characters["@"] = {34};
  jp.characters["\\"] = {97};
  jp.characters["_"] = {97, shift};
  jp.characters["¥"] = {132};
  jp.characters["|"] = {132, shift};
  all.push_back(jp);
  return all;
}

// The UTF-8 characters of `text`, one by one.
std::vector<std::string> characters(const std::string& text) {
  std::vector<std::string> each;
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xc0) == 0x80)
      ++length;
    each.push_back(text.substr(at, length));
    at += length;
  }
  return each;
}

// X's modifier bits in its key events' state.
constexpr uint32_t kXShift = 0x01, kXLock = 0x02, kXMod5 = 0x80;

class LayoutKeysWorld : public DesktopKeysWorld {
 protected:
  // One key event at `to`'s window-system window as X sends it: its key code, X's modifier state before it and
  // the text the layout gives.
  void send(QWidget& to, QEvent::Type type, int key, uint32_t xKeyCode, const QString& text,
            bool repeat = false, double after = 0.03) {
    Qt::KeyboardModifiers modifiers;
    if ((state_ & kXShift) != 0) modifiers |= Qt::ShiftModifier;
    QKeyEvent event(type, key, modifiers, xKeyCode, 0, state_, text, repeat);
    event.setTimestamp(static_cast<unsigned long>(sim::elapsed() * 1000));
    QCoreApplication::sendEvent(to.window()->windowHandle(), &event);
    QApplication::processEvents();
    sim::runFor(after);
    QApplication::processEvents();
  }
  void modifier(QWidget& to, bool down, int key, uint32_t xKeyCode, uint32_t bit) {
    send(to, down ? QEvent::KeyPress : QEvent::KeyRelease, key, xKeyCode, QString());
    state_ = down ? state_ | bit : state_ & ~bit;
  }
  void tapCapsLock(QWidget& to) {
    const bool on = (state_ & kXLock) != 0;
    send(to, QEvent::KeyPress, Qt::Key_CapsLock, 66, QString());
    if (!on) state_ |= kXLock;
    send(to, QEvent::KeyRelease, Qt::Key_CapsLock, 66, QString());
    if (on) state_ &= ~kXLock;
  }

  // `text` typed on the layout, each character by the keys the layout puts it on; returns the keys in order.
  std::vector<Place> type(QWidget& to, const Layout& layout, const std::string& text) {
    std::vector<Place> keys;
    for (const std::string& character : characters(text)) {
      const auto found = layout.characters.find(character);
      if (found == layout.characters.end()) {
        ADD_FAILURE() << "no key for " << character << " on " << layout.name;
        continue;
      }
      const Place place = found->second;
      keys.push_back(place);
      if ((place.level & shift) != 0) modifier(to, true, Qt::Key_Shift, 50, kXShift);
      if ((place.level & altGr) != 0) modifier(to, true, Qt::Key_AltGr, 108, kXMod5);
      // X's text: Caps Lock gives a letter's capital.
      QString typed = QString::fromStdString(character);
      if ((state_ & kXLock) != 0 && (state_ & kXShift) == 0) typed = typed.toUpper();
      const int key = typed.toUpper().at(0).unicode();
      send(to, QEvent::KeyPress, key, place.xKeyCode, typed);
      send(to, QEvent::KeyRelease, key, place.xKeyCode, typed);
      if ((place.level & altGr) != 0) modifier(to, false, Qt::Key_AltGr, 108, kXMod5);
      if ((place.level & shift) != 0) modifier(to, false, Qt::Key_Shift, 50, kXShift);
    }
    sim::runFor(0.5);
    QApplication::processEvents();
    return keys;
  }

  // The key-downs that reached the front application since `from` deliveries.
  std::vector<platform::KeyboardEvent> keyDownsSince(size_t from) {
    std::vector<platform::KeyboardEvent> downs;
    const std::vector<sim::KeyDelivery> all = mac.keyboard().deliveries();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].event.type == platform::eventtype::keyDown &&
          (all[i].kind == sim::KeyDelivery::Kind::frontApp ||
           all[i].kind == sim::KeyDelivery::Kind::ownWindow))
        downs.push_back(all[i].event);
    return downs;
  }

  // Each key of `keys` reached the Mac as the key in its place, with the modifiers held for it (Shift's flag
  // for Shift; nothing for AltGr), and `text` is what they typed.
  void expectPressedAsTyped(size_t from, const std::vector<Place>& keys, const std::string& text,
                            uint64_t alsoHeld = 0) {
    const std::vector<platform::KeyboardEvent> downs = keyDownsSince(from);
    ASSERT_EQ(downs.size(), keys.size()) << "keys lost or added typing " << text;
    const std::vector<std::string> each = characters(text);
    for (size_t i = 0; i < keys.size(); ++i) {
      SCOPED_TRACE("typing " + each[i]);
      ASSERT_TRUE(kMacKeyInPlace.count(keys[i].xKeyCode)) << keys[i].xKeyCode;
      EXPECT_EQ(downs[i].keyCode, kMacKeyInPlace.at(keys[i].xKeyCode)) << "not the key in its place";
      EXPECT_EQ(downs[i].characters, each[i]);
      const uint64_t deviceIndependent = downs[i].flags & 0xffff0000;
      EXPECT_EQ(deviceIndependent, ((keys[i].level & shift) != 0 ? 0x20000u : 0u) | alsoHeld)
          << "the modifiers held (AltGr is no Option)";
    }
  }

  void untilIdle() {
    for (int i = 0; i < 100 && !state().isIdle(); ++i) {
      sim::runFor(0.5);
      QApplication::processEvents();
    }
  }
  // The dashboard's dictionary field, with the keyboard.
  QLineEdit& dictionaryField() {
    delegate().dashboard().showDashboard();
    delegate().dashboard().selectSection(TavikDashboardSection::dictionary);
    QApplication::processEvents();
    QLineEdit& field = *delegate().dashboard().dictionaryField;
    field.setFocus();
    return field;
  }
  // "anna@web.de" typed into `field` (up, with the keyboard) reaches the Mac as typed and lands there.
  void typeTheEmailInto(QLineEdit& field, const Layout& layout) {
    ASSERT_TRUE(field.isVisible() && field.hasFocus()) << "the field is not up";
    const std::string email = "anna@web.de";
    const size_t from = mac.keyboard().deliveries().size();
    const std::vector<Place> keys = type(delegate().dashboard().window(), layout, email);
    expectPressedAsTyped(from, keys, email);
    EXPECT_EQ(field.text().toStdString(), email);
  }
  // None of it reached the editor in front, no turn started, and no nudge to dictate came up: it was typed
  // into the app, not the editor.
  void expectNothingElse() {
    EXPECT_EQ(mac.keyboard().frontAppText(), "");
    sim::runFor(1);
    EXPECT_EQ(count("mic_preparing_hud_show_requested"), 0) << "typing started a turn" << recentEvents(40);
    EXPECT_EQ(count("typing_nudge_shown"), 0) << "typing into the app's own field counted for the editor";
  }
  int count(const char* event) { return static_cast<int>(diagnostics(event).size()); }
  std::string requestedMode() {
    return diagnostics("start_requested").back()["values"].value("requestedMode", "");
  }

  uint32_t state_ = 0;
};

class LayoutKeysTest : public LayoutKeysWorld, public ::testing::WithParamInterface<Layout> {};

// What is typed into the desktop's window reaches the Mac's front document as typed, each key as the Mac key in
// its place; nothing typed starts a turn.
TEST_P(LayoutKeysTest, TextTypedIntoTheDesktopWindowReachesTheMacAsTyped) {
  const Layout layout = GetParam();
  launch();
  std::string typed;
  for (const std::string& text : layout.texts) {
    const size_t from = mac.keyboard().deliveries().size();
    const std::vector<Place> keys = type(*desktop, layout, text);
    expectPressedAsTyped(from, keys, text);
    typed += text;
  }
  EXPECT_EQ(mac.keyboard().frontAppText(), typed);
  sim::runFor(1);
  EXPECT_EQ(count("mic_preparing_hud_show_requested"), 0) << "typing started a turn" << recentEvents(40);
  EXPECT_EQ(fieldValue("doc"), "abc" + typed);
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u) << "a key is left down";
}

// Typed into the dashboard's field, the e-mail lands there, and nothing reaches the editor or starts a turn.
TEST_P(LayoutKeysTest, AnEmailTypedIntoTheDashboardLandsThere) {
  launch();
  typeTheEmailInto(dictionaryField(), GetParam());
  expectNothingElse();
}

// The same into the sign-in's fields, signed out: the e-mail sign-in's e-mail and password, the sign-up's code.
TEST_P(LayoutKeysTest, AnEmailTypedIntoTheSignInsFieldsLandsThere) {
  launch(/*signedIn=*/false);
  TavikDashboardWindowController& board = delegate().dashboard();
  board.showDashboard();
  board.selectSection(TavikDashboardSection::account);
  const std::tuple<const char*, TavikAccountViewMode, QLineEdit * TavikDashboardWindowController::*>
      fields[] = {{"the sign-in's e-mail", TavikAccountViewMode::emailLogin,
                   &TavikDashboardWindowController::accountEmailField},
                  {"the sign-in's password", TavikAccountViewMode::emailLogin,
                   &TavikDashboardWindowController::accountPasswordField},
                  {"the sign-up's code", TavikAccountViewMode::emailSignup,
                   &TavikDashboardWindowController::accountCodeField}};
  for (const auto& [name, mode, member] : fields) {
    SCOPED_TRACE(name);
    board.setAccountViewMode(mode);
    QApplication::processEvents();
    QLineEdit& field = *(board.*member);
    field.setFocus();
    field.clear();
    typeTheEmailInto(field, GetParam());
  }
  expectNothingElse();
}

// Caps Lock turned on in the desktop's window is the Mac's: its flag on every key and the capitals; turned
// off, neither.
TEST_P(LayoutKeysTest, CapsLockIsTheMacs) {
  const Layout layout = GetParam();
  launch();
  tapCapsLock(*desktop);
  EXPECT_NE(mac.keyboard().heldFlags() & platform::kEventFlagMaskAlphaShift, 0u) << "Caps Lock is not on";
  size_t from = mac.keyboard().deliveries().size();
  std::vector<Place> keys = type(*desktop, layout, "hello");
  expectPressedAsTyped(from, keys, "HELLO", platform::kEventFlagMaskAlphaShift);
  tapCapsLock(*desktop);
  from = mac.keyboard().deliveries().size();
  keys = type(*desktop, layout, "hello");
  expectPressedAsTyped(from, keys, "hello");
  EXPECT_EQ(mac.keyboard().frontAppText(), "HELLOhello");
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u);
}

// The key left of 1 is Fn whatever it prints: tapped, it starts a dictation and stops it. Held with Shift it is
// Fn with Shift, Shift first or last, however long X repeats it; nothing of it is typed.
TEST_P(LayoutKeysTest, TheKeyLeftOfOneIsFnWhateverItPrints) {
  const Layout layout = GetParam();
  const LeftOfOne fn = layout.leftOfOne;
  launch();
  const auto tapFn = [&] {
    send(*desktop, QEvent::KeyPress, fn.key, 49, QString::fromUtf8(fn.text), false, 0.05);
    send(*desktop, QEvent::KeyRelease, fn.key, 49, QString::fromUtf8(fn.text), false, 0.05);
  };
  tapFn();
  sim::runFor(0.8);
  ASSERT_EQ(count("mic_preparing_hud_show_requested"), 1) << "the tap started nothing" << recentEvents(40);
  EXPECT_EQ(requestedMode(), "dictation");
  sim::runFor(1.0);
  tapFn();
  untilIdle();
  ASSERT_EQ(count("stop_requested"), 1) << recentEvents(40);

  // With Shift down X gives the key's shifted level (its repeats too).
  const QString text = QString::fromUtf8(fn.text), shifted = QString::fromUtf8(fn.shiftedText);
  // The key and Shift, either first, the key held `held` seconds (X repeating it every 0.1 s); what it started
  // (its mode, "" for nothing) is let go with an Escape.
  const auto fnWithShift = [&](bool shiftFirst, double held) {
    sim::runFor(2);
    const int started = count("mic_preparing_hud_show_requested");
    if (shiftFirst) modifier(*desktop, true, Qt::Key_Shift, 50, kXShift);
    send(*desktop, QEvent::KeyPress, shiftFirst ? fn.shiftedKey : fn.key, 49, shiftFirst ? shifted : text);
    if (!shiftFirst) modifier(*desktop, true, Qt::Key_Shift, 50, kXShift);
    // X's repeat of a key held: a release and a press stamped alike, marked by Qt.
    for (double at = 0.1; at < held; at += 0.1) {
      send(*desktop, QEvent::KeyRelease, fn.shiftedKey, 49, shifted, true, 0);
      send(*desktop, QEvent::KeyPress, fn.shiftedKey, 49, shifted, true, 0.1);
    }
    if (shiftFirst) modifier(*desktop, false, Qt::Key_Shift, 50, kXShift);
    send(*desktop, QEvent::KeyRelease, shiftFirst ? fn.key : fn.shiftedKey, 49, shiftFirst ? text : shifted);
    if (!shiftFirst) modifier(*desktop, false, Qt::Key_Shift, 50, kXShift);
    sim::runFor(1);
    if (count("mic_preparing_hud_show_requested") == started) return std::string();
    const std::string mode = requestedMode();
    send(*desktop, QEvent::KeyPress, Qt::Key_Escape, 9, QStringLiteral("\x1b"));
    send(*desktop, QEvent::KeyRelease, Qt::Key_Escape, 9, QStringLiteral("\x1b"));
    untilIdle();
    return mode;
  };
  EXPECT_EQ(fnWithShift(false, 0.1), "morse_cipher") << "the key, then Shift: " << recentEvents(40);
  EXPECT_EQ(fnWithShift(true, 0.1), "morse_cipher") << "Shift, then the key: " << recentEvents(40);
  EXPECT_EQ(fnWithShift(true, 1.0), fnWithShift(false, 1.0))
      << "held a second, Shift first is another gesture";
  EXPECT_EQ(mac.keyboard().frontAppText(), "") << "the key typed into the editor";
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u) << "a key is left down";
}

// A key as X's keymap of a layout has it: its key code, the level keys held, Qt's key and X's text.
struct Stroke {
  uint32_t xKeyCode;
  int key;
  const char* text;
  uint8_t level = plain;
};
struct DeadKeys {
  const char* name;
  std::vector<Stroke> strokes;
  std::string typed;  // what the Mac's front document gets
  friend void PrintTo(const DeadKeys& keys, std::ostream* out) { *out << keys.name; }
};

class DeadKeysTest : public LayoutKeysWorld, public ::testing::WithParamInterface<DeadKeys> {};

// A dead key types nothing itself and the key after it what the two compose, as on the Mac (X gives a window
// with no input method the two keys apart): "ê" of ^ then e reached the Mac as "e".
TEST_P(DeadKeysTest, ADeadKeyComposesWithTheKeyAfterIt) {
  launch();
  const size_t from = mac.keyboard().deliveries().size();
  for (const Stroke& stroke : GetParam().strokes) {
    if ((stroke.level & shift) != 0) modifier(*desktop, true, Qt::Key_Shift, 50, kXShift);
    if ((stroke.level & altGr) != 0) modifier(*desktop, true, Qt::Key_AltGr, 108, kXMod5);
    const QString text = QString::fromUtf8(stroke.text);
    send(*desktop, QEvent::KeyPress, stroke.key, stroke.xKeyCode, text);
    send(*desktop, QEvent::KeyRelease, stroke.key, stroke.xKeyCode, text);
    if ((stroke.level & altGr) != 0) modifier(*desktop, false, Qt::Key_AltGr, 108, kXMod5);
    if ((stroke.level & shift) != 0) modifier(*desktop, false, Qt::Key_Shift, 50, kXShift);
  }
  sim::runFor(0.5);
  QApplication::processEvents();
  EXPECT_EQ(mac.keyboard().frontAppText(), GetParam().typed);
  const std::vector<platform::KeyboardEvent> downs = keyDownsSince(from);
  ASSERT_FALSE(downs.empty());
  EXPECT_EQ(downs.front().keyCode, kMacKeyInPlace.at(GetParam().strokes.front().xKeyCode))
      << "the dead key is not the key in its place";
  EXPECT_EQ(mac.keyboard().heldFlags(), 0u);
}

class DeadKeysInTheDashboardTest : public LayoutKeysWorld {};

// Typed into the dashboard's field, a dead key and the key after it reach the Mac's taps and the field gets what
// the Mac composed: the field had "e" of ^ then e.
TEST_F(DeadKeysInTheDashboardTest, TheFieldGetsWhatTheMacComposed) {
  launch();
  QLineEdit& field = dictionaryField();
  QWidget& window = delegate().dashboard().window();
  const size_t from = mac.keyboard().deliveries().size();
  for (const auto& [xKeyCode, key, text] :
       {std::tuple<uint32_t, int, const char*>{34, Qt::Key_Dead_Circumflex, ""},
        {26, Qt::Key_E, "e"},
        {38, Qt::Key_Q, "q"}}) {
    send(window, QEvent::KeyPress, key, xKeyCode, QString::fromUtf8(text));
    send(window, QEvent::KeyRelease, key, xKeyCode, QString::fromUtf8(text));
  }
  sim::runFor(0.5);
  QApplication::processEvents();
  std::string heard;
  for (const platform::KeyboardEvent& down : keyDownsSince(from)) heard += down.characters;
  EXPECT_EQ(heard, "êq") << "the Mac's taps";
  EXPECT_EQ(field.text().toStdString(), "êq");
}

// As X's keymaps (fr, es, de, ch, se) have their dead keys.
const Stroke kFrCircumflex{34, Qt::Key_Dead_Circumflex, ""};
INSTANTIATE_TEST_SUITE_P(
    Layouts, DeadKeysTest,
    ::testing::Values(
        DeadKeys{"fr_circumflex_e", {kFrCircumflex, {26, Qt::Key_E, "e"}}, "ê"},
        DeadKeys{"fr_circumflex_shifted_e", {kFrCircumflex, {26, Qt::Key_E, "E", shift}}, "Ê"},
        DeadKeys{"fr_diaeresis_i", {{34, Qt::Key_Dead_Diaeresis, "", shift}, {31, Qt::Key_I, "i"}}, "ï"},
        DeadKeys{"fr_circumflex_space", {kFrCircumflex, {65, Qt::Key_Space, " "}}, "^"},
        DeadKeys{"fr_circumflex_q", {kFrCircumflex, {38, Qt::Key_Q, "q"}}, "^q"},
        DeadKeys{"fr_circumflex_return_e",
                 {kFrCircumflex, {36, Qt::Key_Return, "\r"}, {26, Qt::Key_E, "e"}},
                 "\re"},
        DeadKeys{"es_acute_a", {{48, Qt::Key_Dead_Acute, ""}, {38, Qt::Key_A, "a"}}, "á"},
        DeadKeys{"de_grave_a", {{21, Qt::Key_Dead_Grave, "", shift}, {38, Qt::Key_A, "a"}}, "à"},
        DeadKeys{"ch_circumflex_a", {{21, Qt::Key_Dead_Circumflex, ""}, {38, Qt::Key_A, "a"}}, "â"},
        DeadKeys{"se_tilde_n", {{35, Qt::Key_Dead_Tilde, "", altGr}, {57, Qt::Key_N, "n"}}, "ñ"}),
    [](const ::testing::TestParamInfo<DeadKeys>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Layouts, LayoutKeysTest, ::testing::ValuesIn(layouts()),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tavik::shell
