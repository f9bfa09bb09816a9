/*
 * Hashes a message under a 128-bit key by absorbing it as little-endian 64-bit words into four
 * words of state, then mixing the state further and folding it into one word by XOR. Words are
 * assembled and split by shifts, so the result does not depend on the host's byte order.
 */
#include "kx_expr/evaluator/siphash.h"

#include <array>
#include <bit>

namespace kx_expr {
namespace {

struct State {
  uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(uint64_t word, int rounds) {
    v3 ^= word;
    for (int i = 0; i < rounds; ++i) round();
    v0 ^= word;
  }
};

// `count` must be at most 8, or the shift would reach 64; a count of 0 reads nothing and gives 0.
uint64_t load_le(const uint8_t* bytes, size_t count) {
  uint64_t word = 0;
  for (size_t i = 0; i < count; ++i) word |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return word;
}

void store_le(uint64_t word, uint8_t* bytes) {
  for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

uint64_t siphash(std::span<const uint8_t> message, uint64_t key0, uint64_t key1,
                 int compression_rounds, int finalization_rounds) {
  State state{key0 ^ 0x736f6d6570736575ULL, key1 ^ 0x646f72616e646f6dULL,
              key0 ^ 0x6c7967656e657261ULL, key1 ^ 0x7465646279746573ULL};
  const size_t whole = message.size() / 8 * 8;
  for (size_t at = 0; at < whole; at += 8) {
    state.absorb(load_le(message.data() + at, 8), compression_rounds);
  }
  // The top byte is the length modulo 256, below it the 0 to 7 leftover bytes: 11 bytes give
  // `whole` = 8, three leftover bytes and 11 << 56. It is absorbed even when nothing is left over.
  const uint64_t last = (static_cast<uint64_t>(message.size()) << 56) |
                        load_le(message.data() + whole, message.size() - whole);
  state.absorb(last, compression_rounds);
  state.v2 ^= 0xff;
  for (int i = 0; i < finalization_rounds; ++i) state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

uint64_t siphash13_words(uint64_t first, uint64_t second) {
  std::array<uint8_t, 16> bytes{};
  store_le(first, bytes.data());
  store_le(second, bytes.data() + 8);
  return siphash(bytes, 0, 0, 1, 3);
}

}  // namespace kx_expr
