/*
 * Supplies base seeds from a per-thread ChaCha generator, going to the secure random source only
 * when that generator is missing or has used up its draws.
 */
#include "kx_common/random/entropy_seed.h"

#include <array>
#include <optional>

#include "kx_common/random/chacha_rng.h"
#include "kx_common/secure_random.h"

namespace kx_common {
namespace {

constexpr uint32_t kDrawsPerKey = 65536;

struct ThreadSeeder {
  std::optional<ChaCha8Rng> rng;
  uint32_t draws_left = 0;
};

thread_local ThreadSeeder seeder;

}  // namespace

Result<uint64_t> entropy_seed() {
  if (!seeder.rng || seeder.draws_left == 0) {
    std::array<unsigned char, sizeof(ChaChaKey)> bytes{};
    // A failure returns before the seeder is touched, so the next call tries again.
    KX_TRY(fill_secure_random(bytes));
    ChaChaKey key{};
    for (size_t word = 0; word < key.size(); ++word) {
      // The lowest byte comes first whatever the host's byte order, and widening before the shift
      // keeps high bytes out of an int's sign bit.
      key[word] = uint32_t{bytes[4 * word]} | uint32_t{bytes[4 * word + 1]} << 8 |
                  uint32_t{bytes[4 * word + 2]} << 16 | uint32_t{bytes[4 * word + 3]} << 24;
    }
    seeder.rng.emplace(key);
    seeder.draws_left = kDrawsPerKey;
  }
  --seeder.draws_left;
  return seeder.rng->next_u64();
}

Result<uint64_t> seed_or_entropy(std::optional<uint64_t> configured) {
  if (configured) return *configured;
  return entropy_seed();
}

}  // namespace kx_common
