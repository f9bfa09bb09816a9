#pragma once

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "kx_common/result.h"

namespace kx_common {

template <class T>
inline constexpr bool is_result_v = false;
template <class T>
inline constexpr bool is_result_v<Result<T>> = true;

// The out-of-memory error for `failure` when it is an allocation that could not be had
// (std::bad_alloc, or a size no container can hold); nullopt for any other exception.
inline std::optional<DataError> allocation_failure(const std::exception_ptr& failure,
                                                   std::string_view context = {}) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return DataError::out_of_memory(context);
  } catch (const std::length_error&) {
    return DataError::out_of_memory(context);
  } catch (...) {
    return std::nullopt;
  }
}

// Runs `body`, which returns a Result; an allocation that fails inside it leaves as the
// out-of-memory DataError with `context` instead of as an exception.
template <class F>
auto out_of_memory_as_error(std::string_view context, F&& body) -> decltype(body()) {
  static_assert(is_result_v<decltype(body())>);
  try {
    return std::forward<F>(body)();
  } catch (...) {
    if (auto error = allocation_failure(std::current_exception(), context)) {
      return std::move(*error);
    }
    throw;
  }
}

}  // namespace kx_common
