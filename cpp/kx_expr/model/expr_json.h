#pragma once

#include <string_view>

#include "kx_common/result.h"
#include "kx_expr/model/expr.h"

namespace kx_common::json {
class Reader;
}

namespace kx_expr {

// Reads one expression at the reader's position from its externally tagged form: a one-key
// object whose key names the variant ({"Column": "close"}, {"Add": [a, b]},
// {"Scan": {...}}). Every failure is the reader's error and fails the whole document. Found by
// the JSON layer's codecs through argument-dependent lookup.
bool json_read(kx_common::json::Reader& reader, Expr& out);

// The entry reader of one whole text holding an expression.
kx_common::Result<Expr> parse_json_expr(std::string_view text);

}  // namespace kx_expr
