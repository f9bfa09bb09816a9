#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx_common/result.h"

namespace kx_connectors::http {

// Ordered (key, value) texts of a query; sent in this order.
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The application/x-www-form-urlencoded serializer of the URL Standard: ASCII letters, digits
// and * - . _ stay, a blank becomes +, every other byte is percent-encoded.
void append_form_encoded(std::string& out, std::string_view text);
// key=value pairs joined by &, without the leading ?.
std::string form_encode(const QueryPairs& pairs);

// One path segment from caller text (a symbol, ticker or pair). "", "." and ".." are refused
// (they would change the path); bytes outside the segment characters (RFC 3986 pchar) are
// percent-encoded, so "X:BTCUSD" and "BRK.B" stay as they are and "a/b" cannot add a segment.
// The error is DataError::Data "{venue} request refused: invalid path segment '{text}'".
kx_common::Result<std::string> path_segment(std::string_view venue, std::string_view text);

// The base URL without its trailing slashes, then the path unchanged.
std::string join_url(std::string_view base_url, std::string_view path);

}  // namespace kx_connectors::http
