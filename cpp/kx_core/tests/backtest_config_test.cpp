/*
 * Exercises the JSON form of BacktestConfig in both directions. Helpers assemble a minimal object
 * or array text, from which single keys are dropped or to which entries are added, so that each
 * case departs from a valid configuration in a known way. The reading tests cover defaults, the
 * positional array form, the order of missing-field reports and the exact error messages. The
 * writing tests cover which keys are left out, key order, indentation, and that a configuration
 * with all its parts set survives a round trip.
 */
#include "kx_core/config/backtest_config.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kx_core/tests/config_test_support.h"

namespace kx_core {
namespace {

using testing::expect_round_trip;
using testing::read_error;
using testing::read_message;
using testing::read_ok;

// This text and the fees text below hold fewer keys than the writer puts out, so the defaults test
// swaps in longer versions before it compares written text.
constexpr std::string_view kExecution =
    R"({"signal_delay":1,"execution_price":"AtClose","max_position_pct":1.0,)"
    R"("allow_short":false,"allow_fractional":true,"skip_gap_bars":false})";
constexpr std::string_view kFees =
    R"({"maker_fee_bps":1.0,"taker_fee_bps":2.0,"borrow_rate_annual_bps":0.0,"min_fee":0.0})";

// The eight required keys, each as "key":value.
std::vector<std::string> required_entries() {
  // The order matters: it is the declaration order, which the writer follows, and the defaults
  // test compares written output with the text built from this list. Names and values stay
  // together so that an entry can be dropped by its key.
  return {R"("universe":[1,2])",
          R"("time_range":{"start":0,"end":1000})",
          R"("bar_interval":{"Minutes":5})",
          R"("initial_capital":10000.0)",
          R"("currency":"USD")",
          "\"execution\":" + std::string(kExecution),
          "\"fees\":" + std::string(kFees),
          R"("slippage":{"FixedBps":{"bps":5.0}})"};
}

// An object of the required entries, less the named keys, plus extra entries.
std::string config_text(const std::vector<std::string>& without = {},
                        const std::vector<std::string>& extra = {}) {
  // Extra entries are appended without a check for repeats. To replace a required key, it must
  // also be named in `without`; otherwise the text holds the key twice, which the duplicate-field
  // case relies on.
  std::string text = "{";
  bool first = true;
  auto add = [&](const std::string& entry) {
    if (!first) text += ',';
    first = false;
    text += entry;
  };
  for (const std::string& entry : required_entries()) {
    bool skip = false;
    // The quotes and the colon are part of the prefix, so only a whole key matches, and only the
    // entry's own key, not one nested in its value.
    for (const std::string& key : without) skip |= entry.starts_with("\"" + key + "\":");
    if (!skip) add(entry);
  }
  for (const std::string& entry : extra) add(entry);
  return text + "}";
}

// The array form gives values by position, so the eight required values come first without keys.
// The nulls then stand for data_version and rng_seed: two of them make the ten elements that the
// array form needs at least.
std::string required_array(size_t count_of_nulls) {
  std::string text = R"([[1,2],{"start":0,"end":1000},{"Minutes":5},10000.0,"USD",)";
  text += std::string(kExecution) + "," + std::string(kFees) + R"(,{"FixedBps":{"bps":5.0}})";
  for (size_t i = 0; i < count_of_nulls; ++i) text += ",null";
  return text + "]";
}

TEST(BacktestConfigJson, RequiredKeysAloneTakeEveryDefault) {
  // With the optional keys absent, this read shows each default: empty optionals and containers,
  // plus the few with a value, such as 365.25 trading days and a risk-free rate of 0.025.
  const BacktestConfig config = read_ok<BacktestConfig>(config_text());
  EXPECT_EQ(config.universe, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(config.time_range, (TimeRange{0, 1000}));
  EXPECT_EQ(config.bar_interval, BarInterval::minutes(5));
  EXPECT_EQ(config.initial_capital, 10000.0);
  EXPECT_EQ(config.currency, "USD");
  EXPECT_EQ(config.slippage, SlippageConfig{FixedBps{5.0}});
  EXPECT_FALSE(config.data_version);
  EXPECT_FALSE(config.rng_seed);
  EXPECT_EQ(config.trading_days_per_year, 365.25);
  EXPECT_EQ(config.risk_free_rate, 0.025);
  EXPECT_FALSE(config.output_resolution);
  EXPECT_FALSE(config.resample_to);
  EXPECT_TRUE(config.feature_sets.empty());
  EXPECT_TRUE(config.symbol_names.empty());
  EXPECT_EQ(config.warmup_bars, 0u);
  EXPECT_FALSE(config.precise);
  EXPECT_TRUE(config.extra_timeframes.empty());
  EXPECT_TRUE(config.exo_data.empty());
  EXPECT_FALSE(config.signal_source);
  EXPECT_FALSE(config.execution_source);
  EXPECT_FALSE(config.provider);
  EXPECT_TRUE(config.exo_sources.empty());

  // Written back: the required keys, data_version and rng_seed as null, the three always
  // written defaults, and nothing else.
  std::string expected = config_text();
  // The closing brace is taken off so that the keys the writer adds can follow the required ones.
  expected.pop_back();
  expected += R"(,"data_version":null,"rng_seed":null,"risk_free_rate":0.025,"warmup_bars":0,)"
              R"("precise":false})";
  // The fees read back with their funding column written as null and the execution config with
  // its two written defaults.
  expected.replace(expected.find(kFees), kFees.size(),
                   R"({"maker_fee_bps":1.0,"taker_fee_bps":2.0,"funding_rate_column":null,)"
                   R"("borrow_rate_annual_bps":0.0,"min_fee":0.0})");
  std::string execution(kExecution);
  // Inserted just before the closing brace, since the two defaults are written after the keys that
  // were read.
  execution.insert(execution.size() - 1,
                   R"(,"position_sizing_mode":"FractionOfEquity","pyramiding":false)");
  expected.replace(expected.find(kExecution), kExecution.size(), execution);
  std::string written;
  backtest_config_serialize(written, config);
  // The whole text is compared, so an additional key, a changed order or a different number format
  // fails as well.
  EXPECT_EQ(written, expected);
}

TEST(BacktestConfigJson, ArrayFormNeedsTenElements) {
  const BacktestConfig from_object = read_ok<BacktestConfig>(config_text());
  // The object form may omit data_version and rng_seed, but here their places must be filled, if
  // only with null. Both forms then give the same configuration.
  EXPECT_EQ(read_ok<BacktestConfig>(required_array(2)), from_object);
  // One null makes nine elements, one short. The message counts the elements found and names the
  // full 24, although ten are enough.
  EXPECT_EQ(read_message<BacktestConfig>(required_array(1)),
            "invalid length 9, expected struct BacktestConfig with 24 elements");
  EXPECT_EQ(read_message<BacktestConfig>(required_array(0)),
            "invalid length 8, expected struct BacktestConfig with 24 elements");
  EXPECT_EQ(read_message<BacktestConfig>("[]"),
            "invalid length 0, expected struct BacktestConfig with 24 elements");

  // Elements 11 to 24 may be left off from the end, and take the object form's defaults.
  std::string eleven = required_array(2);
  // Inserted before the closing bracket, these two values are the elements for
  // trading_days_per_year and risk_free_rate. The twelve after them are left off and take their
  // defaults.
  eleven.insert(eleven.size() - 1, ",252.0,0.01");
  const BacktestConfig partial = read_ok<BacktestConfig>(eleven);
  EXPECT_EQ(partial.trading_days_per_year, 252.0);
  EXPECT_EQ(partial.risk_free_rate, 0.01);
  EXPECT_EQ(partial.warmup_bars, 0u);

  std::string full = required_array(2);
  // Fourteen values follow the first ten and fill all 24 places. The null in fourth place is
  // resample_to, and the last element maps the quoted id 3 to a pair of strings.
  full.insert(full.size() - 1,
              R"(,252.0,0.01,{"Hours":1},null,["f"],{"BTC":1},10,true,{"h4":{"Hours":4}},["x"],)"
              R"("sig","exe","prov",{"3":["p","t"]})");
  const BacktestConfig all = read_ok<BacktestConfig>(full);
  EXPECT_EQ(all.output_resolution, BarInterval::hours(1));
  EXPECT_EQ(all.symbol_names.at("BTC"), 1u);
  EXPECT_EQ(all.extra_timeframes.at("h4"), BarInterval::hours(4));
  EXPECT_EQ(all.provider, "prov");
  EXPECT_EQ(all.exo_sources.at(3), (std::pair<std::string, std::string>{"p", "t"}));

  std::string surplus = full;
  surplus.insert(surplus.size() - 1, ",1");
  // A 25th element is reported as trailing characters and not as a wrong length: the reader stops
  // after the last field and then expects the closing bracket.
  EXPECT_EQ(read_message<BacktestConfig>(surplus), "trailing characters");
}

TEST(BacktestConfigJson, RequiredKeysAreReportedInDeclarationOrder) {
  // All eight required keys are missing, and only the first declared is named. This check includes
  // the position in the text, which the read_message expectations leave out.
  EXPECT_EQ(read_error<BacktestConfig>("{}"), "missing field `universe` at line 1 column 2");
  struct Case {
    std::vector<std::string> without;
    std::string missing;
  };
  // In the cases that drop two keys, the one declared first is reported: time_range comes before
  // fees, and currency before execution, whatever the order in which they are dropped.
  const std::vector<Case> cases = {
      {{"slippage"}, "slippage"},
      {{"fees", "time_range"}, "time_range"},
      {{"currency", "execution"}, "currency"},
      {{"universe"}, "universe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_message<BacktestConfig>(config_text(c.without)),
              "missing field `" + c.missing + "`");
  }
  // Keys are exact: a capitalised key is unknown and skipped.
  EXPECT_EQ(read_message<BacktestConfig>(config_text({"universe"}, {R"("Universe":[1])"})),
            "missing field `universe`");
}

TEST(BacktestConfigJson, RefusesBadValues) {
  struct Case {
    std::string extra;
    std::string message;
  };
  // Each extra joins an otherwise complete configuration, so it is the only cause of the error;
  // currency is already there, which makes it a duplicate. A default covers an absent key but not
  // a null, hence the refusals for trading_days_per_year and warmup_bars. An exo_sources value
  // must be exactly a pair: one element is a wrong length, and a third is trailing characters.
  const std::vector<Case> cases = {
      {R"("currency":"EUR")", "duplicate field `currency`"},
      {R"("rng_seed":-1)", "invalid value: integer `-1`, expected u64"},
      {R"("rng_seed":1.5)", "invalid type: floating point `1.5`, expected u64"},
      {R"("trading_days_per_year":null)", "invalid type: null, expected f64"},
      {R"("warmup_bars":null)", "invalid type: null, expected u32"},
      {R"("warmup_bars":-3)", "invalid value: integer `-3`, expected u32"},
      {R"("precise":1)", "invalid type: integer `1`, expected a boolean"},
      {R"("feature_sets":"f")", "invalid type: string \"f\", expected a sequence"},
      {R"("exo_data":{})", "invalid type: map, expected a sequence"},
      {R"("symbol_names":[])", "invalid type: sequence, expected a map"},
      {R"("symbol_names":{"BTC":-1})", "invalid value: integer `-1`, expected u32"},
      {R"("extra_timeframes":{"h4":"Hours"})",
       "invalid type: unit variant, expected newtype variant"},
      {R"("output_resolution":"Minutes")", "invalid type: unit variant, expected newtype variant"},
      {R"("resample_to":{"Weeks":1})",
       "unknown variant `Weeks`, expected one of `Seconds`, `Minutes`, `Hours`, `Days`"},
      {R"("output_resolution":{"Minutes":1,"Hours":1})", "expected value"},
      {R"("exo_sources":{"x":["p","t"]})", "invalid value: expected key to be a number in quotes"},
      {R"("exo_sources":{"12":["p"]})", "invalid length 1, expected a tuple of size 2"},
      {R"("exo_sources":{"12":["p","t","u"]})", "trailing characters"},
      {R"("exo_sources":{"12":"p"})", "invalid type: string \"p\", expected a tuple of size 2"},
      {R"("exo_sources":{"12":["p",1]})", "invalid type: integer `1`, expected a string"},
      {R"("exo_sources":[])", "invalid type: sequence, expected a map"},
      {R"("signal_source":5)", "invalid type: integer `5`, expected a string"},
  };
  for (const Case& c : cases) {
    // The extra entry is printed on failure because several cases share one loop and some expect
    // the same message.
    EXPECT_EQ(read_message<BacktestConfig>(config_text({}, {c.extra})), c.message) << c.extra;
  }
  // Values of the required keys.
  EXPECT_EQ(read_message<BacktestConfig>(config_text({"universe"}, {R"("universe":[1,-2])"})),
            "invalid value: integer `-2`, expected u32");
  // For faults in required keys, the valid entry is dropped and the bad one added, as the text
  // would otherwise fail for the duplicate key first.
  EXPECT_EQ(read_message<BacktestConfig>(config_text({"universe"}, {R"("universe":5)"})),
            "invalid type: integer `5`, expected a sequence");
  EXPECT_EQ(
      read_message<BacktestConfig>(config_text({"bar_interval"}, {R"("bar_interval":"Minutes")"})),
      "invalid type: unit variant, expected newtype variant");
  // A field missing inside a nested object is reported under its own name, `end`, with no mention
  // of time_range.
  EXPECT_EQ(
      read_message<BacktestConfig>(config_text({"time_range"}, {R"("time_range":{"start":1})"})),
      "missing field `end`");
  // A value of the wrong kind is described by the struct that was expected, before any field is
  // looked at.
  EXPECT_EQ(read_message<BacktestConfig>("\"config\""),
            "invalid type: string \"config\", expected struct BacktestConfig");
  // Text after a complete configuration is refused, although whitespace there is accepted.
  EXPECT_EQ(read_message<BacktestConfig>(config_text() + " x"), "trailing characters");
  EXPECT_EQ(read_message<BacktestConfig>(""), "EOF while parsing a value");
}

TEST(BacktestConfigJson, OptionalsNullsAndMapsRead) {
  // The unknown key begins like bar_interval but must match nothing, and its nested value has to
  // be skipped whole for the keys after it to be read. Null is accepted for the optional fields
  // and reads the same as an absent key.
  const BacktestConfig config = read_ok<BacktestConfig>(config_text(
      {}, {R"("rng_seed":18446744073709551615)", R"("output_resolution":null)",
           R"("bar_interval_note":{"skipped":[[[]]]})", R"("symbol_names":{"BTC":1,"BTC":2})",
           R"("exo_sources":{"12":["vendor","VIX"]})", R"("extra_timeframes":{"d":{"Days":0}})",
           R"("data_version":null)", R"("provider":null)"}));
  // The largest 64-bit seed must arrive exactly; a detour through a double would round it.
  EXPECT_EQ(config.rng_seed, std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(config.output_resolution);
  EXPECT_FALSE(config.data_version);
  EXPECT_FALSE(config.provider);
  // A repeated key inside a map is no error, unlike a repeated field of the configuration: the
  // last value, 2, replaces the first, and one entry remains.
  ASSERT_EQ(config.symbol_names.size(), 1u);
  EXPECT_EQ(config.symbol_names.at("BTC"), 2u);
  EXPECT_EQ(config.exo_sources.at(12), (std::pair<std::string, std::string>{"vendor", "VIX"}));
  // An interval of zero days is read as it stands; the reader does not check the range.
  EXPECT_EQ(config.extra_timeframes.at("d"), BarInterval::days(0));
}

TEST(BacktestConfigJson, WritersLeaveOutDefaultsNonesAndEmptiesOnly) {
  BacktestConfig config = read_ok<BacktestConfig>(config_text());
  // Captures the configuration by reference, so each call writes it as it is after the changes
  // made so far.
  auto written = [&] {
    std::string out;
    backtest_config_serialize(out, config);
    return out;
  };
  // The key is searched for with its quotes and colon, so a value containing the same word does
  // not count as a match.
  auto has_key = [&](const char* key) {
    return written().find("\"" + std::string(key) + "\":") != std::string::npos;
  };
  // These keys disappear while they hold their default or are empty. data_version and rng_seed are
  // not in the list, because they are written as null when unset.
  for (const char* key : {"trading_days_per_year", "output_resolution", "resample_to",
                          "feature_sets", "symbol_names", "extra_timeframes", "exo_data",
                          "signal_source", "execution_source", "provider", "exo_sources"}) {
    EXPECT_FALSE(has_key(key)) << key;
  }
  config.trading_days_per_year = 252.0;
  EXPECT_NE(written().find(R"("trading_days_per_year":252.0)"), std::string::npos);
  // Doubles near 365 lie about 5.7e-14 apart, so adding 1e-13 does give a different value, and
  // even so small a departure from the default must be written.
  config.trading_days_per_year = 365.25 + 1e-13;  // differs by more than the float epsilon
  EXPECT_TRUE(has_key("trading_days_per_year"));
  // Back at the default, the key vanishes again, so the text expected below can run from rng_seed
  // straight to risk_free_rate.
  config.trading_days_per_year = 365.25;
  config.risk_free_rate = 0.0;
  config.data_version = "v1";
  config.rng_seed = 7;
  // One search checks three neighbouring keys: set optionals are written as plain values in
  // declaration order, and a zero rate is written like any other, not treated as absent.
  EXPECT_NE(written().find(R"("data_version":"v1","rng_seed":7,"risk_free_rate":0.0,)"),
            std::string::npos);
}

TEST(BacktestConfigJson, MapsAreWrittenInAscendingKeyOrder) {
  BacktestConfig config = read_ok<BacktestConfig>(config_text());
  // Byte order: "B" < "a" < "z" < "\u00e9" (its first byte is 0xc3).
  config.symbol_names = {{"z", 3}, {"\xc3\xa9", 4}, {"a", 1}, {"B", 2}};
  // The ids are given with 42 first and must come out as 7, 42. That is numeric order; as text,
  // "42" would come before "7".
  config.exo_sources = {{42, {"p", "b"}}, {7, {"p", "a"}}};
  std::string out;
  backtest_config_serialize(out, config);
  // The accented key is expected as its raw UTF-8 bytes. It stands in an ordinary literal between
  // two raw ones because escapes are not processed in a raw string.
  EXPECT_NE(out.find(R"("symbol_names":{"B":2,"a":1,"z":3,")"
                     "\xc3\xa9"
                     R"(":4})"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(R"("exo_sources":{"7":["p","a"],"42":["p","b"]})"), std::string::npos) << out;
}

// Sets values that are hard to carry through JSON: integers at the ends of their ranges, repeated
// ids, a very large negative number and empty strings. They need not make sense for a run, since
// only reading and writing are exercised with them.
BacktestConfig rich_config() {
  BacktestConfig config;
  config.universe = {4294967295u, 0, 7, 7};
  config.time_range = {std::numeric_limits<int64_t>::min(), -1};
  config.bar_interval = BarInterval::seconds(0);
  config.initial_capital = -1.5e300;
  // Combines a character outside ASCII with a quote, a tab and a backslash, so both UTF-8 output
  // and escaping must be undone exactly on reading.
  config.currency = "\u20ac \"quoted\"\t\\";
  config.execution.signal_delay = 2;
  config.execution.execution_price = ExecutionPrice::custom("vwap_5");
  config.execution.fill_model = {0.25, IntraBarPrice::OhlcAverage};
  config.execution.orders.trailing_stop = TrailingStopConfig{2.0, false};
  config.fees.default_fees = {1.0, 2.0, "funding", 3.0, 0.01, FillType::Maker};
  // This entry has no funding column while the default fees have one, so both states of the
  // optional are written and read.
  config.fees.per_venue["venue"] = {0.5, 0.75, std::nullopt, 0.0, 0.0, FillType::Taker};
  config.fees.symbol_venue[7] = "venue";
  config.slippage = VolumeImpact{0.1, 0.5};
  config.data_version = "v3";
  config.rng_seed = 99;
  config.trading_days_per_year = 252.0;
  config.risk_free_rate = 0.0;
  config.output_resolution = BarInterval::hours(1);
  config.resample_to = BarInterval::minutes(15);
  config.feature_sets = {"core", ""};
  config.symbol_names = {{"BTC", 0}, {"ETH", 7}};
  // The largest 32-bit value, which a reader using a signed 32-bit integer could not hold.
  config.warmup_bars = 4294967295u;
  config.precise = true;
  config.extra_timeframes = {{"h4", BarInterval::hours(4)}, {"d1", BarInterval::days(1)}};
  config.exo_data = {"vix"};
  config.signal_source = "binance";
  config.execution_source = "bybit";
  // An empty string is a value and not an absent provider: it must be written, and must read back
  // as set.
  config.provider = "";
  // The id 0 is a valid key and is kept, and the entries are given out of order.
  config.exo_sources = {{7, {"massive", "VIX"}}, {0, {"p", "t"}}};
  return config;
}

TEST(BacktestConfigJson, EveryFieldRoundTripsInBothLayouts) {
  const BacktestConfig config = rich_config();
  expect_round_trip(config);
  std::string compact;
  backtest_config_serialize(compact, config);
  // Equality covers the whole structure, so a field that the writer or the reader forgot would
  // show here as a difference from the value set above.
  EXPECT_EQ(read_ok<BacktestConfig>(compact), config);
  std::string pretty;
  backtest_config_serialize_pretty(pretty, config);
  // The pretty text is read through the entry function instead of the helper; the added whitespace
  // must not change what is read.
  EXPECT_EQ(*parse_json_backtest_config(pretty), config);
  // Nothing is left out of a config whose every value differs from its default.
  for (const char* key : {"trading_days_per_year", "output_resolution", "resample_to",
                          "feature_sets", "symbol_names", "extra_timeframes", "exo_data",
                          "signal_source", "execution_source", "provider", "exo_sources"}) {
    // The same keys that the minimal configuration leaves out must all be present here, so leaving
    // out depends on the value and not on the key.
    EXPECT_NE(compact.find("\"" + std::string(key) + "\":"), std::string::npos) << key;
  }
}

TEST(BacktestConfigJson, PrettyLayoutAtANestingLevel) {
  BacktestConfig config = read_ok<BacktestConfig>(config_text());
  // An empty sequence stays on one line as [] even in the pretty layout.
  config.universe = {};
  config.extra_timeframes = {{"h", BarInterval::hours(2)}};
  std::string pretty;
  // Level 1 means that the object sits inside another. The opening brace is not indented, members
  // start at four spaces and the closing brace at two, so the text can follow directly after a key
  // of the outer object.
  backtest_config_serialize_pretty(pretty, config, 1);
  EXPECT_TRUE(
      pretty.starts_with("{\n    \"universe\": [],\n    \"time_range\": {\n"
                         "      \"start\": 0,\n      \"end\": 1000\n    },\n"
                         "    \"bar_interval\": {\n      \"Minutes\": 5\n    },\n"))
      << pretty;
  // extra_timeframes comes last because the optional fields after it are unset and left out. Each
  // nesting level adds two spaces: the key "h" is at six and "Hours" at eight.
  EXPECT_TRUE(
      pretty.ends_with("    \"precise\": false,\n    \"extra_timeframes\": {\n"
                       "      \"h\": {\n        \"Hours\": 2\n      }\n    }\n  }"))
      << pretty;
}

TEST(BacktestConfigJson, EntryReaderReportsJsonErrors) {
  const auto result = parse_json_backtest_config("{}");
  ASSERT_FALSE(result.ok());
  // The entry function wraps the reader's message in a DataError of kind Json, whose display puts
  // "json error: " in front and keeps the position.
  EXPECT_EQ(result.error().kind(), kx_common::DataError::Kind::Json);
  EXPECT_EQ(result.error().display(), "json error: missing field `universe` at line 1 column 2");
  // Spaces, tabs and line ends around the object are accepted, while other text after it is
  // refused.
  EXPECT_TRUE(parse_json_backtest_config(" \n\t" + config_text() + "\r\n ").ok());
}

}  // namespace
}  // namespace kx_core
