#include "kx_common/column_pool.h"

#include <arrow/buffer.h>
#include <gtest/gtest.h>

#include <cstring>

namespace kx_common {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kKeeps = false;
#else
constexpr bool kKeeps = true;
#endif

TEST(ColumnPool, AFreedColumnServesTheNextOfItsSizeAndTheCountsStayTrue) {
  arrow::MemoryPool* pool = column_pool();
  const int64_t size = 3 << 20;
  const int64_t before = pool->bytes_allocated();
  uint8_t* first = nullptr;
  ASSERT_TRUE(pool->Allocate(size, &first).ok());
  EXPECT_EQ(pool->bytes_allocated(), before + size);
  std::memset(first, 7, static_cast<size_t>(size));
  pool->Free(first, size);
  EXPECT_EQ(pool->bytes_allocated(), before);

  // Another size or alignment takes other memory; the same size takes the kept block.
  uint8_t* other = nullptr;
  ASSERT_TRUE(pool->Allocate(size + 64, &other).ok());
  uint8_t* aligned = nullptr;
  ASSERT_TRUE(pool->Allocate(size, 4096, &aligned).ok());
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 4096, 0u);
  uint8_t* again = nullptr;
  ASSERT_TRUE(pool->Allocate(size, &again).ok());
  if (kKeeps) {
    EXPECT_EQ(again, first);
  }
  EXPECT_EQ(pool->bytes_allocated(), before + 3 * size + 64);

  // A kept block grows and shrinks as any block of the pool does, its bytes kept.
  again[size - 1] = 42;
  ASSERT_TRUE(pool->Reallocate(size, 2 * size, &again).ok());
  EXPECT_EQ(again[size - 1], 42);
  EXPECT_EQ(pool->bytes_allocated(), before + 4 * size + 64);
  pool->Free(again, 2 * size);
  pool->Free(aligned, size, 4096);
  pool->Free(other, size + 64);
  EXPECT_EQ(pool->bytes_allocated(), before);
  pool->ReleaseUnused();

  // Small buffers go straight through, and Arrow buffers made on the pool return to it.
  {
    auto buffer = arrow::AllocateBuffer(1000, column_pool());
    ASSERT_TRUE(buffer.ok());
    EXPECT_EQ(pool->bytes_allocated(), before + (*buffer)->capacity());
  }
  EXPECT_EQ(pool->bytes_allocated(), before);
}

}  // namespace
}  // namespace kx_common
