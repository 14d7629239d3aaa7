#include "platform/error.h"

#include <cstring>

namespace tavik::platform {

Error posixError(const std::string& domain, int code) {
  // strerror() may share one buffer between threads; the GNU strerror_r returns a pointer that is either into
  // our buffer or to an immutable static string.
  char buffer[256];
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return Error{domain, code, text};
}

}  // namespace tavik::platform
