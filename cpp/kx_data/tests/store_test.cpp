/*
 * Pins down what an in-memory bar store and the store interface's default operations promise their
 * callers. A two-row batch made by two_bars goes into MockDataStore, and expect_shares_columns
 * compares buffer addresses to show that loads hand back that same memory whatever is asked for.
 * MinimalStore overrides little beyond the required operations and logs the calls that reach it,
 * which makes the fallbacks of the interval variants visible. Refusals are compared by their full
 * display text, so rewording an error breaks these tests. A separate test holds the asset class
 * names and numeric codes in step.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <limits>

#include "kx_data/json_columns.h"
#include "kx_data/mock_store.h"
#include "kx_data/schema.h"

namespace kx_data {
namespace {

using kx_common::TimeRange;

// Nanosecond counts: 60 seconds times 10^9 here, and 1,440 of these minutes in kDay.
constexpr int64_t kMinute = 60'000'000'000;
constexpr int64_t kDay = 86'400'000'000'000;

// Derives the columns from the canonical schema instead of listing them, so a field of an already
// handled type needs no change here. Both rows carry the same filler except for timestamps (0 and
// 60,000,000,000) and doubles (100.0 and 101.0).
std::shared_ptr<arrow::RecordBatch> two_bars() {
  arrow::ArrayVector columns;
  auto schema = canonical_bar_schema();
  for (const auto& field : schema->fields()) {
    std::unique_ptr<arrow::ArrayBuilder> builder;
    EXPECT_TRUE(arrow::MakeBuilder(arrow::default_memory_pool(), field->type(), &builder).ok());
    for (int64_t row = 0; row < 2; ++row) {
      switch (field->type()->id()) {
        case arrow::Type::TIMESTAMP:
          EXPECT_TRUE(static_cast<arrow::TimestampBuilder&>(*builder).Append(row * kMinute).ok());
          break;
        case arrow::Type::UINT32:
          EXPECT_TRUE(static_cast<arrow::UInt32Builder&>(*builder).Append(1).ok());
          break;
        case arrow::Type::DOUBLE:
          EXPECT_TRUE(static_cast<arrow::DoubleBuilder&>(*builder).Append(100.0 + row).ok());
          break;
        case arrow::Type::BOOL:
          EXPECT_TRUE(static_cast<arrow::BooleanBuilder&>(*builder).Append(false).ok());
          break;
        // Whatever is not matched above is treated as UInt8. The cast is unchecked, so a schema
        // field of a new type needs its own case before this one.
        default:
          EXPECT_TRUE(static_cast<arrow::UInt8Builder&>(*builder).Append(0).ok());
      }
    }
    // Dereferencing the Result aborts the test program if Finish failed; there is no softer
    // failure path here.
    columns.push_back(*builder->Finish());
  }
  return arrow::RecordBatch::Make(schema, 2, columns);
}

// The columns of `loaded` are the very buffers of `held`, not copies.
void expect_shares_columns(const arrow::RecordBatch& loaded, const arrow::RecordBatch& held) {
  // A fatal assertion leaves only this helper, not the calling test. It stops the loop below from
  // indexing columns that `loaded` does not have.
  ASSERT_EQ(loaded.num_columns(), held.num_columns());
  EXPECT_EQ(loaded.num_rows(), held.num_rows());
  EXPECT_TRUE(loaded.schema()->Equals(*held.schema()));
  for (int i = 0; i < held.num_columns(); ++i) {
    // For these fixed-width columns buffer 0 is the validity bitmap and buffer 1 holds the values.
    // Comparing addresses tells a shared buffer from an equal copy.
    EXPECT_EQ(loaded.column_data(i)->buffers[1]->data(), held.column_data(i)->buffers[1]->data());
  }
}

TEST(Records, AssetClassNamesCodesAndSymbolIdText) {
  const std::pair<AssetClass, const char*> classes[] = {
      {AssetClass::CryptoSpot, "CryptoSpot"},
      {AssetClass::CryptoPerpetual, "CryptoPerpetual"},
      {AssetClass::CryptoFuture, "CryptoFuture"},
      {AssetClass::Equity, "Equity"},
      {AssetClass::EquityOption, "EquityOption"},
      {AssetClass::Future, "Future"},
      {AssetClass::Forex, "Forex"},
      {AssetClass::Index, "Index"},
      {AssetClass::Custom, "Custom"}};
  // The position in the table doubles as the expected code: CryptoSpot must be 0 and Custom 8.
  // Reordering the entries therefore changes what the test demands.
  for (size_t code = 0; code < std::size(classes); ++code) {
    const auto [asset_class, name] = classes[code];
    EXPECT_EQ(asset_class_name(asset_class), name);
    EXPECT_EQ(asset_class_code(asset_class), code);
    EXPECT_EQ(asset_class_from_code(code), asset_class);
    EXPECT_EQ(parse_asset_class(name).value(), asset_class);
  }
  // Nine classes take codes 0 to 8, so 9 is the first one without a class.
  EXPECT_EQ(asset_class_from_code(9), std::nullopt);
  // Parsing is exact: other letter case, a leading space, or part of a name is refused, and the
  // message repeats the text unaltered.
  for (const char* text : {"cryptospot", "CRYPTOSPOT", " CryptoSpot", "Spot", ""}) {
    EXPECT_EQ(parse_asset_class(text).error().display(),
              std::string("data error: unknown asset class in metadata: '") + text + "'");
  }
  EXPECT_EQ(symbol_id_debug(7), "SymbolId(7)");
  // The largest 32-bit id must print as unsigned; read as a signed value it would show -1.
  EXPECT_EQ(symbol_id_debug(4'294'967'295u), "SymbolId(4294967295)");
}

TEST(MockDataStore, ServesTheWholeBatchForAnySymbolRangeVersionOrInterval) {
  const auto held = two_bars();
  const MockDataStore store(held, "v-1");
  const TimeRange inside{0, kDay};
  // The held bars lie at 0 and one minute, so a store that filtered by time would return no rows
  // for this range, which starts at day 100.
  const TimeRange outside{100 * kDay, 101 * kDay};
  for (SymbolId symbol : {1u, 7u, std::numeric_limits<SymbolId>::max()}) {
    for (const TimeRange& range : {inside, outside}) {
      auto bars = store.load_bars(symbol, range, std::nullopt);
      ASSERT_TRUE(bars.ok());
      expect_shares_columns(**bars, *held);
      // This is not the store's own id "v-1", yet the load must succeed with the same buffers.
      auto versioned = store.load_bars(symbol, range, "another-version");
      ASSERT_TRUE(versioned.ok());
      expect_shares_columns(**versioned, *held);
      for (int64_t interval : {kMinute, kDay}) {
        auto at = store.load_bars_at(symbol, range, interval);
        ASSERT_TRUE(at.ok());
        expect_shares_columns(**at, *held);
      }
    }
  }
}

TEST(MockDataStore, HasOneBuiltInVersionWhateverTheDatasetName) {
  const MockDataStore store(two_bars(), "v-1");
  const DatasetVersion info = store.version_info();
  EXPECT_EQ(info.id, "v-1");
  EXPECT_EQ(info.dataset, "bars_1m");
  EXPECT_EQ(info.created_at, 1);
  EXPECT_EQ(info.schema_hash, "memory");
  EXPECT_EQ(info.row_count, 2u);
  // The advertised range runs from zero to the int64 maximum and is not computed from the two
  // bars, whose last timestamp is one minute.
  EXPECT_EQ(info.time_range, (TimeRange{0, std::numeric_limits<int64_t>::max()}));
  // Symbol 1 alone is listed, although loads succeed for other ids too.
  EXPECT_EQ(info.symbols, std::vector<SymbolId>{1});
  EXPECT_EQ(info.source_hash, "memory");
  EXPECT_EQ(compact_json_text(info.metadata), "{}");
  for (const char* dataset : {"bars_1m", "bars_1h", ""}) {
    auto active = store.active_version(dataset);
    ASSERT_TRUE(active.ok());
    EXPECT_EQ(active->id, "v-1");
    auto versions = store.list_versions(dataset);
    ASSERT_TRUE(versions.ok());
    ASSERT_EQ(versions->size(), 1u);
    EXPECT_EQ(versions->front().id, "v-1");
  }
}

TEST(MockDataStore, RefusesWritesFeaturesAndExoAndKeepsTheDefaultRefusals) {
  const MockDataStore store(two_bars(), "v-1");
  const TimeRange range{0, kDay};
  WriteOptions options;
  options.dataset = "bars_1m";
  auto written = store.write_bars(1, two_bars(), std::move(options));
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().display(), "unsupported operation: in-memory store");
  // A refused write must not add a version: the list still holds just the built-in one.
  EXPECT_EQ(store.list_versions("bars_1m")->size(), 1u);
  EXPECT_EQ(store.load_features("momentum", 1, range, {"rsi"}).error().display(),
            "unsupported operation: in-memory store");
  EXPECT_EQ(store.load_exo("vix", range).error().display(),
            "unsupported operation: in-memory store");
  EXPECT_EQ(store.load_provider_bars("binance", "BTCUSDT", "1h", range).error().display(),
            "data error: load_provider_bars not supported by this store");
  EXPECT_EQ(store.symbol_info_for_id(1).error().display(),
            "data error: symbol_info_for_id not supported by this store");
  // The refusal names symbol_info_for_id, the lookup that is unsupported, and not the operation
  // called here.
  EXPECT_EQ(store.equivalent_symbol(1, "bybit").error().display(),
            "data error: symbol_info_for_id not supported by this store");
  // Preloading counts as success even for symbol 2, which version_info does not list.
  EXPECT_TRUE(store.preload({1, 2}, range).ok());
  EXPECT_TRUE(store.preload_at({1, 2}, range, kDay).ok());
}

TEST(MockDataStore, WithoutABatchServesNoRowsOfTheBarSchema) {
  // A null batch is a valid argument: loads then yield an empty batch with the full schema, not a
  // null pointer or an error.
  const MockDataStore store(nullptr, "empty");
  auto bars = store.load_bars(1, {0, kDay}, std::nullopt);
  ASSERT_TRUE(bars.ok());
  EXPECT_EQ((*bars)->num_rows(), 0);
  EXPECT_TRUE((*bars)->schema()->Equals(*canonical_bar_schema()));
  EXPECT_EQ(store.version_info().row_count, 0u);
}

// A store that provides only the required operations, recording what reaches them.
class MinimalStore final : public StoreBackend {
 public:
  // Mutable because the overridden operations are const and still have to record themselves.
  // Entries stay in call order.
  mutable std::vector<std::string> calls;

  kx_common::Result<BatchPtr> load_bars(SymbolId symbol_id, const TimeRange& range,
                                        std::optional<std::string_view> version) const override {
    // An absent version is logged as "none", so the fallback's choice of no version can be checked
    // from the text.
    calls.push_back("load_bars " + std::to_string(symbol_id) + " " + range.debug() + " " +
                    (version ? std::string(*version) : "none"));
    return *arrow::RecordBatch::MakeEmpty(canonical_bar_schema());
  }
  kx_common::Result<BatchPtr> load_features(std::string_view, SymbolId, const TimeRange&,
                                            const std::vector<std::string>&) const override {
    return kx_common::DataError::unsupported("features");
  }
  kx_common::Result<BatchPtr> load_exo(std::string_view, const TimeRange&) const override {
    return kx_common::DataError::unsupported("exo");
  }
  kx_common::Result<std::vector<DatasetVersion>> list_versions(std::string_view) const override {
    return std::vector<DatasetVersion>{};
  }
  kx_common::Result<DatasetVersion> active_version(std::string_view) const override {
    return kx_common::DataError::data("none");
  }
  kx_common::Result<DatasetVersion> write_bars(SymbolId, BatchPtr, WriteOptions) const override {
    return kx_common::DataError::data("read-only");
  }
  // Overridden so that a preload_at falling back to it leaves a trace. Only the number of symbols
  // is kept, not their ids.
  kx_common::Status preload(const std::vector<SymbolId>& symbols, const TimeRange&) const override {
    calls.push_back("preload " + std::to_string(symbols.size()));
    return kx_common::ok_status();
  }
};

TEST(StoreBackendDefaults, IntervalVariantsFallBackIgnoringTheInterval) {
  const MinimalStore store;
  const TimeRange range{0, kDay};
  ASSERT_TRUE(store.load_bars_at(7, range, kMinute).ok());
  ASSERT_TRUE(store.load_bars_at(7, range, kDay).ok());
  ASSERT_TRUE(store.preload_at({1, 2, 3}, range, kDay).ok());
  const std::string expected = "load_bars 7 " + range.debug() + " none";
  // The first two entries are identical although the intervals were a minute and a day, which
  // shows that the interval is dropped on the way. Three symbols give "preload 3".
  EXPECT_EQ(store.calls, (std::vector<std::string>{expected, expected, "preload 3"}));
  EXPECT_EQ(store.load_provider_bars("p", "s", "1m", range).error().display(),
            "data error: load_provider_bars not supported by this store");
  EXPECT_EQ(store.equivalent_symbol(7, "x").error().display(),
            "data error: symbol_info_for_id not supported by this store");
}

}  // namespace
}  // namespace kx_data
