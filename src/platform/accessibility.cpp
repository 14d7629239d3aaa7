#include "platform/accessibility.h"

#include <atomic>

#include "platform/machine.h"

namespace tavik::platform {

struct AXElement::Ref {
  Ref(int32_t pid, uint64_t id) : pid(pid), id(id) {}
  const int32_t pid;
  const uint64_t id;
  std::atomic<float> timeout{0};
};

Error axError(AXErrorCode code) {
  return Error{kAXErrorDomain, static_cast<int>(code), "AXError " + std::to_string(static_cast<int>(code))};
}

AXErrorCode axErrorCode(const Error& error) {
  return error.domain == kAXErrorDomain ? static_cast<AXErrorCode>(error.code) : AXErrorCode::failure;
}

AXElement AXElement::application(int32_t pid) {
  return make(pid, 0);
}

AXElement AXElement::make(int32_t pid, uint64_t id) {
  return AXElement(std::make_shared<Ref>(pid, id));
}

int32_t AXElement::pid() const {
  return ref_->pid;
}
uint64_t AXElement::id() const {
  return ref_->id;
}
void AXElement::setMessagingTimeout(float seconds) const {
  ref_->timeout.store(seconds < 0 ? 0 : seconds);
}
float AXElement::messagingTimeout() const {
  return ref_->timeout.load();
}

namespace ax {
namespace {

std::shared_ptr<AccessibilityBackend> backend() {
  return machineBackend(&Machine::accessibility);
}

}  // namespace

Expected<AXValue> copyAttributeValue(const AXElement& element, std::string_view attribute) {
  auto b = backend();
  if (!b) return axError(AXErrorCode::apiDisabled);
  return b->copyAttributeValue(element, std::string(attribute));
}

Expected<AXValue> copyParameterizedAttributeValue(const AXElement& element, std::string_view attribute,
                                                  const AXValue& parameter) {
  auto b = backend();
  if (!b) return axError(AXErrorCode::apiDisabled);
  return b->copyParameterizedAttributeValue(element, std::string(attribute), parameter);
}

Expected<bool> isAttributeSettable(const AXElement& element, std::string_view attribute) {
  auto b = backend();
  if (!b) return axError(AXErrorCode::apiDisabled);
  return b->isAttributeSettable(element, std::string(attribute));
}

Expected<void> setAttributeValue(const AXElement& element, std::string_view attribute, const AXValue& value) {
  auto b = backend();
  if (!b) return axError(AXErrorCode::apiDisabled);
  return b->setAttributeValue(element, std::string(attribute), value);
}

Expected<AXElement> elementAtPosition(const AXElement& application, float x, float y) {
  auto b = backend();
  if (!b) return axError(AXErrorCode::apiDisabled);
  return b->elementAtPosition(application, x, y);
}

bool isProcessTrusted() {
  auto b = backend();
  return b && b->isProcessTrusted();
}

}  // namespace ax
}  // namespace tavik::platform
