#include "shell/display_buttons.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/log.h"
#include "shell/qt_platform.h"

namespace tavik::shell {

std::optional<DisplayButton> decodeDisplayButton(const void* event, uint8_t inputOpcode) {
  const auto* generic = static_cast<const xcb_ge_generic_event_t*>(event);
  if ((generic->response_type & 0x7f) != XCB_GE_GENERIC || generic->extension != inputOpcode)
    return std::nullopt;
  if (generic->event_type != XCB_INPUT_RAW_BUTTON_PRESS &&
      generic->event_type != XCB_INPUT_RAW_BUTTON_RELEASE)
    return std::nullopt;
  const auto* raw = static_cast<const xcb_input_raw_button_press_event_t*>(event);
  if (raw->detail == 0) return std::nullopt;  // no button (a device's own raw events say 0)
  return DisplayButton{raw->detail, raw->event_type == XCB_INPUT_RAW_BUTTON_PRESS, raw->time};
}

std::optional<DisplayKey> decodeDisplayKey(const void* event, uint8_t inputOpcode) {
  const auto* generic = static_cast<const xcb_ge_generic_event_t*>(event);
  if ((generic->response_type & 0x7f) != XCB_GE_GENERIC || generic->extension != inputOpcode)
    return std::nullopt;
  if (generic->event_type != XCB_INPUT_RAW_KEY_PRESS && generic->event_type != XCB_INPUT_RAW_KEY_RELEASE)
    return std::nullopt;
  const auto* raw = static_cast<const xcb_input_raw_key_press_event_t*>(event);
  if (raw->detail == 0) return std::nullopt;
  return DisplayKey{raw->detail, raw->event_type == XCB_INPUT_RAW_KEY_PRESS, raw->time};
}

std::optional<std::pair<DisplayButton, uint32_t>> decodeWindowButton(const void* event, uint8_t inputOpcode) {
  const auto* generic = static_cast<const xcb_ge_generic_event_t*>(event);
  const uint8_t type = generic->response_type & 0x7f;
  if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE) {
    const auto* core = static_cast<const xcb_button_press_event_t*>(event);
    return std::pair{DisplayButton{core->detail, type == XCB_BUTTON_PRESS, core->time}, core->event};
  }
  if (type != XCB_GE_GENERIC || generic->extension != inputOpcode) return std::nullopt;
  if (generic->event_type != XCB_INPUT_BUTTON_PRESS && generic->event_type != XCB_INPUT_BUTTON_RELEASE)
    return std::nullopt;
  const auto* device = static_cast<const xcb_input_button_press_event_t*>(event);
  // Qt selects a slave device's events as well as its master's: one press comes twice, the slave's copy
  // from itself, the master's from the slave. One copy for one press.
  if (device->deviceid == device->sourceid) return std::nullopt;
  return std::pair{DisplayButton{device->detail, device->event_type == XCB_INPUT_BUTTON_PRESS, device->time},
                   device->event};
}

bool RecentPointerEvents::seen(uint32_t stampMilliseconds, uint32_t until, uint32_t eventType) const {
  return std::any_of(std::begin(kept_), std::end(kept_), [&](const Seen& seen) {
    return seen.type == eventType && same(seen.stamp, seen.until, stampMilliseconds, until);
  });
}

bool RecentPointerEvents::first(uint32_t stampMilliseconds, uint32_t until, uint32_t eventType) {
  if (seen(stampMilliseconds, until, eventType)) return false;
  if (stampMilliseconds != 0) {
    kept_[next_] = Seen{stampMilliseconds, until, eventType};
    next_ = (next_ + 1) % kKept;
  }
  return true;
}

void RecentPointerEvents::close(uint32_t eventType, uint32_t until) {
  for (size_t i = 0; i < kKept; ++i) {
    Seen& seen = kept_[(next_ + kKept - 1 - i) % kKept];
    if (seen.type == eventType && seen.until == kOpen) {
      seen.until = std::max(until, seen.stamp);
      return;
    }
  }
}

namespace {

// Qt's notices of the marks, in Qt's order (on the main thread, as Qt handles its connection's events).
class MarkWatch final : public QAbstractNativeEventFilter {
 public:
  MarkWatch(xcb_atom_t atom, xcb_window_t window, uint8_t inputOpcode, std::function<void()> back,
            std::function<void(const DisplayButton&, uint32_t)> heard)
      : atom_(atom),
        window_(window),
        inputOpcode_(inputOpcode),
        back_(std::move(back)),
        heard_(std::move(heard)) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }
  ~MarkWatch() override {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeNativeEventFilter(this);
  }
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    // As much as an XI2 button event's fixed part (its source device lies past a core event's bytes); a shorter
    // event leaves the rest zero.
    union {
      xcb_generic_event_t core;
      xcb_input_button_press_event_t device;
    } event{};
    if (qtXEventCopy(eventType, message, &event, sizeof event) == 0) return false;
    if (std::optional<std::pair<DisplayButton, uint32_t>> button = decodeWindowButton(&event, inputOpcode_))
      heard_(button->first, button->second);
    if (xEventKind(event.core) != XCB_PROPERTY_NOTIFY) return false;
    const auto& notify = xEventAs<xcb_property_notify_event_t>(event.core);
    if (notify.atom != atom_ || notify.window != window_) return false;
    back_();
    return true;
  }

 private:
  xcb_atom_t atom_;
  xcb_window_t window_;
  uint8_t inputOpcode_;
  std::function<void()> back_;
  std::function<void(const DisplayButton&, uint32_t)> heard_;
};

}  // namespace

