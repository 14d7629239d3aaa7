#include "shell/display_buttons.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/log.h"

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

bool RecentPointerEvents::seen(uint32_t stampMilliseconds, uint32_t eventType) const {
  if (stampMilliseconds == 0) return false;
  return std::any_of(std::begin(kept_), std::end(kept_), [&](const Seen& seen) {
    return same(seen.stamp, stampMilliseconds) && seen.type == eventType;
  });
}

bool RecentPointerEvents::first(uint32_t stampMilliseconds, uint32_t eventType) {
  if (seen(stampMilliseconds, eventType)) return false;
  if (stampMilliseconds != 0) {
    kept_[next_] = Seen{stampMilliseconds, eventType};
    next_ = (next_ + 1) % kKept;
  }
  return true;
}

struct DisplayButtons::State {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = 0;
  uint8_t inputOpcode = 0;
  std::function<void(const DisplayButton&)> onButton;
  std::unique_ptr<QSocketNotifier> notifier;
  bool reading = false;
};

namespace {

// Said once per run: a desktop window shown again does not repeat it.
void sayUnwatched(const char* why) {
  static bool said = false;
  if (said) return;
  said = true;
  debugLog(std::string("the desktop window hears only the clicks on its own windows: ") + why);
}

}  // namespace

std::unique_ptr<DisplayButtons> DisplayButtons::watch(std::function<void(const DisplayButton&)> onButton) {
  if (QGuiApplication::platformName() != QStringLiteral("xcb")) return nullptr;
  auto state = std::make_unique<State>();
  state->onButton = std::move(onButton);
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
           XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
  xcb_generic_error_t* error = xcb_request_check(
      state->connection, xcb_input_xi_select_events_checked(state->connection, state->root, 1, &select.head));
  std::free(error);
  if (error != nullptr) return fail("the X server refused its raw button events");
  std::unique_ptr<DisplayButtons> buttons(new DisplayButtons(std::move(state)));
  State* raw = buttons->state_.get();
  raw->notifier =
      std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(raw->connection), QSocketNotifier::Read);
  DisplayButtons* self = buttons.get();
  QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, [self] { self->read(); });
  return buttons;
}

DisplayButtons::DisplayButtons(std::unique_ptr<State> state) : state_(std::move(state)) {}

DisplayButtons::~DisplayButtons() {
  state_->notifier.reset();
  xcb_disconnect(state_->connection);
}

void DisplayButtons::read() {
  State& state = *state_;
  if (state.reading) return;  // a button handed over reads on from here
  state.reading = true;
  while (xcb_generic_event_t* event = xcb_poll_for_event(state.connection)) {
    const std::optional<DisplayButton> button = decodeDisplayButton(event, state.inputOpcode);
    std::free(event);
    if (button) state.onButton(*button);
  }
  state.reading = false;
  // The server gone: its socket stays readable for good, and Qt's own connection says why the app ends.
  if (xcb_connection_has_error(state.connection) != 0 && state.notifier) state.notifier->setEnabled(false);
}

}  // namespace tavik::shell
