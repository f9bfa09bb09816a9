#pragma once

#include <string_view>

#include "kx_common/result.h"
#include "kx_research/stochastic/sde_token.h"

namespace kx_research {

// Splits one expression text into tokens, ending with Eof. Failures are DataError::Expression
// with the message alone; positions in them are 0-based byte offsets into `text`.
kx_common::Result<SdeTokens> tokenize_sde(std::string_view text);

}  // namespace kx_research
