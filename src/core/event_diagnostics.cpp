#include "core/event_diagnostics.h"

namespace tavik {

namespace eventtype = platform::eventtype;

std::string cgEventTypeName(uint32_t type) {
  switch (type) {
    case eventtype::keyDown:
      return "keyDown";
    case eventtype::keyUp:
      return "keyUp";
    case eventtype::flagsChanged:
      return "flagsChanged";
    case eventtype::systemDefined:
      return "systemDefined";
    case eventtype::tapDisabledByTimeout:
      return "tapDisabledByTimeout";
    case eventtype::tapDisabledByUserInput:
      return "tapDisabledByUserInput";
    default:
      return "type-" + std::to_string(type);
  }
}

EventDiagnosticValues cgEventDiagnosticValues(uint32_t type, const platform::KeyboardEvent& event,
                                              const std::optional<std::string>& source) {
  using platform::EventField;
  EventDiagnosticValues values;
  values["type"] = cgEventTypeName(type);
  values["typeRaw"] = std::to_string(type);
  values["flagsRaw"] = std::to_string(event.flags);
  values["keyCode"] = std::to_string(event.integerValueField(EventField::keyboardEventKeycode));
  values["autoRepeat"] = std::to_string(event.integerValueField(EventField::keyboardEventAutorepeat));
  values["keyboardType"] = std::to_string(event.integerValueField(EventField::keyboardEventKeyboardType));
  values["sourcePID"] = std::to_string(event.integerValueField(EventField::eventSourceUnixProcessID));
  values["targetPID"] = std::to_string(event.integerValueField(EventField::eventTargetUnixProcessID));
  values["sourceUserData"] = std::to_string(event.integerValueField(EventField::eventSourceUserData));
  values["timestamp"] = std::to_string(event.timestamp);
  if (source) values["source"] = *source;
  auto appKit = event.appKitEvent();
  if (!appKit) return values;
  values["nsType"] = std::to_string(appKit->type);
  values["modifierFlagsRaw"] = std::to_string(appKit->modifierFlags);
  appendNSEventSubtypeFields(values, *appKit, "nsSubtype");
  return values;
}

EventDiagnosticValues nsEventDiagnosticValues(const platform::AppKitEvent& event,
                                              const std::optional<std::string>& source,
                                              const std::optional<std::string>& path) {
  EventDiagnosticValues values;
  values["type"] = std::to_string(event.type);
  values["modifierFlagsRaw"] = std::to_string(event.modifierFlags);
  if (source) values["source"] = *source;
  if (path) values["path"] = *path;
  if (event.type == eventtype::keyDown || event.type == eventtype::keyUp ||
      event.type == eventtype::flagsChanged) {
    values["keyCode"] = std::to_string(event.keyCode);
  }
  appendNSEventSubtypeFields(values, event, "subtype");
  return values;
}

void appendNSEventSubtypeFields(EventDiagnosticValues& values, const platform::AppKitEvent& event,
                                const std::string& subtypeKey) {
  if (event.type != eventtype::systemDefined && event.type != eventtype::applicationDefined &&
      event.type != eventtype::periodic) {
    return;
  }
  values[subtypeKey] = std::to_string(event.subtype);
  values["data1"] = std::to_string(event.data1);
  values["data2"] = std::to_string(event.data2);
}

}  // namespace tavik
