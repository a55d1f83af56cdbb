#pragma once
// A value or the message that says why there is none. Used by the readers and
// rules of the market and quote areas, whose failures are plain texts.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace market {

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

}  // namespace market
