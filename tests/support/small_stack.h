// Test support: runs a check on a thread with a small stack, where unbounded recursion over hostile input
// (deeply nested JSON) crashes at a depth a main thread's 8 MiB would still survive. std::thread cannot set
// its stack size, so this uses a pthread attribute.
#pragma once

#include <pthread.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

namespace tavik::testing {

inline constexpr size_t kSmallStackBytes = 128 * 1024;

// Runs `body` on a fresh thread with a stack of `stackBytes` and waits for it. gtest's EXPECT macros may be
// used inside.
inline void runOnSmallStack(const std::function<void()>& body, size_t stackBytes = kSmallStackBytes) {
  pthread_attr_t attributes;
  ASSERT_EQ(::pthread_attr_init(&attributes), 0);
  ASSERT_EQ(::pthread_attr_setstacksize(&attributes, stackBytes), 0);
  pthread_t thread;
  const int created = ::pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&body));
  ::pthread_attr_destroy(&attributes);
  ASSERT_EQ(created, 0);
  ::pthread_join(thread, nullptr);
}

// `depth` nested arrays around `core`: [[[...core...]]].
inline std::string deepJSONArray(size_t depth, const std::string& core = "1") {
  return std::string(depth, '[') + core + std::string(depth, ']');
}

// `depth` nested objects around `core`: {"a":{"a":...core...}}.
inline std::string deepJSONObject(size_t depth, const std::string& core = "1") {
  std::string text;
  text.reserve(depth * 6 + core.size());
  for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
  return text + core + std::string(depth, '}');
}

}  // namespace tavik::testing
