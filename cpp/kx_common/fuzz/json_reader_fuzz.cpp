// Fuzz target of the JSON reader: any input must be accepted or refused without a crash, a
// hang or undefined behaviour, and what is accepted must write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/json_records.h"

namespace {

namespace json = kx_common::json;
namespace records = kx_common::json_test;

void check(bool condition) {
  if (!condition) std::abort();
}

// A refused text has a message and a position inside the text.
void check_error(std::string_view text, const json::Error& error) {
  check(!error.message.empty());
  check(error.line >= 1);
  size_t lines = 1;
  for (char c : text) lines += c == '\n';
  check(error.line <= lines);
  check(error.column <= text.size());
}

template <class T>
void read_and_round_trip(std::string_view text) {
  T value{};
  json::Error error;
  if (!json::parse_into(text, value, error)) {
    check_error(text, error);
    return;
  }
  for (const std::string& written : {json::to_compact(value), json::to_pretty(value)}) {
    T back{};
    json::Error back_error;
    check(json::parse_into(written, back, back_error));
    check(back == value);
  }
}

template <class T>
void read_only(std::string_view text) {
  T value{};
  json::Error error;
  if (!json::parse_into(text, value, error)) check_error(text, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  json::Reader skipping(text);
  const bool skipped = skipping.skip_value() && skipping.finish();

  json::Reader reading(text);
  json::Value value;
  if (json::read_value(reading, value) && reading.finish()) {
    // Skipping is never stricter than reading.
    check(skipped);
    for (const std::string& written :
         {json::to_compact(value), json::to_pretty(value), json::to_pretty(value, 2)}) {
      auto back = json::parse_json_value(written);
      check(back.ok());
      check(*back == value);
    }
    json::Error error;
    records::ModelDef model;
    if (!json::from_value_into(value, model, error)) check(!error.has_position());
  } else {
    check_error(text, reading.error());
  }

  read_and_round_trip<records::Range>(text);
  read_and_round_trip<records::FeeConfig>(text);
  read_and_round_trip<records::Slippage>(text);
  read_and_round_trip<records::Execution>(text);
  read_and_round_trip<records::Portfolio>(text);
  read_and_round_trip<records::MonteCarlo>(text);
  read_and_round_trip<records::Literal>(text);
  read_and_round_trip<records::Pairs>(text);
  read_only<records::Node>(text);
  return 0;
}
