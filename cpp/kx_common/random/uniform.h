#pragma once

#include <cstdint>

#include "kx_common/random/chacha_rng.h"

namespace kx_common {

// An integer uniformly from [0, k) by multiply-and-carry: the high half of word * k, where the
// word is 32 bits when k < 2^32 (64-bit product) and 64 bits otherwise (128-bit product). When
// the low half of that product exceeds 2^w - k, one more word is drawn and the carry of
// (low half + high half of word2 * k) is added. Draws one or two words; k = 0 gives 0.
inline uint64_t uniform_below(ChaCha8Rng& rng, uint64_t k) {
  if (k <= 0xFFFFFFFFULL) {
    const auto range = static_cast<uint32_t>(k);
    const uint64_t product = uint64_t{rng.next_u32()} * range;
    auto result = static_cast<uint32_t>(product >> 32);
    const auto low = static_cast<uint32_t>(product);
    if (low > static_cast<uint32_t>(0u - range)) {
      const auto second_high = static_cast<uint32_t>((uint64_t{rng.next_u32()} * range) >> 32);
      result += static_cast<uint32_t>(low + second_high < low);
    }
    return result;
  }
  const unsigned __int128 product = static_cast<unsigned __int128>(rng.next_u64()) * k;
  uint64_t result = static_cast<uint64_t>(product >> 64);
  const auto low = static_cast<uint64_t>(product);
  if (low > 0 - k) {
    const auto second_high =
        static_cast<uint64_t>((static_cast<unsigned __int128>(rng.next_u64()) * k) >> 64);
    result += static_cast<uint64_t>(low + second_high < low);
  }
  return result;
}

// A double in [0, 1) on a grid of 2^-53: the top 53 bits of one 64-bit draw.
inline double uniform01(ChaCha8Rng& rng) {
  return static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
}

}  // namespace kx_common
