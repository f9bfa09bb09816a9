#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kx_common/random/chacha_block.h"

namespace kx_common {

// The key that a 64-bit seed expands to: eight outputs of a PCG32 generator started at `seed`
// (state = state * 0x5851F42D4C957F2D + 0xA17654E46FBE17F3, then the XSH-RR output of the new
// state), in order.
ChaChaKey pcg32_key_expansion(uint64_t seed);

// ChaCha with 8 rounds as a random-number generator: the keystream under one key, block counter
// and nonce starting at 0, read as 32-bit words in stream order. Every draw is reproducible bit
// for bit from the key, so each simulated path owns one (see `for_path`).
//
// Not thread-safe; one generator per task. The distributions built on it live beside it:
// uniform.h (integers below a bound, floats in [0, 1)), normal.h (ziggurat), poisson.h,
// and entropy_seed.h for a base seed when none is configured.
class ChaCha8Rng {
 public:
  explicit ChaCha8Rng(const ChaChaKey& key) : key_(key) {}

  // The standard keying from a 64-bit seed: pcg32_key_expansion(seed).
  static ChaCha8Rng seed_from_u64(uint64_t seed) { return ChaCha8Rng(pcg32_key_expansion(seed)); }

  // The generator of simulated path `index` under `base_seed`: seeded with
  // (base_seed + index) * 0x9E3779B97F4A7C15 in wrapping arithmetic, so a path depends only on
  // the base seed and its index, never on which thread runs it.
  static ChaCha8Rng for_path(uint64_t base_seed, uint64_t index) {
    return seed_from_u64((base_seed + index) * 0x9E3779B97F4A7C15ULL);
  }

  // The next keystream word.
  uint32_t next_u32() {
    if (position_ == kBufferWords) refill();
    return buffer_[position_++];
  }

  // Two consecutive words, the first as the low half (also across a block boundary).
  uint64_t next_u64() {
    const uint64_t low = next_u32();
    const uint64_t high = next_u32();
    return low | (high << 32);
  }

 private:
  static constexpr size_t kBlocksPerRefill = 4;
  static constexpr size_t kBufferWords = 16 * kBlocksPerRefill;

  void refill();

  ChaChaKey key_;
  uint64_t next_block_ = 0;
  size_t position_ = kBufferWords;
  std::array<uint32_t, kBufferWords> buffer_{};
};

}  // namespace kx_common
