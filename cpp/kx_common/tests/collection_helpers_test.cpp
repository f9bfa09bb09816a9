/*
 * Tests four small helpers: copying map keys into a vector, joining equal-length paths into one
 * flat vector, allocating an Arrow buffer for doubles, and averaging open, high, low and close
 * arrays. Ordinary data is paired with edge cases such as empty input, unequal lengths or an
 * impossible size.
 */
#include <arrow/array/builder_primitive.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kx_common/f64_buffer.h"
#include "kx_common/flatten_paths.h"
#include "kx_common/map_keys.h"
#include "kx_common/ohlc_mean.h"

namespace kx_common {
namespace {

TEST(CollectMapKeys, CopiesEveryKeyInIterationOrder) {
  // Strings compare as unsigned bytes, so "B" (0x42) comes before "a" (0x61), and the key starting
  // with 0xc3 comes last.
  const std::map<std::string, int> small = {{"b", 1}, {"a", 2}, {"\xc3\xa9", 3}, {"B", 4}};
  EXPECT_EQ(collect_map_keys(small), (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
  EXPECT_TRUE(collect_map_keys(std::map<std::string, int>{}).empty());

  struct Wide {
    double values[16] = {};
  };
  std::unordered_map<std::string, Wide> wide;
  wide["x"];
  wide["y"];
  // An unordered_map promises no particular order, so the expected keys come from walking the same
  // unchanged map.
  std::vector<std::string> expected;
  for (const auto& entry : wide) expected.push_back(entry.first);
  EXPECT_EQ(collect_map_keys_wide(wide), expected);
}

TEST(FlattenPaths, JoinsPathsInOrder) {
  auto flat = flatten_paths({{1.0, 2.0, 3.0}, {4.0, 5.0, 6.0}});
  ASSERT_TRUE(flat.ok());
  EXPECT_EQ(*flat, (std::vector<double>{1, 2, 3, 4, 5, 6}));

  auto none = flatten_paths({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  auto empty_paths = flatten_paths({{}, {}});
  ASSERT_TRUE(empty_paths.ok());
  EXPECT_TRUE(empty_paths->empty());
}

TEST(FlattenPaths, RefusesPathsOfUnequalLength) {
  // Path 1 matches path 0, so the message must name path 2, the first whose length differs.
  auto flat = flatten_paths({{1.0, 2.0}, {3.0, 4.0}, {5.0}});
  ASSERT_FALSE(flat.ok());
  EXPECT_EQ(flat.error().kind(), DataError::Kind::Data);
  EXPECT_EQ(flat.error().display(),
            "data error: paths of unequal length: path 0 has 2 values, path 2 has 1");
}

TEST(AllocF64Buffer, AlignedBufferOrErrorWhenMemoryRunsOut) {
  auto buffer = alloc_f64_buffer(8 * 1000);
  ASSERT_TRUE(buffer.ok());
  EXPECT_EQ((*buffer)->size(), 8000);
  EXPECT_EQ(reinterpret_cast<uintptr_t>((*buffer)->data()) % 8, 0u);
  auto* values = reinterpret_cast<double*>((*buffer)->mutable_data());
  std::fill(values, values + 1000, 1.5);
  EXPECT_EQ(values[999], 1.5);

  // Both sizes are far beyond what can be allocated; the second, the largest size_t, would also
  // become -1 as a signed 64-bit size.
  for (size_t bytes : {size_t{1} << 62, ~size_t{0}}) {
    auto huge = alloc_f64_buffer(bytes);
    ASSERT_FALSE(huge.ok()) << bytes;
    EXPECT_EQ(huge.error().kind(), DataError::Kind::Arrow);
  }
}

// An empty `valid` marks every slot as valid; otherwise it needs one flag per value. The checks
// are EXPECT because ASSERT cannot be used in a function that returns a value.
std::shared_ptr<arrow::DoubleArray> doubles(const std::vector<double>& values,
                                            const std::vector<bool>& valid = {}) {
  arrow::DoubleBuilder builder;
  if (valid.empty()) {
    EXPECT_TRUE(builder.AppendValues(values).ok());
  } else {
    EXPECT_TRUE(builder.AppendValues(values, valid).ok());
  }
  std::shared_ptr<arrow::DoubleArray> out;
  EXPECT_TRUE(builder.Finish(&out).ok());
  return out;
}

TEST(CollectF64Vec, QuarterOfOpenHighLowCloseOnStoredValues) {
  auto open = doubles({1.0, 10.0, 0.1});
  auto high = doubles({2.0, 20.0, 0.2});
  // A null slot still contributes the value it stores.
  auto low = doubles({3.0, 30.0, 0.3}, {true, false, true});
  auto close = doubles({4.0, 40.0, 0.4});
  auto mean = collect_f64_vec(*open, *high, *low, *close);
  ASSERT_TRUE(mean.ok());
  ASSERT_EQ(mean->size(), 3u);
  EXPECT_EQ((*mean)[0], 2.5);
  EXPECT_EQ((*mean)[1], 25.0);
  // Floating-point sums round at each addition, so adding in another order could miss this exact
  // comparison.
  EXPECT_EQ((*mean)[2], ((0.1 + 0.2) + 0.3 + 0.4) * 0.25);  // this grouping, bit for bit

  // Sliced arrays read from their offset.
  auto sliced = collect_f64_vec(*std::static_pointer_cast<arrow::DoubleArray>(open->Slice(1)),
                                *std::static_pointer_cast<arrow::DoubleArray>(high->Slice(1)),
                                *std::static_pointer_cast<arrow::DoubleArray>(low->Slice(1)),
                                *std::static_pointer_cast<arrow::DoubleArray>(close->Slice(1)));
  ASSERT_TRUE(sliced.ok());
  // Slice(1) shares the buffers and moves the offset, so the first mean is (10 + 20 + 30 + 40) / 4
  // = 25; reading from the buffer start would give 2.5.
  EXPECT_EQ((*sliced)[0], 25.0);

  auto empty = doubles({});
  auto none = collect_f64_vec(*empty, *empty, *empty, *empty);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(CollectF64Vec, RefusesArraysOfDifferentLength) {
  auto three = doubles({1.0, 2.0, 3.0});
  auto two = doubles({1.0, 2.0});
  auto mean = collect_f64_vec(*three, *three, *two, *three);
  ASSERT_FALSE(mean.ok());
  EXPECT_EQ(mean.error().display(),
            "data error: open, high, low and close differ in length: 3, 3, 2, 3");
}

}  // namespace
}  // namespace kx_common
