#pragma once

#include <cstddef>
#include <string_view>

#include "kx_common/result.h"
#include "kx_research/stochastic/sde_expr.h"
#include "kx_research/stochastic/sde_token.h"

namespace kx_research {

// The token list and the index of the next token. Reading at or past the end gives Eof;
// consuming always advances. `nesting` counts the parse levels entered through parentheses,
// call arguments, conditional branches and prefix operators.
struct SdeParserState {
  SdeTokens tokens;
  size_t cursor = 0;
  size_t nesting = 0;

  const SdeToken& peek(size_t ahead = 0) const;
  SdeToken next();
};

// Consumes the next token; "expected {} but got {}" (both in display form) unless it matches
// `expected` in kind and, for numbers and identifiers, in value.
kx_common::Status expect_token(SdeParserState& state, const SdeToken& expected);

// Parses one expression text of the model language into its tree. Every failure is
// DataError::Expression with the message alone. Trees deeper than kMaxSdeDepth nodes, and
// parentheses nested deeper than that, are refused rather than followed.
kx_common::Result<SdeExpr> parse_expression(std::string_view text);

}  // namespace kx_research
