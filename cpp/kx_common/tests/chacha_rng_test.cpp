#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kx_common/random/chacha_block.h"
#include "kx_common/random/chacha_rng.h"
#include "kx_common/random/uniform.h"

namespace kx_common {
namespace {

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

std::vector<uint8_t> keystream_bytes(const ChaChaKey& key, uint64_t nonce, uint64_t blocks) {
  std::vector<uint8_t> out;
  for (uint64_t counter = 0; counter < blocks; ++counter) {
    ChaChaBlock words;
    chacha8_block(key, counter, nonce, words);
    for (uint32_t word : words) {
      for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(word >> shift));
    }
  }
  return out;
}

ChaChaKey key_of(const std::string& hex) {
  const auto bytes = from_hex(hex);
  ChaChaKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = le32(bytes, 4 * i);
  return key;
}

// The 8-round, 256-bit-key cases of the published ChaCha test vectors (Strombergson), first two
// keystream blocks each; the IV is the 64-bit nonce in words 14 and 15.
struct PublishedVector {
  const char* name;
  const char* key;
  const char* iv;
  const char* keystream;
};
const PublishedVector kVectors[] = {
    {"all zero", "0000000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000",
     "3e00ef2f895f40d67f5bb8e81f09a5a12c840ec3ce9a7f3b181be188ef711a1e"
     "984ce172b9216f419f445367456d5619314a42a3da86b001387bfdb80e0cfe42"
     "d2aefa0deaa5c151bf0adb6c01f2a5adc0fd581259f9a2aadcf20f8fd566a26b"
     "5032ec38bbc5da98ee0c6f568b872a65a08abf251deb21bb4b56e5d8821e68aa"},
    {"one key bit", "0100000000000000000000000000000000000000000000000000000000000000",
     "0000000000000000",
     "cf5ee9a0494aa9613e05d5ed725b804b12f4a465ee635acc3a311de8740489ea"
     "289d04f43c7518db56eb4433e498a1238cd8464d3763ddbb9222ee3bd8fae3c8"
     "b4355a7d93dd8867089ee643558b95754efa2bd1a8a1e2d75bcdb32015542638"
     "291941feb49965587c4fdfe219cf0ec132a6cd4dc067392e67982fe53278c0b4"},
    {"one iv bit", "0000000000000000000000000000000000000000000000000000000000000000",
     "0100000000000000",
     "2b8f4bb3798306ca5130d47c4f8d4ed13aa0edccc1be6942090faeeca0d7599b"
     "7ff0fe616bb25aa0153ad6fdc88b954903c22426d478b97b22b8f9b1db00cf06"
     "470bdffbc488a8b7c701ebf4061d75c5969186497c95367809afa80bd843b040"
     "a79abc6e73a91757f1db73c8eacfa543b38f289d065ab2f3032d377b8c37fe46"},
    {"all bits set", "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
     "ffffffffffffffff",
     "e163bbf8c9a739d18925ee8362dad2cdc973df05225afb2aa26396f2a9849a4a"
     "445e0547d31c1623c537df4ba85c70a9884a35bcbf3dfab077e98b0f68135f54"
     "81d4933f8b322ac0cd762c27235ce2b31534e0244a9a2f1fd5e94498d47ff108"
     "790c009cf9e1a348032a7694cb28024cd96d3498361edb1785af752d187ab54b"},
    {"sequence patterns", "00112233445566778899aabbccddeeffffeeddccbbaa99887766554433221100",
     "0f1e2d3c4b596877",
     "60fdedbd1a280cb741d0593b6ea0309010acf18e1471f68968f4c9e311dca149"
     "b8e027b47c81e0353db013891aa5f68ea3b13dd2f3b8dd0873bf3746e7d6c567"
     "fe882395601ce8aded444867fe62ed8741420002e5d28bb573113a418c1f4008"
     "e954c188f38ec4f26bb8555e2b7c92bf4380e2ea9e553187fdd42821794416de"},
    {"random key and iv", "c46ec1b18ce8a878725a37e780dfb7351f68ed2e194c79fbc6aebee1a667975d",
     "1ada31d5cf688221",
     "838751b42d8ddd8a3d77f48825a2ba752cf4047cb308a5978ef274973be374c9"
     "6ad848065871417b08f034e681fe46a93f7d5c61d1306614d4aaf257a7cff08b"
     "16f2fda170cc18a4b58a2667ed962774af792a6e7f3c77992540711a7a136d7e"
     "8a2f8d3f93816709d45a3fa5f8ce72fde15be7b841acba3a2abd557228d9fe4f"},
};

TEST(ChaCha8Block, MatchesPublishedVectors) {
  for (const PublishedVector& vector : kVectors) {
    SCOPED_TRACE(vector.name);
    const auto iv = from_hex(vector.iv);
    const uint64_t nonce = uint64_t{le32(iv, 0)} | uint64_t{le32(iv, 4)} << 32;
    EXPECT_EQ(keystream_bytes(key_of(vector.key), nonce, 2), from_hex(vector.keystream));
  }
}

TEST(ChaCha8Block, CounterCarriesIntoItsHighWord) {
  const ChaChaKey key = key_of(kVectors[5].key);
  ChaChaBlock low_word_wrapped;
  ChaChaBlock other;
  chacha8_block(key, uint64_t{1} << 32, 0, low_word_wrapped);
  chacha8_block(key, 0, 0, other);
  EXPECT_NE(low_word_wrapped, other);
}

TEST(ChaCha8Rng, ReadsTheKeystreamWordByWordAcrossBlocksAndRefills) {
  const ChaChaKey key = key_of(kVectors[5].key);
  const auto bytes = keystream_bytes(key, 0, 9);
  std::vector<uint32_t> words;
  for (size_t at = 0; at < bytes.size(); at += 4) words.push_back(le32(bytes, at));

  ChaCha8Rng rng(key);
  // One single word first, so every 64-bit draw straddles a word pair at an odd offset and one
  // of them the refill after word 63.
  EXPECT_EQ(rng.next_u32(), words[0]);
  for (size_t at = 1; at + 1 < words.size(); at += 2) {
    const uint64_t expected = uint64_t{words[at]} | uint64_t{words[at + 1]} << 32;
    ASSERT_EQ(rng.next_u64(), expected) << "words " << at << " and " << at + 1;
  }
}

TEST(ChaCha8Rng, ZeroKeyStreamIsTheAllZeroVector) {
  ChaCha8Rng rng(ChaChaKey{});
  const auto bytes = from_hex(kVectors[0].keystream);
  for (size_t at = 0; at < bytes.size(); at += 4) ASSERT_EQ(rng.next_u32(), le32(bytes, at));
}

// Expected keys computed by hand (arbitrary-precision arithmetic) from the PCG32 step and its
// XSH-RR output.
TEST(Pcg32KeyExpansion, MatchesHandComputedKeys) {
  struct Case {
    uint64_t seed;
    ChaChaKey key;
  };
  const Case cases[] = {
      {0, {0xf973f2ec, 0x45cdb581, 0x7346f087, 0xad6cad06, 0xe3a3d0d0, 0x67e71733, 0x72ea9bf2,
           0xfe7d8ad7}},
      {1, {0x721dd8ea, 0x4e10265d, 0xf83b9c89, 0x2e78ce42, 0xda03d3ba, 0xc2d29799, 0xac560212,
           0x1bfb6673}},
      {0xFFFFFFFFFFFFFFFFULL,
       {0xe392472f, 0x102810d6, 0x952d5435, 0x435ef92c, 0x7b34e99a, 0x37c5dd03, 0xb0c77a63,
        0x3e612043}},
  };
  for (const Case& c : cases) EXPECT_EQ(pcg32_key_expansion(c.seed), c.key) << c.seed;
}

TEST(ChaCha8Rng, PathGeneratorSeedsFromTheGoldenRatioMultiple) {
  // Path 3 of base seed 4: (4 + 3) * 0x9E3779B97F4A7C15 wraps to 0x538454127b096493.
  ChaCha8Rng path = ChaCha8Rng::for_path(4, 3);
  ChaCha8Rng direct(ChaChaKey{0x8ffbc64b, 0x3d2b535f, 0x847e80b6, 0x68bf8220, 0x46975036,
                              0xaf52a106, 0x087767df, 0xe8e78fe3});
  for (int i = 0; i < 40; ++i) ASSERT_EQ(path.next_u64(), direct.next_u64());
  // Wrapping addition: base seed 2^64 - 1 and index 1 give seed 0.
  ChaCha8Rng wrapped = ChaCha8Rng::for_path(0xFFFFFFFFFFFFFFFFULL, 1);
  ChaCha8Rng zero = ChaCha8Rng::seed_from_u64(0);
  EXPECT_EQ(wrapped.next_u64(), zero.next_u64());
}

// The all-zero key's stream starts 0x2fef003e, 0xd6405f89, 0xe8b85b7f, 0xa1a5091f. Expected
// values worked out by hand from those words.
TEST(UniformBelow, MultiplyAndCarryOnKnownWords) {
  struct Case {
    uint64_t k;
    uint64_t expected;
    uint32_t next_word;  // shows how many words the draw took
  };
  const Case cases[] = {
      {6, 1, 0xd6405f89},  // one word: the high half of 0x2fef003e * 6
      {1000, 187, 0xd6405f89},
      {0x80000001, 402096159, 0xd6405f89},
      // low half 0x20000000 > 2^32 - k: a second word, whose high half adds no carry
      {0xF0000000, 753930298, 0xe8b85b7f},
      // low half 4288686656 > 2^32 - k and 4288686656 + 11889857 carries: 2660068 + 1
      {0xd8c6e0, 2660069, 0xe8b85b7f},
      // k >= 2^32: 64-bit words and a 128-bit product
      {uint64_t{1} << 32, 0xd6405f89, 0xe8b85b7f},
      {(uint64_t{1} << 40) + 7, 920203004213, 0xe8b85b7f},
      // low half large: a second 64-bit word; no carry since it is smaller than the first
      {0xFFFFFFFFFFFFFFFFULL, 0xd6405f892fef003dULL, 0xc30e842c},
      // and a carry: high half 8787622410426020268 + 1
      {0x91b7584b2265b1f5ULL, 8787622410426020269ULL, 0xc30e842c},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    ChaCha8Rng rng(ChaChaKey{});
    EXPECT_EQ(uniform_below(rng, c.k), c.expected);
    EXPECT_EQ(rng.next_u32(), c.next_word);
  }
}

TEST(UniformBelow, StaysBelowTheBound) {
  ChaCha8Rng rng = ChaCha8Rng::seed_from_u64(11);
  for (uint64_t k : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{0xFFFFFFFF},
                     uint64_t{0x100000001}, ~uint64_t{0}}) {
    for (int i = 0; i < 2000; ++i) ASSERT_LT(uniform_below(rng, k), k);
  }
}

TEST(Uniform01, TopFiftyThreeBitsOfOneDraw) {
  ChaCha8Rng rng(ChaChaKey{});
  EXPECT_EQ(uniform01(rng), static_cast<double>(0xd6405f892fef003eULL >> 11) * 0x1p-53);
  EXPECT_EQ(rng.next_u32(), 0xe8b85b7fu);
}

}  // namespace
}  // namespace kx_common
