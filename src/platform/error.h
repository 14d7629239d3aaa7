// The platform's error triple and a small value-or-error type.
//
// Failures cross module boundaries as `Expected<T>`, never as exceptions. `Error` mirrors the platform's
// error objects: a domain, an integer code and a human-readable (often Chinese) message that callers show or
// log.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tavik::platform {

struct Error {
  std::string domain;
  int code = 0;
  std::string message;

  bool operator==(const Error&) const = default;
};

// Either a value or an Error. `Expected<void>` carries only success or an Error.
template <typename T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : storage_(std::move(value)) {}      // NOLINT: implicit by design
  Expected(Error error) : storage_(std::move(error)) {}  // NOLINT

  bool hasValue() const { return storage_.index() == 0; }
  explicit operator bool() const { return hasValue(); }

  T& value() & {
    assert(hasValue());
    return std::get<0>(storage_);
  }
  const T& value() const& {
    assert(hasValue());
    return std::get<0>(storage_);
  }
  T&& value() && {
    assert(hasValue());
    return std::get<0>(std::move(storage_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const {
    assert(!hasValue());
    return std::get<1>(storage_);
  }

  T valueOr(T fallback) const& { return hasValue() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> storage_;
};

template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Error error) : error_(std::move(error)) {}  // NOLINT

  bool hasValue() const { return !error_.has_value(); }
  explicit operator bool() const { return hasValue(); }
  const Error& error() const {
    assert(error_.has_value());
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

// An Error for a failed system call: `code` is the errno value and the message is its strerror text.
Error posixError(const std::string& domain, int code);

}  // namespace tavik::platform
