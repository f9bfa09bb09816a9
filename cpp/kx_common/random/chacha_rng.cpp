/*
 * Expands a seed into a key and refills the generator's word buffer from consecutive ChaCha
 * blocks, so the output depends only on the key and on how many words were drawn.
 */
#include "kx_common/random/chacha_rng.h"

#include <bit>

namespace kx_common {

ChaChaKey pcg32_key_expansion(uint64_t seed) {
  constexpr uint64_t kMultiplier = 0x5851F42D4C957F2DULL;
  constexpr uint64_t kIncrement = 0xA17654E46FBE17F3ULL;
  ChaChaKey key{};
  uint64_t state = seed;
  for (uint32_t& word : key) {
    state = state * kMultiplier + kIncrement;
    const auto xorshifted = static_cast<uint32_t>(((state >> 18) ^ state) >> 27);
    // The top 5 bits of the state give a rotation of 0 to 31.
    word = std::rotr(xorshifted, static_cast<int>(state >> 59));
  }
  return key;
}

void ChaCha8Rng::refill() {
  for (size_t block = 0; block < kBlocksPerRefill; ++block) {
    ChaChaBlock words;
    chacha8_block(key_, next_block_++, 0, words);
    for (size_t i = 0; i < 16; ++i) buffer_[block * 16 + i] = words[i];
  }
  position_ = 0;
}

}  // namespace kx_common
