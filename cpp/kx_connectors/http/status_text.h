#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kx_connectors::http {

// The standard reason phrase of a status code; empty when it has none.
std::string_view reason_phrase(uint16_t status);
// The code, a blank and its phrase ("404 Not Found"); "<unknown status code>" after the blank
// when the code has no standard phrase.
std::string status_text(uint16_t status);

}  // namespace kx_connectors::http
