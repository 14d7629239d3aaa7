// What else happens on the X server of a test while build/tavik runs there: another program's window, its hot
// key, its grab of the keyboard for a moment, and a loaded machine.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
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
// keyboard when it is clicked. `takesDrops`: it takes drops of text as a real drop target does (XdndAware,
// version 5): it answers each XdndPosition with an XdndStatus that accepts a copy and an XdndDrop with an
// XdndFinished, and counts the drags that came over it (`dragsEntered`) and the drops it took (`dropsTaken`).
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
      for (const char* name : {"XdndEnter", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished",
                               "XdndActionCopy", "XdndAware"})
        atoms_.push_back(atom(name));
      const xcb_atom_t version = 5;
      xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atoms_[kAware], XCB_ATOM_ATOM, 32, 1,
                          &version);
    }
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
    if (takesDrops) answering_ = std::thread([this] { answerDrags(); });
  }
  ~OtherWindow() {
    stop_ = true;
    if (answering_.joinable()) answering_.join();
    xcb_disconnect(connection_);
  }
  // The drags that came over the window so far (their XdndEnter messages; a drag shown by no program sends none).
  size_t dragsEntered() const { return entered_; }
  // The drops the window took (their XdndDrop messages).
  size_t dropsTaken() const { return dropped_; }
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;
  std::string id() const { return std::to_string(window_); }

 private:
  enum { kEnter, kPosition, kStatus, kDrop, kFinished, kCopy, kAware };
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return found;
  }
  // The drop target's side of the drags, as they come, until the window goes.
  void answerDrags() {
    while (!stop_) {
      xcb_generic_event_t* event = xcb_poll_for_event(connection_);
      if (event == nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        const xcb_window_t source = message->data.data32[0];
        if (message->type == atoms_[kEnter]) ++entered_;
        if (message->type == atoms_[kPosition]) {
          // Accepted as a copy, anywhere in the window (more positions wanted).
          tell(source, kStatus, {window_, 3, 0, 0, atoms_[kCopy]});
        } else if (message->type == atoms_[kDrop]) {
          ++dropped_;
          tell(source, kFinished, {window_, 1, atoms_[kCopy], 0, 0});
        }
      }
      std::free(event);
    }
  }
  void tell(xcb_window_t source, int type, std::array<uint32_t, 5> data) {
    xcb_client_message_event_t answer{};
    answer.response_type = XCB_CLIENT_MESSAGE;
    answer.format = 32;
    answer.window = source;
    answer.type = atoms_[type];
    std::copy(data.begin(), data.end(), answer.data.data32);
    xcb_send_event(connection_, 0, source, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&answer));
    xcb_flush(connection_);
  }
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  std::vector<xcb_atom_t> atoms_;
  std::atomic<size_t> entered_{0}, dropped_{0};
  std::atomic<bool> stop_{false};
  std::thread answering_;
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
