// Reading helpers shared by the configuration record tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kx_common/json/json.h"

namespace kx_core::testing {

namespace json = kx_common::json;

// The full reading error text of `text` read as a T, or "<read>" when it reads.
template <class T>
std::string read_error(std::string_view text) {
  auto result = json::parse<T>(text);
  if (result.ok()) return "<read>";
  EXPECT_EQ(result.error().kind(), kx_common::DataError::Kind::Json);
  return result.error().detail();
}

// The reading error without its " at line L column C" suffix.
template <class T>
std::string read_message(std::string_view text) {
  std::string error = read_error<T>(text);
  const size_t at = error.rfind(" at line ");
  if (at != std::string::npos) error.resize(at);
  return error;
}

// Reads `text` as a T, failing the test with the reading error when it does not read.
template <class T>
T read_ok(std::string_view text) {
  auto result = json::parse<T>(text);
  EXPECT_TRUE(result.ok()) << text << " -> " << result.error().display();
  if (!result.ok()) return T{};
  return std::move(result).value();
}

// Compact and pretty texts of `value` both read back to it.
template <class T>
void expect_round_trip(const T& value) {
  const std::string compact = json::to_compact(value);
  const std::string pretty = json::to_pretty(value);
  EXPECT_EQ(read_ok<T>(compact), value) << compact;
  EXPECT_EQ(read_ok<T>(pretty), value) << pretty;
}

// A text and the message (without position) it is refused with.
struct RefusalCase {
  std::string text;
  std::string message;
};
template <class T>
void expect_refusals(const std::vector<RefusalCase>& cases) {
  for (const RefusalCase& c : cases) {
    EXPECT_EQ(read_message<T>(c.text), c.message) << c.text;
  }
}

// A text, the value it reads as, and the compact text that value is written as.
template <class T>
struct FormCase {
  std::string text;
  T expected;
  std::string written;
};
template <class T>
void expect_reads_and_writes(const std::vector<FormCase<T>>& cases) {
  for (const FormCase<T>& c : cases) {
    const T value = read_ok<T>(c.text);
    EXPECT_EQ(value, c.expected) << c.text;
    EXPECT_EQ(json::to_compact(value), c.written) << c.text;
    expect_round_trip(value);
  }
}

}  // namespace kx_core::testing
