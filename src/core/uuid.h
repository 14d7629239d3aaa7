// Fresh identifiers in the platform's UUID text form.
#pragma once

#include <string>

namespace tavik {

// A random (version 4) UUID in its standard text form: upper-case hexadecimal digits in five hyphen-separated
// groups, e.g. "3F2504E0-4F89-41D3-9A0C-0305E82C3301". Any thread.
std::string makeUUIDString();

}  // namespace tavik
