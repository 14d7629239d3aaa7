#include "platform/sim/desktop_input.h"

#include "platform/bundle.h"

namespace tavik::sim {

namespace {

constexpr uint16_t kKeyA = 0;
constexpr uint16_t kKeyV = 9;
constexpr uint16_t kKeyReturn = 36;
constexpr uint16_t kKeyDelete = 51;
constexpr uint64_t kCommand = 0x100000;

// Escape and the other control characters but Tab, and the function keys' private-use characters (arrows,
// Home, F1, ...), move or do nothing in a text area: they are never typed into it.
bool typesText(const std::string& characters) {
  if (characters.empty()) return false;
  const auto first = static_cast<unsigned char>(characters[0]);
  if ((first < 0x20 && first != '\t') || first == 0x7f) return false;
  // U+F700 to U+F8FF are three UTF-8 bytes starting EF 9C to EF A3.
  if (characters.size() == 3 && first == 0xef) {
    const auto second = static_cast<unsigned char>(characters[1]);
    if (second >= 0x9c && second <= 0xa3) return false;
  }
  return true;
}

}  // namespace

bool DesktopInput::ownAppIsFrontmost() {
  auto front = applications_->frontmost();
  return front && front->bundleIdentifier == platform::kBundleIdentifier;
}

void DesktopInput::deliverToFocusedElement(const platform::KeyboardEvent& event) {
  auto front = applications_->frontmost();
  if (!front) return;
  const int32_t pid = front->pid;
  if (event.type == platform::eventtype::leftMouseDown) {
    // A click lands on the element under the pointer; a field there takes the focus.
    auto hit = accessibility_->elementAtPosition(platform::AXElement::application(pid),
                                                 static_cast<float>(event.location.x),
                                                 static_cast<float>(event.location.y));
    if (hit) accessibility_->clickField(pid, hit->id(), event.location);
    return;
  }
  if (event.type != platform::eventtype::keyDown) return;
  if (event.flags & kCommand) {
    if (event.keyCode == kKeyV) accessibility_->editFocusedField(pid, FieldAction::paste);
    if (event.keyCode == kKeyA) accessibility_->editFocusedField(pid, FieldAction::selectAll);
    return;
  }
  if (event.keyCode == kKeyDelete) {
    accessibility_->editFocusedField(pid, FieldAction::deleteBackward);
  } else if (event.keyCode == kKeyReturn) {
    accessibility_->editFocusedField(pid, FieldAction::returnKey);
  } else if (typesText(event.characters)) {
    accessibility_->editFocusedField(pid, FieldAction::typeText, event.characters);
  }
}

}  // namespace tavik::sim
