// The value-or-failure return types the platform layers share: BasicResult<T, F> holds a T or
// the failure F that prevented it, BasicStatus<F> success or F. Each layer derives its own
// Result<T> and Status, naming its failure type and how its error case is read.
//
//   template <class T> class Result : public support::BasicResult<T, Failure> { ... };
#pragma once

#include <optional>
#include <utility>
#include <variant>

namespace support {

template <class T, class F>
class [[nodiscard]] BasicResult {
 public:
  BasicResult(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT: implicit by design
  BasicResult(F failure) : state_(std::in_place_index<1>, std::move(failure)) {}  // NOLINT: implicit by design

  bool ok() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const F& failure() const { return std::get<1>(state_); }

 private:
  std::variant<T, F> state_;
};

template <class F>
class [[nodiscard]] BasicStatus {
 public:
  BasicStatus() = default;
  BasicStatus(F failure) : failure_(std::move(failure)) {}  // NOLINT: implicit by design

  bool ok() const noexcept { return !failure_.has_value(); }
  explicit operator bool() const noexcept { return ok(); }
  const F& failure() const { return *failure_; }

 private:
  std::optional<F> failure_;
};

}  // namespace support