struct DisplayButtons::State {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  uint8_t inputOpcode = 0;
  std::function<void(const DisplayButton&)> onButton;
  std::function<bool(const DisplayKey&)> onKey;
  // The window the marks are made on: Qt's connection's own, unmapped, made once and kept while the watch is.
  // A window of the app's would lose a mark made as it is made again (its flags changed) or while it has none,
  // and every later mark would be counted for the one before it.
  xcb_connection_t* qtConnection = nullptr;
  xcb_window_t markWindow = 0;
  std::function<void(uint64_t)> onCaughtUp;
  xcb_atom_t mark = XCB_ATOM_NONE;
  uint64_t marksSent = 0;
  uint64_t marksBack = 0;
  std::unique_ptr<MarkWatch> markWatch;
  // X's pointer mapping (a left-handed mouse swaps 1 and 3): raw events say the button pressed, windows
  // hear the one it is mapped to, and so does the Mac's own event tap.
  std::vector<uint8_t> mapping;
  void readMapping() {
    xcb_get_pointer_mapping_reply_t* reply =
        xcb_get_pointer_mapping_reply(connection, xcb_get_pointer_mapping(connection), nullptr);
    mapping.clear();
    if (reply != nullptr) {
      const uint8_t* map = xcb_get_pointer_mapping_map(reply);
      mapping.assign(map, map + xcb_get_pointer_mapping_map_length(reply));
    }
    std::free(reply);
  }
  // The button windows hear for the raw `button`; 0 for a button mapped to none.
  uint32_t mapped(uint32_t button) const { return button <= mapping.size() ? mapping[button - 1] : button; }
  // X's modifier mapping: the modifier bits each key code sets.
  uint8_t modifiers[256] = {};
  void readModifiers() {
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    std::fill(std::begin(modifiers), std::end(modifiers), uint8_t{0});
    if (reply != nullptr) {
      // Eight rows (Shift, Lock, Control, Mod1 … Mod5) of `keycodes_per_modifier` key codes, 0 for none.
      const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
      const int count = xcb_get_modifier_mapping_keycodes_length(reply);
      for (int i = 0; i < count && reply->keycodes_per_modifier > 0; ++i)
        if (codes[i] != 0) modifiers[codes[i]] |= uint8_t(1u << (i / reply->keycodes_per_modifier));
    }
    std::free(reply);
  }
  std::unique_ptr<QSocketNotifier> notifier;
  bool reading = false;
};

namespace {

// Said once per run: a desktop window shown again does not repeat it.
void sayUnwatched(const char* why) {
  static bool said = false;
  if (said) return;
  said = true;
  debugLog(
      std::string(
          "the desktop window hears only the clicks on its own windows, and the keys let go in the app's: ") +
      why);
}

}  // namespace

