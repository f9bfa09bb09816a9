#pragma once

#include <cstddef>
#include <string>

#include "kx_common/error.h"

namespace kx_common::json {

// A reading error: the message and, when the reader knows it, where reading stopped. Lines count
// from 1; columns count bytes from the start of the line (0 when nothing of the line was read).
struct Error {
  std::string message;
  size_t line = 0;  // 0: the error has no position (writers, values read from a parsed value)
  size_t column = 0;

  bool has_position() const { return line != 0; }
  // The message, then " at line L column C" when the error has a position.
  std::string text() const;

  bool operator==(const Error&) const = default;
};

// The engine error that carries a JSON failure: DataError::Json holding `text()`.
DataError to_data_error(const Error& error);

// What the Python API reports for a JSON argument that does not read (or a result that does not
// write): "invalid json payload: " and the reader's text.
std::string invalid_payload_message(const Error& error);
// The same for the DataError::Json of an entry reader (its detail is the reader's text).
std::string invalid_payload_message(const DataError& error);

}  // namespace kx_common::json
