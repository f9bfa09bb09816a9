/*
 * Holds the SHA-256 hex helper and the UUID v4 formatter to fixed expected texts, and the random
 * sources to shape, spread and a filled buffer.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kx_common/secure_random.h"
#include "kx_common/sha256.h"
#include "kx_common/uuid.h"

namespace kx_common {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A million bytes is exactly 15,625 blocks of 64, so the padding has to go into a block of its
  // own.
  EXPECT_EQ(sha256_hex(std::string(1'000'000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Embedded zero bytes are hashed, not treated as terminators.
  EXPECT_NE(sha256_hex(std::string("a\0b", 3)), sha256_hex("a"));
}

TEST(Uuid, TextSetsVersionAndVariantBits) {
  std::array<unsigned char, 16> ones;
  ones.fill(0xff);
  // Byte 6 keeps its low four bits under the version 4, and byte 8 its low six bits under the
  // variant bits 10, so 0xff turns into 4f and bf.
  EXPECT_EQ(uuid_v4_text(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_v4_text({}), "00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(uuid_v4_text({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67,
                          0x89, 0xab, 0xcd, 0xef}),
            "01234567-89ab-4def-8123-456789abcdef");
}

TEST(Uuid, RandomIdsAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto id = uuid_v4();
    ASSERT_TRUE(id.ok()) << id.error().display();
    ASSERT_EQ(id->size(), 36u);
    for (size_t k = 0; k < id->size(); ++k) {
      const char c = (*id)[k];
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(c, '-');
      } else {
        ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *id;
      }
    }
    EXPECT_EQ((*id)[14], '4');
    // Character 19 opens the fourth group. Its top two bits are fixed at 10, which leaves only 8,
    // 9, a or b.
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos);
    seen.insert(*id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(SecureRandom, FillsTheWholeBuffer) {
  // 4096 random bytes that are all zero would mean nothing was written.
  std::vector<unsigned char> bytes(4096, 0);
  ASSERT_TRUE(fill_secure_random(bytes).ok());
  EXPECT_NE(std::count(bytes.begin(), bytes.end(), 0), 4096);
  // An empty buffer is a success, not an error.
  EXPECT_TRUE(fill_secure_random({}).ok());
}

}  // namespace
}  // namespace kx_common