std::unique_ptr<DisplayButtons> DisplayButtons::watch(
    std::function<void(const DisplayButton&)> onButton, std::function<bool(const DisplayKey&)> onKey,
    std::function<void(uint64_t)> onCaughtUp, std::function<void(const DisplayButton&, uint32_t)> onHeard) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
  auto state = std::make_unique<State>();
  state->onButton = std::move(onButton);
  state->onKey = std::move(onKey);
  state->onCaughtUp = std::move(onCaughtUp);
  // A connection of its own, as for the server's clock (shell/qt_platform.h): Qt's event thread reads Qt's.
  int screenNumber = 0;
  state->connection = xcb_connect(nullptr, &screenNumber);
  auto fail = [&state](const char* why) -> std::unique_ptr<DisplayButtons> {
    sayUnwatched(why);
    xcb_disconnect(state->connection);
    return nullptr;
  };
  if (xcb_connection_has_error(state->connection) != 0) return fail("the X server cannot be reached");
  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(state->connection));
  for (int i = 0; i < screenNumber && screen.rem > 0; ++i) xcb_screen_next(&screen);
  if (screen.rem == 0) return fail("the X server has no such screen");
  state->root = screen.data->root;
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(state->connection, &xcb_input_id);
  if (extension == nullptr || extension->present == 0) return fail("the X server has no XInput extension");
  state->inputOpcode = extension->major_opcode;
  // 2.1 and later send raw events whatever grab is active (a window manager's binding, a program's menu).
  xcb_input_xi_query_version_reply_t* version = xcb_input_xi_query_version_reply(
      state->connection, xcb_input_xi_query_version(state->connection, 2, 2), nullptr);
  const bool recent = version != nullptr && (version->major_version > 2 ||
                                             (version->major_version == 2 && version->minor_version >= 1));
  std::free(version);
  if (!recent) return fail("the X server's XInput is older than 2.1");
  // The master pointer's (every device's clicks reach it once; its devices' own would repeat them).
  struct {
    xcb_input_event_mask_t head;
    uint32_t mask;
  } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
           XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE |
               XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
  xcb_generic_error_t* error = xcb_request_check(
      state->connection, xcb_input_xi_select_events_checked(state->connection, state->root, 1, &select.head));
  std::free(error);
  if (error != nullptr) return fail("the X server refused its raw button events");
  static constexpr char kMark[] = "_TAVIK_DISPLAY_BUTTONS_READ";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      state->connection, xcb_intern_atom(state->connection, 0, sizeof kMark - 1, kMark), nullptr);
  if (atom != nullptr) state->mark = atom->atom;
  std::free(atom);
  if (state->mark == XCB_ATOM_NONE) return fail("the X server named no atom for its marks");
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  state->qtConnection = x11 != nullptr ? x11->connection() : nullptr;
  if (state->qtConnection == nullptr) return fail("Qt's connection to the X server cannot be reached");
  state->markWindow = xcb_generate_id(state->qtConnection);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  // Made before any mark can be: the server has made it once this answers.
  error = xcb_request_check(
      state->qtConnection,
      xcb_create_window_checked(state->qtConnection, XCB_COPY_FROM_PARENT, state->markWindow, state->root, -1,
                                -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                XCB_CW_EVENT_MASK, &events));
  std::free(error);
  if (error != nullptr) return fail("the X server made no window for its marks");
  state->readMapping();
  state->readModifiers();
  std::unique_ptr<DisplayButtons> buttons(new DisplayButtons(std::move(state)));
  State* raw = buttons->state_.get();
  raw->notifier =
      std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(raw->connection), QSocketNotifier::Read);
  DisplayButtons* self = buttons.get();
  raw->markWatch = std::make_unique<MarkWatch>(
      raw->mark, raw->markWindow, raw->inputOpcode,
      [raw] {
        if (raw->marksBack < raw->marksSent) raw->onCaughtUp(++raw->marksBack);
      },
      std::move(onHeard));
  QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, [self] { self->read(); });
  return buttons;
}

DisplayButtons::DisplayButtons(std::unique_ptr<State> state) : state_(std::move(state)) {}

DisplayButtons::~DisplayButtons() {
  state_->markWatch.reset();
  state_->notifier.reset();
  xcb_disconnect(state_->connection);
  // Qt's connection ends with the application, and the window with it.
  if (QCoreApplication::instance() != nullptr) {
    xcb_destroy_window(state_->qtConnection, state_->markWindow);
    xcb_flush(state_->qtConnection);
  }
}

void DisplayButtons::read() {
  State& state = *state_;
  if (state.reading) return;  // a button handed over reads on from here
  state.reading = true;
  bool any = false;
  while (xcb_generic_event_t* event = xcb_poll_for_event(state.connection)) {
    std::optional<DisplayButton> button = decodeDisplayButton(event, state.inputOpcode);
    const std::optional<DisplayKey> key = decodeDisplayKey(event, state.inputOpcode);
    // Sent to every client, unselected: a button's or a modifier's meaning changed (its raw events before it
    // came first).
    const bool mapping = (event->response_type & 0x7f) == XCB_MAPPING_NOTIFY;
    const uint8_t request = mapping ? reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request : 0;
    std::free(event);
    if (mapping && request == XCB_MAPPING_POINTER) state.readMapping();
    if (mapping && request != XCB_MAPPING_POINTER) state.readModifiers();
    if (button) button->button = state.mapped(button->button);
    if (button && button->button != 0) {
      any = true;
      state.onButton(*button);
    }
    if (key && state.onKey(*key)) any = true;
  }
  state.reading = false;
  if (any) mark();
  // The server gone: its socket stays readable for good, and Qt's own connection says why the app ends.
  if (xcb_connection_has_error(state.connection) != 0 && state.notifier) state.notifier->setEnabled(false);
}

void DisplayButtons::mark() {
  State& state = *state_;
  // An empty append changes nothing but is noticed (as the server's clock is read, shell/qt_platform.h).
  xcb_change_property(state.connection, XCB_PROP_MODE_APPEND, state.markWindow, state.mark, XCB_ATOM_STRING,
                      8, 0, nullptr);
  xcb_flush(state.connection);
  ++state.marksSent;
}

uint64_t DisplayButtons::marksSent() const {
  return state_->marksSent;
}

uint8_t DisplayButtons::modifiersOf(uint32_t keycode) const {
  return keycode < std::size(state_->modifiers) ? state_->modifiers[keycode] : 0;
}

}  // namespace tavik::shell
