// What else happens on the X server of a test while build/tavik runs there: another program's window, its hot
// key, its grab of the keyboard for a moment, and a loaded machine.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shell/tavik_process.h"

namespace tavik::testing {

// Another program's plain window (made by the test on the server), which the window manager gives the
// keyboard when it is clicked. `takesDrops`: it says it takes drops (XdndAware), so a drag over it tells it so
// (`dragsEntered`).
class OtherWindow {
 public:
  OtherWindow(const std::string& display, int x, int y, bool takesDrops = false) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const uint32_t values[] = {screen->white_pixel};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, int16_t(x), int16_t(y), 300,
                      200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
    const std::string title = "other-program";
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(title.size()), title.data());
    if (takesDrops) {
      enter_ = atom("XdndEnter");
      const xcb_atom_t version = 5;
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom("XdndAware"), XCB_ATOM_ATOM, 32,
                          1, &version);
    }
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
  }
  ~OtherWindow() { xcb_disconnect(connection_); }
  // The drags that came over the window so far (their XdndEnter messages; a drag shown by no program sends none).
  size_t dragsEntered() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
          reinterpret_cast<xcb_client_message_event_t*>(event)->type == enter_)
        ++entered_;
      std::free(event);
    }
    return entered_;
  }
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;
  std::string id() const { return std::to_string(window_); }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
  }
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t enter_ = XCB_ATOM_NONE;
  size_t entered_ = 0;
};

// Another program's hot key (as a desktop's Ctrl+F2 to a workspace): `keysym` grabbed on the root window with
// any modifiers, so its press and release go to that program, which takes the keyboard meanwhile.
class HotKey {
 public:
  HotKey(const std::string& display, xcb_keysym_t keysym) {
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_) != 0) return;
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int keys = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, uint8_t(keys)), nullptr);
    if (mapping == nullptr) return;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping);
    xcb_keycode_t code = 0;
    for (int i = 0; i < keys * mapping->keysyms_per_keycode && code == 0; ++i)
      if (symbols[i] == keysym) code = xcb_keycode_t(setup->min_keycode + i / mapping->keysyms_per_keycode);
    std::free(mapping);
    if (code == 0) return;
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    grabbed_ = xcb_request_check(connection_,
                                 xcb_grab_key_checked(connection_, 1, root, XCB_MOD_MASK_ANY, code,
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)) == nullptr;
  }
  ~HotKey() { xcb_disconnect(connection_); }
  HotKey(const HotKey&) = delete;
  HotKey& operator=(const HotKey&) = delete;
  bool grabbed() const { return grabbed_; }

 private:
  xcb_connection_t* connection_ = nullptr;
  bool grabbed_ = false;
};

// Another program grabbing the keyboard for `seconds` (as a menu or a screenshot tool does): every key goes to
// it meanwhile, and the window that had the keyboard loses it and gets it back.
inline bool grabKeyboardFor(const std::string& display, double seconds) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  bool grabbed = false;
  if (xcb_connection_has_error(connection) == 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_grab_keyboard_reply_t* reply = xcb_grab_keyboard_reply(
        connection,
        xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr);
    grabbed = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
  }
  xcb_disconnect(connection);
  return grabbed;
}

// Whether another program can grab the pointer now (a toolkit's drag holds it grabbed until it ends).
inline bool pointerFree(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  bool grabbed = false;
  if (xcb_connection_has_error(connection) == 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_grab_pointer_reply_t* reply =
        xcb_grab_pointer_reply(connection,
                               xcb_grab_pointer(connection, 0, root, 0, XCB_GRAB_MODE_ASYNC,
                                                XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                               nullptr);
    grabbed = reply != nullptr && reply->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(reply);
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
  }
  xcb_disconnect(connection);
  return grabbed;
}

// Busy loops on every core for as long as it lives (a test's turns, at most the run limit): the app's main
// thread then handles a press late, as on a loaded machine.
class CpuLoad {
 public:
  // `perCore` busy loops on each core.
  explicit CpuLoad(unsigned perCore = 1) {
    const unsigned cores = perCore * std::max(1u, std::thread::hardware_concurrency());
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(kRunLimit);
    for (unsigned i = 0; i < cores; ++i)
      threads_.emplace_back([this, until] {
        while (!stop_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
        }
      });
  }
  ~CpuLoad() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

}  // namespace tavik::testing
