// What an owner asks the learning panel to show as a confirm card: a title, a message, two button titles and
// the two callbacks. The accept callback runs only on a real click of the primary button (not before 0.55 s
// after showing); the decline callback on a real click of the secondary or the close button (not before 0.15
// s). The card has no timeout and stores nothing itself. Plain data; any thread may build one, the panel
// shows it on the main thread.
#pragma once

#include <functional>
#include <string>

namespace tavik {

struct TavikConfirmCard {
  std::string title;
  std::string message;
  std::string primaryTitle;
  std::string secondaryTitle;
  std::function<void()> confirmAction;
  std::function<void()> dismissAction;  // may be empty
};

}  // namespace tavik
