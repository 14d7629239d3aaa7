// Documents that splice a large array member (a dictionary's terms) held to a size: a service takes a body or
// a message only up to its limit, and a dictionary has no cap of its own.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tavik::json {

// The text of the leading elements of `arrayText` (an array as `encode` writes it) whose text, closed with
// "]", is at most `maxBytes` long ("[]" at the least); `kept` gets how many there are. The whole text when it
// is within `maxBytes`.
std::string arrayPrefixWithin(std::string_view arrayText, size_t maxBytes, size_t* kept = nullptr);

// `encodeWithMember(object, key, arrayText)` at most `maxBytes` long where it can be: the array keeps the
// leading elements that fit and `leftOut` gets how many it lost (0 when the whole fits). Longer than
// `maxBytes` only when the object without the array's elements already is.
std::string encodeWithArrayMemberWithin(const Json& object, const std::string& key,
                                        std::string_view arrayText, size_t maxBytes,
                                        size_t* leftOut = nullptr);

}  // namespace tavik::json
