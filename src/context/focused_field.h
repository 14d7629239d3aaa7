// The focused field as a turn's end finds it when it acts: the frontmost application's focused element, and
// the whole text of the field a context was read from, read afresh for an edit.
//
// Elements are compared themselves (the platform's element identity), never by a description: two untitled
// text areas of one window describe alike. Every message is bounded by the context collector's messaging
// time-out; a target that does not answer counts as one whose focus cannot be confirmed. A password field's
// text is never read.
//
// Thread: any; no state.
#pragma once

#include <optional>
#include <string>

#include "context/input_context.h"
#include "platform/accessibility.h"

namespace tavik {

// The focused element of the frontmost application (only when that application has the bundle identifier,
// when one is given); nullopt otherwise or when it does not answer. Later messages through the element are
// bounded by the same time-out.
std::optional<platform::AXElement> frontmostFocusedElement(
    const std::optional<std::string>& bundleIdentifier = std::nullopt);

// The whole text of the field the context was read from, with its selection (UTF-16 units).
struct FocusedFieldText {
  std::string value;
  std::optional<platform::TextRange> selection;
};
// nullopt when the focus is no longer on the context's element, the field is a password field, or its value
// cannot be read.
std::optional<FocusedFieldText> readFocusedFieldText(const InputContext& context);

}  // namespace tavik
