/*
 * Computes one ChaCha block by mixing a 16-word state built from constants, key, counter and
 * nonce, then adding the starting state back in. Nothing is kept between calls, so equal arguments
 * give equal output and blocks can be produced in any order.
 */
#include "kx_common/random/chacha_block.h"

#include <bit>

namespace kx_common {
namespace {

inline void quarter_round(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b;
  d = std::rotl(d ^ a, 16);
  c += d;
  b = std::rotl(b ^ c, 12);
  a += b;
  d = std::rotl(d ^ a, 8);
  c += d;
  b = std::rotl(b ^ c, 7);
}

}  // namespace

void chacha8_block(const ChaChaKey& key, uint64_t counter, uint64_t nonce, ChaChaBlock& out) {
  // "expand 32-byte k"
  const ChaChaBlock input = {0x61707865u,
                             0x3320646eu,
                             0x79622d32u,
                             0x6b206574u,
                             key[0],
                             key[1],
                             key[2],
                             key[3],
                             key[4],
                             key[5],
                             key[6],
                             key[7],
                             static_cast<uint32_t>(counter),
                             static_cast<uint32_t>(counter >> 32),
                             static_cast<uint32_t>(nonce),
                             static_cast<uint32_t>(nonce >> 32)};
  ChaChaBlock x = input;
  // Each pass is two rounds, four quarter rounds down the columns and four along the diagonals of
  // the 4x4 state, so 4 passes make the 8 rounds.
  for (int double_round = 0; double_round < 4; ++double_round) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  // Without this addition the rounds could be run backwards from the output to the key.
  for (size_t i = 0; i < 16; ++i) out[i] = x[i] + input[i];
}

}  // namespace kx_common
