// Result<T>: a value or an Error; Status: success or an Error. The member
// names are those of std::expected; there is deliberately no operator bool,
// so `if (!r)` reads as "failed" and nothing converts by accident.
#pragma once
#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace vesk {

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, Error>, "Result<Error> is ambiguous");

 public:
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <class U = T,
            std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                 !std::is_same_v<std::decay_t<U>, Error> &&
                                 !std::is_same_v<std::decay_t<U>, Result>,
                             int> = 0>
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}

  bool has_value() const { return v_.index() == 0; }
  bool operator!() const { return !has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(v_); }
  const T& value() const& { assert(has_value()); return std::get<0>(v_); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  template <class U>
  T value_or(U&& other) const& { return has_value() ? value() : T(std::forward<U>(other)); }

  const Error& error() const { assert(!has_value()); return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}
  bool has_value() const { return !e_.has_value(); }
  bool operator!() const { return e_.has_value(); }
  const Error& error() const { assert(e_); return *e_; }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;
inline Status Ok() { return Status(); }

}  // namespace vesk

// Returns the error of a failed Status or Result from the enclosing function.
#define VESK_RETURN_IF_ERROR(expr)              \
  do {                                          \
    auto vesk_status_ = (expr);                 \
    if (!vesk_status_) return vesk_status_.error(); \
  } while (0)

#define VESK_CONCAT_INNER_(a, b) a##b
#define VESK_CONCAT_(a, b) VESK_CONCAT_INNER_(a, b)
// VESK_ASSIGN_OR_RETURN(auto x, f()); declares x from the value or returns the error.
#define VESK_ASSIGN_OR_RETURN(decl, expr) \
  VESK_ASSIGN_OR_RETURN_IMPL_(VESK_CONCAT_(vesk_result_, __LINE__), decl, expr)
#define VESK_ASSIGN_OR_RETURN_IMPL_(tmp, decl, expr) \
  auto tmp = (expr);                                 \
  if (!tmp) return tmp.error();                      \
  decl = std::move(tmp).value()
