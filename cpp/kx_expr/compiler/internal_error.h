#pragma once

#include <stdexcept>
#include <string>

namespace kx_expr {

// A broken invariant that validated input cannot reach (a period still named at compilation, a
// scan reference outside any scan). Thrown, never turned into a DataError: it abandons the
// whole call, and the extension's boundary reports it as its panic exception.
class InternalError : public std::logic_error {
 public:
  explicit InternalError(const std::string& message) : std::logic_error(message) {}
};

}  // namespace kx_expr
