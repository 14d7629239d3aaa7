// Test support: arms the file layer's write fault for one scope (writes fail with EIO after N bytes in
// total).
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace tavik::testing {

class ScopedWriteFault {
 public:
  explicit ScopedWriteFault(uint64_t bytes) { platform::files::setWriteFaultAfterBytesForTesting(bytes); }
  ~ScopedWriteFault() { platform::files::setWriteFaultAfterBytesForTesting(std::nullopt); }
  ScopedWriteFault(const ScopedWriteFault&) = delete;
  ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;
};

}  // namespace tavik::testing
