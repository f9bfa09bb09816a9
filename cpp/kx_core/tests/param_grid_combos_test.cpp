#include "kx_core/drivers/param_grid_combos.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kx_core {
namespace {

using kx_common::LiteralValue;

LiteralValue i(int64_t value) { return LiteralValue::int64(value); }

TEST(ParamGridCombos, NamesSortedFirstChangeSlowest) {
  // Written in the opposite order on purpose: the expansion follows the names, not the input.
  const ParamGrid grid = {{"b", {i(1), i(2)}}, {"a", {i(10), i(20), i(30)}}};
  const std::vector<ParamCombo> expected = {
      {{"a", i(10)}, {"b", i(1)}}, {{"a", i(10)}, {"b", i(2)}}, {{"a", i(20)}, {"b", i(1)}},
      {{"a", i(20)}, {"b", i(2)}}, {{"a", i(30)}, {"b", i(1)}}, {{"a", i(30)}, {"b", i(2)}},
  };
  EXPECT_EQ(param_grid_combos(grid), expected);
}

TEST(ParamGridCombos, NameOrderIsBytewiseWithPrefixesFirst) {
  // "Z" (0x5a) before "a" (0x61); "a" before "ab"; a byte above 0x7f after every ASCII name.
  const ParamGrid grid = {{"ab", {i(1), i(2)}},
                          {"a", {i(3), i(4)}},
                          {"Z", {i(5)}},
                          {"\xc3\xa9", {i(6), i(7)}}};
  const std::vector<ParamCombo> combos = param_grid_combos(grid);
  ASSERT_EQ(combos.size(), 8u);
  // The last name changes fastest, "ab" every second combination, "a" slowest.
  EXPECT_EQ(combos[0].at("\xc3\xa9"), i(6));
  EXPECT_EQ(combos[1].at("\xc3\xa9"), i(7));
  EXPECT_EQ(combos[1].at("ab"), i(1));
  EXPECT_EQ(combos[2].at("ab"), i(2));
  EXPECT_EQ(combos[3].at("a"), i(3));
  EXPECT_EQ(combos[4].at("a"), i(4));
  for (const auto& combo : combos) EXPECT_EQ(combo.at("Z"), i(5));
}

TEST(ParamGridCombos, EmptyGridAndEmptyValueLists) {
  EXPECT_EQ(param_grid_combos({}), (std::vector<ParamCombo>{ParamCombo{}}));
  EXPECT_TRUE(param_grid_combos({{"a", {i(1), i(2)}}, {"b", {}}}).empty());
  EXPECT_TRUE(param_grid_combos({{"a", {}}}).empty());
}

TEST(ParamGridCombos, ValuesAreCopiedAsListedDuplicatesIncluded) {
  const ParamGrid grid = {{"p",
                           {LiteralValue::nan(), LiteralValue::null(), LiteralValue::utf8("x"),
                            LiteralValue::float64(-0.0), LiteralValue::float64(-0.0)}}};
  const std::vector<ParamCombo> combos = param_grid_combos(grid);
  ASSERT_EQ(combos.size(), 5u);
  for (size_t k = 0; k < combos.size(); ++k) {
    EXPECT_EQ(combos[k].size(), 1u);
    EXPECT_EQ(combos[k].at("p"), grid.at("p")[k]);
  }
  EXPECT_EQ(combos[3], combos[4]);
}

}  // namespace
}  // namespace kx_core
