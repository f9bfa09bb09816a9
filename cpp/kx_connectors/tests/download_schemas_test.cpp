/*
 * Pins the Arrow schemas that downloaded bars, trades and funding rates use, and the checks
 * make_batch applies when columns are joined to a schema. The small builders turn literal values
 * into arrays, with std::nullopt becoming an Arrow null. The batch test starts from a good funding
 * batch and then breaks one property at a time, so each refusal has a single cause.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include "kx_connectors/download_schemas.h"
#include "kx_connectors/record_batch.h"
#include "kx_data/schema.h"

namespace kx_connectors {
namespace {

std::vector<std::string> nullable_fields(const arrow::Schema& schema) {
  std::vector<std::string> out;
  for (const auto& field : schema.fields()) {
    if (field->nullable()) out.push_back(field->name());
  }
  return out;
}

TEST(DownloadSchemasTest, BarSchemaIsTheStoresSchema) {
  // With check_metadata on, a difference in key-value metadata alone fails too, not just one in
  // names, types or nullability.
  EXPECT_TRUE(bar_schema()->Equals(*kx_data::canonical_bar_schema(), /*check_metadata=*/true));
  EXPECT_EQ(bar_schema()->num_fields(), 16);
}

TEST(DownloadSchemasTest, TradeAndFundingFieldsTypesAndNullability) {
  const auto trades = trade_schema();
  EXPECT_EQ(trades->ToString(),
            "timestamp: timestamp[ns, tz=UTC] not null\nreceived_at: timestamp[ns, tz=UTC] not "
            "null\nprovider: string not null\nsymbol_raw: string not null\nsymbol_id: uint32 not "
            "null\nprice: double not null\nquantity: double not null\nside: uint8 not "
            "null\ntrade_id: string not null\nconditions: string");
  EXPECT_EQ(nullable_fields(*trades), std::vector<std::string>{"conditions"});
  const auto funding = funding_schema();
  EXPECT_EQ(funding->ToString(),
            "timestamp: timestamp[ns, tz=UTC] not null\nsymbol: string not null\nfunding_rate: "
            "double not null\nmark_price: double");
  // Schema::Equals ignores metadata by default, so the comparison below would not notice any; its
  // absence needs a check of its own.
  EXPECT_EQ(trades->metadata(), nullptr);
  EXPECT_TRUE(trade_schema()->Equals(*trades));
}

// Builder must offer Append for a Value and AppendNull. Append statuses are dropped and ValueOrDie
// aborts the process on failure, which suits short literal columns only.
template <class Builder, class Value>
std::shared_ptr<arrow::Array> finish(Builder& builder,
                                     const std::vector<std::optional<Value>>& values) {
  for (const auto& value : values) {
    if (value) {
      (void)builder.Append(*value);
    } else {
      (void)builder.AppendNull();
    }
  }
  return builder.Finish().ValueOrDie();
}

// The type is a parameter so that a case can build a column with the wrong time zone.
std::shared_ptr<arrow::Array> timestamps(const std::shared_ptr<arrow::DataType>& type,
                                         std::vector<std::optional<int64_t>> values) {
  arrow::TimestampBuilder builder(type, arrow::default_memory_pool());
  return finish(builder, values);
}

std::shared_ptr<arrow::Array> strings(std::vector<std::string> values) {
  arrow::StringBuilder builder;
  (void)builder.AppendValues(values);
  return builder.Finish().ValueOrDie();
}

std::shared_ptr<arrow::Array> doubles(std::vector<std::optional<double>> values) {
  arrow::DoubleBuilder builder;
  return finish(builder, values);
}

TEST(DownloadSchemasTest, BatchesAreCheckedAgainstTheSchema) {
  const auto utc = arrow::timestamp(arrow::TimeUnit::NANO, "UTC");
  // The null in mark_price is accepted because that field is nullable.
  auto good = make_batch(funding_schema(), {timestamps(utc, {1, 2}), strings({"A", "A"}),
                                            doubles({0.1, 0.2}), doubles({std::nullopt, 5.0})});
  ASSERT_TRUE(good.ok()) << good.error().display();
  EXPECT_EQ((*good)->num_rows(), 2);

  // Zero rows still make a valid batch with the full schema, so an empty download is not an error.
  auto empty = make_batch(funding_schema(),
                          {timestamps(utc, {}), strings({}), doubles({}), doubles({})});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE((*empty)->schema()->Equals(*funding_schema()));
  EXPECT_EQ((*empty)->num_rows(), 0);

  // The other columns are valid, leaving the null funding_rate as the one fault.
  auto null_rate = make_batch(funding_schema(), {timestamps(utc, {1}), strings({"A"}),
                                                 doubles({std::nullopt}), doubles({1.0})});
  ASSERT_FALSE(null_rate.ok());
  EXPECT_EQ(null_rate.error().display(),
            "arrow error: Invalid argument error: Column 'funding_rate' is declared as "
            "non-nullable but contains null values");

  // A timestamp without a zone is a different Arrow type from the UTC one, even at the same unit,
  // and is refused rather than converted.
  auto no_zone = make_batch(funding_schema(),
                            {timestamps(arrow::timestamp(arrow::TimeUnit::NANO), {1}),
                             strings({"A"}), doubles({1.0}), doubles({1.0})});
  ASSERT_FALSE(no_zone.ok());
  EXPECT_EQ(no_zone.error().kind(), kx_common::DataError::Kind::Arrow);

  // The symbol column has one row against two in the others.
  auto short_column = make_batch(funding_schema(), {timestamps(utc, {1, 2}), strings({"A"}),
                                                    doubles({1.0, 2.0}), doubles({1.0, 2.0})});
  EXPECT_FALSE(short_column.ok());
  // One column cannot fill a schema of four fields.
  EXPECT_FALSE(make_batch(funding_schema(), {timestamps(utc, {1})}).ok());
}

}  // namespace
}  // namespace kx_connectors
