/*
 * Pins the JSON written for performance metrics and their nested trade statistics and signal
 * quality, in the compact and the pretty layout. The structural tests fill each field with a
 * number derived from its position, serialize, parse the text back and compare keys and values in
 * order. Others compare the exact text, which also fixes indentation, number formatting and the
 * treatment of non-finite values.
 */
#include "kx_analytics/metrics_json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kx_common/json/value.h"

namespace kx_analytics {
namespace {

using kx_common::json::Value;

// The order is part of the contract: expect_numbered compares entry i with the i-th member of the
// parsed object, so a new field must enter this list and numbered_metrics at the same position.
const std::vector<std::string> kMetricKeys = {"total_return",
                                              "cagr",
                                              "volatility",
                                              "sharpe",
                                              "sortino",
                                              "calmar",
                                              "max_drawdown",
                                              "skewness",
                                              "kurtosis",
                                              "tail_ratio",
                                              "omega_ratio",
                                              "ulcer_index",
                                              "best_day",
                                              "worst_day",
                                              "avg_daily_return",
                                              "pct_positive_days",
                                              "max_drawdown_duration_days",
                                              "tstat_sharpe",
                                              "alpha",
                                              "beta",
                                              "tstat_alpha"};
// Same rule as for kMetricKeys, matched by numbered_trade_stats. Inserting a key also shifts the
// positions in kTradeCounts.
const std::vector<std::string> kTradeKeys = {"total_trades",
                                             "round_trips",
                                             "win_rate",
                                             "profit_factor",
                                             "expectancy",
                                             "avg_win",
                                             "avg_loss",
                                             "max_consecutive_wins",
                                             "max_consecutive_losses",
                                             "avg_holding_seconds",
                                             "median_holding_seconds",
                                             "min_holding_seconds",
                                             "max_holding_seconds",
                                             "total_fees",
                                             "sl_exits",
                                             "tp_exits",
                                             "trailing_exits"};
// No entry here is a count, so the values given for these keys run 0.5, 1.5 and so on up to 4.5.
const std::vector<std::string> kQualityKeys = {"avg_mae", "avg_mfe", "avg_entry_efficiency",
                                               "avg_exit_efficiency", "edge_ratio"};
// Positions of the counts among the trade statistics.
const std::vector<size_t> kTradeCounts = {0, 1, 7, 8, 14, 15, 16};

// Field i holds i + 0.5 (counts hold i + 1), so a key written for the wrong field shows.
PerformanceMetrics numbered_metrics() {
  PerformanceMetrics m;
  // The pointers follow kMetricKeys: total_return at position 0 gets 0.5 and tstat_alpha at
  // position 20 gets 20.5. A pointer out of place would show up as a wrong value for a correct
  // key.
  double* fields[] = {&m.total_return,
                      &m.cagr,
                      &m.volatility,
                      &m.sharpe,
                      &m.sortino,
                      &m.calmar,
                      &m.max_drawdown,
                      &m.skewness,
                      &m.kurtosis,
                      &m.tail_ratio,
                      &m.omega_ratio,
                      &m.ulcer_index,
                      &m.best_day,
                      &m.worst_day,
                      &m.avg_daily_return,
                      &m.pct_positive_days,
                      &m.max_drawdown_duration_days,
                      &m.tstat_sharpe,
                      &m.alpha,
                      &m.beta,
                      &m.tstat_alpha};
  for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = static_cast<double>(i) + 0.5;
  return m;
}

// Values follow the positions in kTradeKeys: win_rate at 2 holds 2.5, while the count
// max_consecutive_wins at 7 holds 8. Counts take i + 1 because an integer cannot hold the half.
TradeStats numbered_trade_stats() {
  TradeStats t;
  t.total_trades = 1;
  t.round_trips = 2;
  t.win_rate = 2.5;
  t.profit_factor = 3.5;
  t.expectancy = 4.5;
  t.avg_win = 5.5;
  t.avg_loss = 6.5;
  t.max_consecutive_wins = 8;
  t.max_consecutive_losses = 9;
  t.avg_holding_seconds = 9.5;
  t.median_holding_seconds = 10.5;
  t.min_holding_seconds = 11.5;
  t.max_holding_seconds = 12.5;
  t.total_fees = 13.5;
  t.sl_exits = 15;
  t.tp_exits = 16;
  t.trailing_exits = 17;
  return t;
}

// A parse failure is recorded with the offending text, and a default Value is returned so that the
// failed result is never dereferenced.
Value parsed(const std::string& text) {
  auto value = kx_common::json::parse_json_value(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : Value();
}

// Checks the leading members against `keys` and leaves the `extra_keys` nested blocks behind them
// to the caller. A failed ASSERT ends only this helper, and the calling test runs on.
void expect_numbered(const Value& object, const std::vector<std::string>& keys,
                     const std::vector<size_t>& counts, size_t extra_keys) {
  ASSERT_TRUE(object.is_object());
  const auto& members = object.as_object();
  // Checking the size first keeps the loop from indexing past the parsed members.
  ASSERT_EQ(members.size(), keys.size() + extra_keys);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(members[i].key, keys[i]);
    const auto& number = members[i].value.as_number();
    const bool is_count = std::find(counts.begin(), counts.end(), i) != counts.end();
    if (is_count) {
      // The number's kind is checked besides its value, so a count written as 1.0 fails although
      // it equals 1.
      EXPECT_EQ(number.kind, kx_common::json::Number::Kind::Unsigned) << keys[i];
      EXPECT_EQ(number.u, i + 1) << keys[i];
    } else {
      EXPECT_EQ(number.kind, kx_common::json::Number::Kind::Float) << keys[i];
      EXPECT_EQ(number.f, static_cast<double>(i) + 0.5) << keys[i];
    }
  }
}

TEST(MetricsJson, KeysInFieldOrderAndNestedBlocksOnlyWhenPresent) {
  PerformanceMetrics metrics = numbered_metrics();
  // The same expectations run for both layouts, as parsing removes the difference in whitespace.
  for (int layout = 0; layout < 2; ++layout) {
    auto write = [&](const PerformanceMetrics& m) {
      std::string out;
      layout == 0 ? performance_metrics_serialize(out, m)
                  : performance_metrics_serialize_pretty(out, m);
      return out;
    };
    // No trade statistics: 21 keys, ending with tstat_alpha, no "trade_stats": null.
    const std::string bare = write(metrics);
    // The parsed check would catch an extra member too; the text search states directly that an
    // absent block leaves no trace, not even a null.
    EXPECT_EQ(bare.find("trade_stats"), std::string::npos);
    expect_numbered(parsed(bare), kMetricKeys, {}, 0);

    // Trade statistics without signal quality: 17 keys ending with trailing_exits.
    PerformanceMetrics with_trades = metrics;
    with_trades.trade_stats = numbered_trade_stats();
    const Value trades = parsed(write(with_trades));
    // One extra key is allowed for the nested block, and the next line requires it to be the last
    // member.
    expect_numbered(trades, kMetricKeys, {}, 1);
    EXPECT_EQ(trades.as_object().back().key, "trade_stats");
    expect_numbered(*trades.find("trade_stats"), kTradeKeys, kTradeCounts, 0);

    // The five values are again position + 0.5, so expect_numbered can check this block with an
    // empty list of counts.
    with_trades.trade_stats->signal_quality = SignalQuality{0.5, 1.5, 2.5, 3.5, 4.5};
    const Value quality = parsed(write(with_trades));
    const Value& stats = *quality.find("trade_stats");
    expect_numbered(stats, kTradeKeys, kTradeCounts, 1);
    EXPECT_EQ(stats.as_object().back().key, "signal_quality");
    expect_numbered(*stats.find("signal_quality"), kQualityKeys, {}, 0);
  }
}

// JSON has no token for NaN or infinity, so all three non-finite values must come out as null. A
// zero double is written 0.0 and a zero count 0, which lets a reader tell the two kinds apart.
TEST(MetricsJson, NonFiniteFloatsAreNullAndZerosKeepTheirClass) {
  PerformanceMetrics metrics;
  metrics.sharpe = std::nan("");
  metrics.tail_ratio = std::numeric_limits<double>::infinity();
  metrics.omega_ratio = -std::numeric_limits<double>::infinity();
  // A small value checks the exponent form, 1e-7, and the negative one below checks the sign.
  metrics.total_return = 1e-7;
  metrics.max_drawdown = -0.25;
  TradeStats stats;
  // Sets a non-finite value inside the nested block as well, so the null rule is tested below the
  // top level.
  stats.profit_factor = std::numeric_limits<double>::infinity();
  metrics.trade_stats = stats;
  std::string out;
  performance_metrics_serialize(out, metrics);
  // The whole text is compared, so key order, separators and the form of every default zero are
  // fixed at once.
  EXPECT_EQ(out,
            "{\"total_return\":1e-7,\"cagr\":0.0,\"volatility\":0.0,\"sharpe\":null,"
            "\"sortino\":0.0,\"calmar\":0.0,\"max_drawdown\":-0.25,\"skewness\":0.0,"
            "\"kurtosis\":0.0,\"tail_ratio\":null,\"omega_ratio\":null,\"ulcer_index\":0.0,"
            "\"best_day\":0.0,\"worst_day\":0.0,\"avg_daily_return\":0.0,"
            "\"pct_positive_days\":0.0,\"max_drawdown_duration_days\":0.0,"
            "\"tstat_sharpe\":0.0,\"alpha\":0.0,\"beta\":0.0,\"tstat_alpha\":0.0,"
            "\"trade_stats\":{\"total_trades\":0,\"round_trips\":0,\"win_rate\":0.0,"
            "\"profit_factor\":null,\"expectancy\":0.0,\"avg_win\":0.0,\"avg_loss\":0.0,"
            "\"max_consecutive_wins\":0,\"max_consecutive_losses\":0,"
            "\"avg_holding_seconds\":0.0,\"median_holding_seconds\":0.0,"
            "\"min_holding_seconds\":0.0,\"max_holding_seconds\":0.0,\"total_fees\":0.0,"
            "\"sl_exits\":0,\"tp_exits\":0,\"trailing_exits\":0}}");
}

// Each level indents by two spaces: members of the outer object by two, those of signal_quality by
// four, and the inner closing brace lines up with its key.
TEST(MetricsJson, PrettyNestsTheBlocksAtTheirLevels) {
  TradeStats stats;
  stats.total_trades = 4;
  // The NaN in third place must become null in the pretty and the compact text alike.
  stats.signal_quality = SignalQuality{0.1, 0.2, std::nan(""), 0.4, 0.5};
  std::string out;
  trade_stats_serialize_pretty(out, stats);
  EXPECT_EQ(out,
            "{\n"
            "  \"total_trades\": 4,\n"
            "  \"round_trips\": 0,\n"
            "  \"win_rate\": 0.0,\n"
            "  \"profit_factor\": 0.0,\n"
            "  \"expectancy\": 0.0,\n"
            "  \"avg_win\": 0.0,\n"
            "  \"avg_loss\": 0.0,\n"
            "  \"max_consecutive_wins\": 0,\n"
            "  \"max_consecutive_losses\": 0,\n"
            "  \"avg_holding_seconds\": 0.0,\n"
            "  \"median_holding_seconds\": 0.0,\n"
            "  \"min_holding_seconds\": 0.0,\n"
            "  \"max_holding_seconds\": 0.0,\n"
            "  \"total_fees\": 0.0,\n"
            "  \"sl_exits\": 0,\n"
            "  \"tp_exits\": 0,\n"
            "  \"trailing_exits\": 0,\n"
            "  \"signal_quality\": {\n"
            "    \"avg_mae\": 0.1,\n"
            "    \"avg_mfe\": 0.2,\n"
            "    \"avg_entry_efficiency\": null,\n"
            "    \"avg_exit_efficiency\": 0.4,\n"
            "    \"edge_ratio\": 0.5\n"
            "  }\n"
            "}");

  std::string compact;
  // signal_quality_serialize is called on the block alone, so its output must begin at its own
  // brace, without the key that names it inside the trade statistics.
  signal_quality_serialize(compact, *stats.signal_quality);
  EXPECT_EQ(compact,
            "{\"avg_mae\":0.1,\"avg_mfe\":0.2,\"avg_entry_efficiency\":null,"
            "\"avg_exit_efficiency\":0.4,\"edge_ratio\":0.5}");
  std::string pretty_quality;
  signal_quality_serialize_pretty(pretty_quality, *stats.signal_quality);
  std::string compact_stats;
  trade_stats_serialize(compact_stats, stats);
  // Pretty and compact carry the same content.
  EXPECT_EQ(parsed(pretty_quality), parsed(compact));
  // `out` still holds the pretty text from the start of the test, nested block included.
  EXPECT_EQ(parsed(out), parsed(compact_stats));
}

// Here the caller owns the writer and the surrounding object, and pretty_field_metrics adds one
// named member to it. The metrics therefore indent by four spaces, not by the two they get as a
// document of their own.
TEST(MetricsJson, PrettyFieldEmbedsTheMetricsOneLevelDeeper) {
  PerformanceMetrics metrics = numbered_metrics();
  std::string out;
  kx_common::json::Writer writer(out, kx_common::json::Writer::Layout::Pretty);
  writer.begin_object();
  pretty_field_metrics(writer, "metrics", metrics);
  writer.end_object();
  ASSERT_TRUE(
      out.starts_with("{\n  \"metrics\": {\n    \"total_return\": 0.5,\n    \"cagr\": 1.5,"));
  // Without trade statistics tstat_alpha is the last member, so the two closing braces follow it
  // directly, at indents of two and zero.
  EXPECT_TRUE(out.ends_with("\n    \"tstat_alpha\": 20.5\n  }\n}"));
  std::string expected_inner;
  performance_metrics_serialize(expected_inner, metrics);
  // Embedding must change only the whitespace: the member parses to the same value as the
  // standalone compact text.
  EXPECT_EQ(*parsed(out).find("metrics"), parsed(expected_inner));
}

}  // namespace
}  // namespace kx_analytics
