// Reading and writing other applications' user interfaces through Accessibility.
//
// An `AXElement` is a reference to one user-interface element of one process (the application element is the
// root of its tree). Copies of an `AXElement` share one reference, as retained references do on the platform,
// so a messaging time-out set through any copy bounds every later message sent through all of them; an
// element obtained from a read is a fresh reference with no time-out of its own (the system-wide default,
// `kAXDefaultMessagingTimeout`, then bounds the wait). Two references are equal when they name the same
// element.
//
// Every message can fail: the target does not answer within the time-out, the attribute is unsupported or
// has no value, the process is not trusted. Failures come back as `Error` with domain "AXError" and the
// platform's AXError code (`AXErrorCode`). Callers that treat a failed read as absence do so themselves.
//
// Coordinates are the Accessibility system's: origin at the top-left of the primary display, y growing
// downwards, in points. Text ranges count UTF-16 code units of the element's value.
//
// The elements live on the installed machine (platform/machine.h); without one every message fails with
// `apiDisabled` and the process is not trusted. Thread: any; each message blocks its caller until the answer
// or the time-out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/error.h"
#include "platform/screen.h"

namespace tavik::platform {

inline constexpr const char* kAXErrorDomain = "AXError";
// How long a message sent through a reference without a time-out of its own waits for an application that
// does not answer, as the system bounds it.
inline constexpr double kAXDefaultMessagingTimeout = 6.0;

enum class AXErrorCode : int {
  success = 0,
  failure = -25200,
  illegalArgument = -25201,
  invalidUIElement = -25202,
  cannotComplete = -25204,  // the application did not answer in time (or at all)
  attributeUnsupported = -25205,
  notImplemented = -25208,
  apiDisabled = -25211,
  noValue = -25212,
  parameterizedAttributeUnsupported = -25213,
};
Error axError(AXErrorCode code);
// The AXError code of an error of this domain (`failure` for any other error).
AXErrorCode axErrorCode(const Error& error);

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

// A range of UTF-16 code units.
struct TextRange {
  int64_t location = 0;
  int64_t length = 0;
  bool operator==(const TextRange&) const = default;
};

class AXElement {
 public:
  // The root element of the process's tree.
  static AXElement application(int32_t pid);
  // The reference a machine hands out for element `id` of process `pid` (id 0 is the application element).
  static AXElement make(int32_t pid, uint64_t id);

  int32_t pid() const;
  uint64_t id() const;
  // Same element (not necessarily the same reference).
  bool operator==(const AXElement& other) const { return pid() == other.pid() && id() == other.id(); }

  // Bounds every later message sent through this reference (and its copies); 0 restores the default.
  void setMessagingTimeout(float seconds) const;
  float messagingTimeout() const;

 private:
  struct Ref;
  explicit AXElement(std::shared_ptr<Ref> ref) : ref_(std::move(ref)) {}
  std::shared_ptr<Ref> ref_;
};

// An attribute's value: a string, a number, a Boolean, a point, a size, a rectangle, a range, an element or a
// list of elements (the platform's AXValue types 1 to 4 are Point, Size, Rect and TextRange).
using AXValue =
    std::variant<std::string, double, bool, Point, Size, Rect, TextRange, AXElement, std::vector<AXElement>>;

namespace ax {

Expected<AXValue> copyAttributeValue(const AXElement& element, std::string_view attribute);
Expected<AXValue> copyParameterizedAttributeValue(const AXElement& element, std::string_view attribute,
                                                  const AXValue& parameter);
Expected<bool> isAttributeSettable(const AXElement& element, std::string_view attribute);
Expected<void> setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value);
// The element of the application at a point (Accessibility coordinates); fails with noValue where the
// application has nothing there.
Expected<AXElement> elementAtPosition(const AXElement& application, float x, float y);
// Whether this process may use Accessibility (the user granted it in the privacy settings).
bool isProcessTrusted();

}  // namespace ax
}  // namespace tavik::platform
