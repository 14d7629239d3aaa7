// Flat descriptions of keyboard events for the field maps of diagnostics events: the event taps, the Fn-key
// suppressor and the Escape and stop-shortcut monitors put them into what they log about the events they see
// and swallow.
//
// Every value is a decimal number written as text, except the type name and the caller's own texts; a key
// that does not apply is absent. Pure; called on the thread of the tap or monitor callback.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/keyboard_event.h"

namespace tavik {

using EventDiagnosticValues = std::map<std::string, std::string>;

// "keyDown", "keyUp", "flagsChanged", "systemDefined", "tapDisabledByTimeout", "tapDisabledByUserInput", else
// "type-<number>".
std::string cgEventTypeName(uint32_t type);
// A tap event: "type", "typeRaw", "flagsRaw", "keyCode", "autoRepeat", "keyboardType", "sourcePID",
// "targetPID", "sourceUserData", "timestamp", the caller's "source", and — when the event has an
// application-level form — "nsType", "modifierFlagsRaw" and for types 14-16 "nsSubtype", "data1", "data2".
// The type is the one the tap callback received (the tap-disabled pseudo-types arrive that way).
EventDiagnosticValues cgEventDiagnosticValues(uint32_t type, const platform::KeyboardEvent& event,
                                              const std::optional<std::string>& source = std::nullopt);
// An application-level event: "type", "modifierFlagsRaw", the caller's "source" and "path", "keyCode" for
// types 10-12 and "subtype", "data1", "data2" for types 14-16.
EventDiagnosticValues nsEventDiagnosticValues(const platform::AppKitEvent& event,
                                              const std::optional<std::string>& source = std::nullopt,
                                              const std::optional<std::string>& path = std::nullopt);
// Adds `subtypeKey`, "data1" and "data2" when the event's type is 14, 15 or 16.
void appendNSEventSubtypeFields(EventDiagnosticValues& values, const platform::AppKitEvent& event,
                                const std::string& subtypeKey);

}  // namespace tavik
