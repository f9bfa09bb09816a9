#pragma once

// Comparison of two runs' results bit for bit, for tests that run the same work two ways.

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "kx_core/pipeline/run_output.h"

namespace kx_core::testing {

// Every buffer byte for byte: equal doubles that differ in sign of zero or NaN payload differ.
inline void expect_bit_identical(const arrow::ArrayData& a, const arrow::ArrayData& b,
                                 const std::string& what) {
  ASSERT_EQ(a.length, b.length) << what;
  ASSERT_TRUE(a.type->Equals(*b.type)) << what;
  ASSERT_EQ(a.buffers.size(), b.buffers.size()) << what;
  for (size_t i = 0; i < a.buffers.size(); ++i) {
    if (a.buffers[i] == nullptr || b.buffers[i] == nullptr) {
      EXPECT_EQ(a.buffers[i] == nullptr, b.buffers[i] == nullptr) << what;
      continue;
    }
    EXPECT_TRUE(a.buffers[i]->Equals(*b.buffers[i])) << what << " buffer " << i;
  }
}

// Everything a run computes; the timings are left out.
inline void expect_same_results(const RunOutput& a, const RunOutput& b) {
  expect_bit_identical(*a.equity_curve->data(), *b.equity_curve->data(), "equity_curve");
  expect_bit_identical(*a.daily_returns->data(), *b.daily_returns->data(), "daily_returns");
  for (const auto& [name, first, second] :
       {std::tuple{"positions", a.positions, b.positions}, {"trades", a.trades, b.trades}}) {
    ASSERT_TRUE(first->schema()->Equals(*second->schema())) << name;
    for (int c = 0; c < first->num_columns(); ++c) {
      expect_bit_identical(*first->column_data(c), *second->column_data(c),
                           std::string(name) + "." + first->schema()->field(c)->name());
    }
  }
  EXPECT_EQ(a.metrics, b.metrics);
  EXPECT_EQ(a.warnings, b.warnings);
  // The run id and the timestamp are new for every run, and the data version follows the store.
  EXPECT_EQ(a.manifest.strategy_name, b.manifest.strategy_name);
  EXPECT_EQ(a.manifest.strategy_code_hash, b.manifest.strategy_code_hash);
  EXPECT_EQ(a.manifest.parameters, b.manifest.parameters);
}

}  // namespace kx_core::testing
