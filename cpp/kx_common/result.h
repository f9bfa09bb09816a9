/*
 * Carries either a value or a DataError as a return type, with macros that hand an error up to the
 * caller. Result<T> keeps one of the two in a variant, while Result<void> keeps just an optional
 * error. Callers must check ok() before using value() or error(), as neither accessor checks for
 * itself.
 */
#pragma once

#include <cassert>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "kx_common/error.h"

namespace kx_common {

// A value or a DataError. Engine functions return it; nothing is thrown across components.
template <typename T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(const DataError& error) : state_(std::in_place_index<1>, error) {}
  Result(DataError&& error) : state_(std::in_place_index<1>, std::move(error)) {}
  // Lets a function return anything T can be built from, such as a string literal for
  // Result<std::string>. The exclusions leave T, DataError and Result itself to the other
  // constructors.
  template <typename U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, DataError> &&
             !std::is_same_v<std::decay_t<U>, Result<T>>)
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return *std::get_if<0>(&state_); }
  const T& value() const& { return *std::get_if<0>(&state_); }
  // Moves the value out of an expiring Result, which lets KX_ASSIGN_OR_RETURN work with move-only
  // types.
  T&& value() && { return std::move(*std::get_if<0>(&state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const DataError& error() const& { return *std::get_if<1>(&state_); }
  DataError&& error() && { return std::move(*std::get_if<1>(&state_)); }

 private:
  // Index 0 is the value and index 1 the error; ok() and the accessors rely on this order.
  std::variant<T, DataError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  Result() = default;
  Result(const DataError& error) : error_(error) {}
  Result(DataError&& error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const DataError& error() const& { return *error_; }
  DataError&& error() && { return std::move(*error_); }

 private:
  // Empty means success, so a default-constructed Status is ok.
  std::optional<DataError> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

// The result, its error naming the file or directory `path` (DataError::naming).
template <typename T>
Result<T> naming(Result<T> result, std::string_view path) {
  if (result.ok()) return result;
  return std::move(result).error().naming(path);
}

}  // namespace kx_common

#define KX_CONCAT_INNER(a, b) a##b
// The extra level lets __LINE__ expand to its number before ## pastes it, so temporaries on
// different lines get different names.
#define KX_CONCAT(a, b) KX_CONCAT_INNER(a, b)

// Returns the error of a Result-valued expression from the enclosing function.
#define KX_TRY(expression)                                      \
  do {                                                          \
    auto&& kx_try_result = (expression);                        \
    if (!kx_try_result.ok()) return std::move(kx_try_result).error(); \
  } while (false)

// Expands to several statements rather than a block so that a variable declared here stays in
// scope afterwards. It therefore cannot be the body of an unbraced if.
#define KX_ASSIGN_OR_RETURN_IMPL(temporary, declaration, expression) \
  auto temporary = (expression);                                     \
  if (!temporary.ok()) return std::move(temporary).error();          \
  declaration = std::move(temporary).value()

// KX_ASSIGN_OR_RETURN(auto x, f()): binds the value or returns the error.
#define KX_ASSIGN_OR_RETURN(declaration, expression) \
  KX_ASSIGN_OR_RETURN_IMPL(KX_CONCAT(kx_result_, __LINE__), declaration, expression)
