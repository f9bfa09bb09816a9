/*
 * Checks a vector that keeps its values in the Arrow column pool and can hand its block over as an
 * Arrow buffer. One test follows the block by address and by the pool's byte count; the other sets
 * the vector beside std::vector through growth, copy, move and resize.
 */
#include "kx_common/pooled_vector.h"

#include <gtest/gtest.h>

#include <vector>

#include "kx_common/column_pool.h"

namespace kx_common {
namespace {

TEST(PooledVector, HoldsItsValuesInTheColumnPoolAndHandsTheBlockOverWithoutACopy) {
  arrow::MemoryPool* pool = column_pool();
  // Other users may hold bytes in the same pool, so every later count is taken relative to this
  // one.
  const int64_t before = pool->bytes_allocated();
  {
    PooledVector<double> values;
    values.reserve(1000);
    // 1000 doubles of 8 bytes make 8000. The 1000 values pushed next fit the reservation, so the
    // address kept in data stays valid until the handover.
    EXPECT_EQ(pool->bytes_allocated(), before + 8000);
    for (int i = 0; i < 1000; ++i) values.push_back(i * 0.5);
    const double* data = values.data();

    const std::shared_ptr<arrow::Buffer> buffer = values.take_buffer();
    EXPECT_EQ(buffer->data(), reinterpret_cast<const uint8_t*>(data));
    EXPECT_EQ(buffer->size(), 8000);
    EXPECT_EQ(reinterpret_cast<const double*>(buffer->data())[999], 999 * 0.5);
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(pool->bytes_allocated(), before + 8000);  // the buffer owns the block now
  }
  EXPECT_EQ(pool->bytes_allocated(), before);

  // Nothing stored still gives a buffer with a block behind it.
  PooledVector<double> none;
  const std::shared_ptr<arrow::Buffer> empty = none.take_buffer();
  EXPECT_EQ(empty->size(), 0);
  EXPECT_NE(empty->data(), nullptr);
}

TEST(PooledVector, BehavesAsTheVectorItStandsFor) {
  PooledVector<double> grown;
  std::vector<double> expected;
  for (int i = 0; i < 100; ++i) {  // past several reallocations
    grown.push_back(i);
    expected.push_back(i);
  }
  EXPECT_EQ(grown, expected);

  PooledVector<double> copy = grown;
  copy[0] = -1.0;
  // Drops the 99 at the end of the copy, leaving 99 values that end in 98, while grown keeps all
  // 100.
  copy.pop_back();
  EXPECT_EQ(grown, expected);  // a copy has storage of its own
  EXPECT_EQ(copy.size(), 99u);
  EXPECT_EQ(copy.back(), 98.0);

  const PooledVector<double> moved = std::move(copy);
  EXPECT_EQ(moved[0], -1.0);
  EXPECT_EQ(std::vector<double>(moved).size(), 99u);

  PooledVector<double> resized = std::vector<double>{1, 2};
  // Growing from 2 to 4 fills just the new places with 7.0; the shrink below keeps the front.
  resized.resize(4, 7.0);
  EXPECT_EQ(resized, (std::vector<double>{1, 2, 7, 7}));
  resized.resize(1);
  EXPECT_EQ(resized, (std::vector<double>{1}));
  resized.clear();
  EXPECT_TRUE(resized.empty());
  EXPECT_EQ(PooledVector<double>(3, 0.5), (std::vector<double>{0.5, 0.5, 0.5}));
}

}  // namespace
}  // namespace kx_common
