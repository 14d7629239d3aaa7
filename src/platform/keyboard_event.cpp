#include "platform/keyboard_event.h"

namespace tavik::platform {

int64_t KeyboardEvent::integerValueField(EventField field) const {
  switch (field) {
    case EventField::keyboardEventAutorepeat:
      return autoRepeat ? 1 : 0;
    case EventField::keyboardEventKeycode:
      return keyCode;
    case EventField::keyboardEventKeyboardType:
      return keyboardType;
    case EventField::eventTargetUnixProcessID:
      return targetPID;
    case EventField::eventSourceUnixProcessID:
      return sourcePID;
    case EventField::eventSourceUserData:
      return sourceUserData;
  }
  return 0;
}

std::optional<AppKitEvent> KeyboardEvent::appKitEvent() const {
  if (type == 0 || type == eventtype::tapDisabledByTimeout || type == eventtype::tapDisabledByUserInput) {
    return std::nullopt;
  }
  AppKitEvent event;
  // The application-level type numbers and modifier bits match the tap's for the events a keyboard produces.
  event.type = type;
  event.modifierFlags = flags;
  event.keyCode = keyCode;
  event.isARepeat = autoRepeat;
  event.characters = characters;
  event.subtype = subtype;
  event.data1 = data1;
  event.data2 = data2;
  event.sourceUserData = sourceUserData;
  event.timestamp = timestamp;
  return event;
}

}  // namespace tavik::platform
