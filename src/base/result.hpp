#pragma once
// The result of a call that can fail: a value, or the message that says why
// there is none. Result<void> is a call that gives nothing back but can fail.
// Used wherever a failure is a plain text: the framework (signature checks,
// the link opener) and the market areas' readers and rules.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace base {

template <class T>
class Result {
 public:
  static Result ok(T value) {
    Result r;
    r.value_.emplace(std::move(value));
    return r;
  }
  static Result fail(std::string error) {
    Result r;
    r.error_ = std::move(error);
    return r;
  }

  bool has_value() const { return value_.has_value(); }
  explicit operator bool() const { return value_.has_value(); }

  const T& value() const& {
    if (!value_) throw std::logic_error("Result has no value: " + error_);
    return *value_;
  }
  T& value() & {
    if (!value_) throw std::logic_error("Result has no value: " + error_);
    return *value_;
  }
  T&& value() && {
    if (!value_) throw std::logic_error("Result has no value: " + error_);
    return std::move(*value_);
  }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }

  // Empty when there is a value.
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  std::optional<T> value_;
  std::string error_;
};

template <>
class Result<void> {
 public:
  static Result ok() { return Result(); }
  static Result fail(std::string error) {
    Result r;
    r.failed_ = true;
    r.error_ = std::move(error);
    return r;
  }

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return !failed_; }

  // Empty when the call succeeded.
  const std::string& error() const { return error_; }

 private:
  Result() = default;
  bool failed_ = false;
  std::string error_;
};

}  // namespace base
