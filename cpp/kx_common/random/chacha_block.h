#pragma once

#include <array>
#include <cstdint>

namespace kx_common {

// A 256-bit ChaCha key as eight little-endian 32-bit words.
using ChaChaKey = std::array<uint32_t, 8>;
using ChaChaBlock = std::array<uint32_t, 16>;

// One 64-byte ChaCha block with 8 rounds in the original layout: a 64-bit block counter in words
// 12 (low) and 13 (high) and a 64-bit nonce in words 14 and 15. The keystream bytes are the
// output words written little-endian.
void chacha8_block(const ChaChaKey& key, uint64_t counter, uint64_t nonce, ChaChaBlock& out);

}  // namespace kx_common
