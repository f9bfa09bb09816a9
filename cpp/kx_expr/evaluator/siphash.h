#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kx_expr {

// SipHash with `compression_rounds` rounds per message word and `finalization_rounds` at the
// end, keyed by (key0, key1) read as little-endian 64-bit halves of the 128-bit key.
uint64_t siphash(std::span<const uint8_t> message, uint64_t key0, uint64_t key1,
                 int compression_rounds, int finalization_rounds);

// SipHash-1-3 with both keys zero over the little-endian bytes of `first` then `second`.
uint64_t siphash13_words(uint64_t first, uint64_t second);

}  // namespace kx_expr
