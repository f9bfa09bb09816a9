// Records declared on the JSON framework for its tests, shaped like the engine's own: a plain
// record, defaults and optional members, a flattened record with number-keyed maps, externally
// and internally tagged enums, aliases, a recursive tree with tuple variants and an untagged
// number-or-name value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "kx_common/json/enum.h"
#include "kx_common/json/json.h"

namespace kx_common::json_test {

namespace json = kx_common::json;

struct Range {
  int64_t start = 0;
  int64_t end = 0;
  bool operator==(const Range&) const = default;
};
// The Tag argument carries no value. It selects this overload by type, and argument-dependent
// lookup reaches it because Range, the template argument, lives in this namespace. The record is
// named "TimeRange" in the declaration, so a search for the C++ name will not find that text.
inline auto json_record(json::Tag<Range>) {
  return json::record<Range>("TimeRange", json::field("start", &Range::start),
                             json::field("end", &Range::end));
}

// A middle field with a default: [a] is refused naming position 2.
struct Abc {
  int64_t a = 0;
  // The initialiser is 0 while the declared JSON default is 7, so a value filled in from the
  // declaration can be told from a member that was never touched.
  int64_t b = 0;
  int64_t c = 0;
  bool operator==(const Abc&) const = default;
};
// Given {"a":1,"c":3}, the middle member becomes 7. Given [1], index 1 can fall back on its
// default, but index 2 has none, which is why the refusal names position 2.
inline auto json_record(json::Tag<Abc>) {
  return json::record<Abc>("Abc", json::field("a", &Abc::a),
                           json::with_default("b", &Abc::b, int64_t{7}), json::field("c", &Abc::c));
}

// No enumerator is handed to the declaration below, so names pair with enumerators by position:
// Maker is 0 and Taker is 1. Reordering either list alone would swap their meaning in JSON.
enum class FillType { Maker, Taker };
inline constexpr auto json_enum(json::Tag<FillType>) {
  return json::enumeration("FillType", json::unit_variant("Maker"), json::unit_variant("Taker"));
}

struct VenueFees {
  double maker_fee_bps = 0;
  double taker_fee_bps = 0;
  std::optional<std::string> funding_rate_column;
  double borrow_rate_annual_bps = 0;
  double min_fee = 0;
  // This must stay the same as the default in the declaration below, so that a default-constructed
  // record equals one read without the key.
  FillType default_fill_type = FillType::Taker;
  bool operator==(const VenueFees&) const = default;
};
// Taker is left out when written and restored when the key is absent, so the omission loses
// nothing. Maker is written out, since reading back without it would give Taker.
inline auto json_record(json::Tag<VenueFees>) {
  return json::record<VenueFees>(
      "VenueFees", json::field("maker_fee_bps", &VenueFees::maker_fee_bps),
      json::field("taker_fee_bps", &VenueFees::taker_fee_bps),
      json::field("funding_rate_column", &VenueFees::funding_rate_column),
      json::field("borrow_rate_annual_bps", &VenueFees::borrow_rate_annual_bps),
      json::field("min_fee", &VenueFees::min_fee),
      json::with_default("default_fill_type", &VenueFees::default_fill_type, FillType::Taker)
          .omit_when_default());
}

struct FeeConfig {
  // Flattened, so its keys sit at the same level as "per_venue" and "symbol_venue" instead of
  // under a "default_fees" key. A new VenueFees key must therefore not reuse either of those two
  // names.
  VenueFees default_fees;
  std::unordered_map<std::string, VenueFees> per_venue;
  // JSON object keys are strings, so the number 7 appears as the key "7". The map has no fixed
  // iteration order, so a test should not count on the order of several entries.
  std::unordered_map<uint32_t, std::string> symbol_venue;
  bool operator==(const FeeConfig&) const = default;
};
inline auto json_record(json::Tag<FeeConfig>) {
  using Venues = std::unordered_map<std::string, VenueFees>;
  using Symbols = std::unordered_map<uint32_t, std::string>;
  // Each map pairs an empty default with omission when empty. An empty map leaves no key behind
  // and comes back as an empty map, so equality holds after a round trip.
  return json::record<FeeConfig>(
      "FeeConfig", json::flatten(&FeeConfig::default_fees),
      json::with_default("per_venue", &FeeConfig::per_venue, Venues{}).omit_when_empty(),
      json::with_default("symbol_venue", &FeeConfig::symbol_venue, Symbols{}).omit_when_empty());
}

// This and the next two records are the payloads of Slippage. Each has its own json_record, which
// describes the object found inside the variant's tag.
struct FixedBps {
  double bps = 0;
  bool operator==(const FixedBps&) const = default;
};
struct VolumeImpact {
  double impact_coeff = 0;
  double exponent = 0;
  bool operator==(const VolumeImpact&) const = default;
};
struct SpreadBased {
  double spread_fraction = 0;
  bool operator==(const SpreadBased&) const = default;
};
inline auto json_record(json::Tag<FixedBps>) {
  return json::record<FixedBps>("FixedBps", json::field("bps", &FixedBps::bps));
}
inline auto json_record(json::Tag<VolumeImpact>) {
  return json::record<VolumeImpact>("VolumeImpact",
                                    json::field("impact_coeff", &VolumeImpact::impact_coeff),
                                    json::field("exponent", &VolumeImpact::exponent));
}
inline auto json_record(json::Tag<SpreadBased>) {
  return json::record<SpreadBased>("SpreadBased",
                                   json::field("spread_fraction", &SpreadBased::spread_fraction));
}
using Slippage = std::variant<FixedBps, VolumeImpact, SpreadBased>;

}  // namespace kx_common::json_test

// Declarations for std::variant aliases live where argument-dependent lookup finds them: in the
// namespace of Tag, through an overload taking the alias.
namespace kx_common::json {
// Variants pair with the alternatives of Slippage by position, so both lists must be extended or
// reordered together. The tag is outside the payload: FixedBps with bps 5 is
// {"FixedBps":{"bps":5.0}}.
inline constexpr auto json_enum(Tag<json_test::Slippage>) {
  return enumeration("SlippageConfig", struct_variant("FixedBps"), struct_variant("VolumeImpact"),
                     struct_variant("SpreadBased"));
}
}  // namespace kx_common::json

namespace kx_common::json_test {

// The empty types here hold no state, so two of the same type compare equal. Comparing two
// ExecutionPrice values that hold them comes down to which alternative is active.
struct AtClose {
  bool operator==(const AtClose&) const = default;
};
struct AtOpen {
  bool operator==(const AtOpen&) const = default;
};
struct AtVwap {
  bool operator==(const AtVwap&) const = default;
};
struct MidPrice {
  bool operator==(const MidPrice&) const = default;
};
// A class derived from std::variant, so that its declaration is found beside it.
struct ExecutionPrice : std::variant<AtClose, AtOpen, AtVwap, MidPrice, std::string> {
  using variant::variant;
};
// An alias is a second name for the same alternative: "NextBarClose" and "AtClose" both mean index
// 0. "Custom" pairs with the std::string at index 4 and carries that string as its payload, as in
// {"Custom":"vwap_5"}.
inline constexpr auto json_enum(json::Tag<ExecutionPrice>) {
  return json::enumeration("ExecutionPrice", json::unit_variant("AtClose").alias("NextBarClose"),
                           json::unit_variant("AtOpen").alias("NextBarOpen"),
                           json::unit_variant("AtVwap").alias("NextBarVwap"),
                           json::unit_variant("MidPrice"), json::newtype_variant("Custom"));
}

struct Gtc {
  bool operator==(const Gtc&) const = default;
};
struct Ioc {
  bool operator==(const Ioc&) const = default;
};
// No operator== is declared because comparison works through the std::variant base. To pick the
// middle alternative, pass uint32_t{5} rather than 5, since variant's converting constructor
// rejects the narrowing from int.
struct TimeInForce : std::variant<Gtc, uint32_t, Ioc> {
  using variant::variant;
};
// The labels differ from the C++ type names, so only position ties them together: index 1, the
// uint32_t, is "GTB". A value of 5 there is written {"GTB":5}, while the other two are bare
// strings.
inline constexpr auto json_enum(json::Tag<TimeInForce>) {
  return json::enumeration("TimeInForce", json::unit_variant("GTC"), json::newtype_variant("GTB"),
                           json::unit_variant("IOC"));
}

struct LimitOrder {
  double offset_bps = 0;
  TimeInForce time_in_force = Gtc{};
  bool operator==(const LimitOrder&) const = default;
};
// The default matches the member initialiser. Unlike VenueFees, no omission rule is attached, so
// the time in force is written even when it is Gtc.
inline auto json_record(json::Tag<LimitOrder>) {
  return json::record<LimitOrder>(
      "LimitOrderConfig", json::field("offset_bps", &LimitOrder::offset_bps),
      json::with_default("time_in_force", &LimitOrder::time_in_force, TimeInForce{Gtc{}}));
}
struct StopLoss {
  double stop_pct = 0;
  bool operator==(const StopLoss&) const = default;
};
inline auto json_record(json::Tag<StopLoss>) {
  return json::record<StopLoss>("StopLossConfig", json::field("stop_pct", &StopLoss::stop_pct));
}

// Optional rules that may be left off the end of the array form and are written only when set.
struct Orders {
  std::optional<LimitOrder> limit_entry;
  std::optional<StopLoss> stop_loss;
  bool operator==(const Orders&) const = default;
};
// With both rules unset the object form is {}, and with only a stop of 2 it is
// {"stop_loss":{"stop_pct":2.0}}. The array form follows declaration order, so [] and a lone limit
// entry are complete, but a stop loss needs the first place filled.
inline auto json_record(json::Tag<Orders>) {
  return json::record<Orders>(
      "OrderConfig",
      json::optional("limit_entry", &Orders::limit_entry).may_end_array_form().omit_when_none(),
      json::optional("stop_loss", &Orders::stop_loss).may_end_array_form().omit_when_none());
}

struct Execution {
  uint32_t signal_delay = 0;
  ExecutionPrice execution_price = AtClose{};
  bool allow_short = false;
  Orders orders;
  bool operator==(const Execution&) const = default;
};
// Whether "orders" is written depends on equality with Orders{}, so it appears as soon as either
// rule is set. A new member in Orders must take part in its comparison, or a set value could be
// dropped from the text.
inline auto json_record(json::Tag<Execution>) {
  return json::record<Execution>(
      "ExecutionConfig", json::field("signal_delay", &Execution::signal_delay),
      json::field("execution_price", &Execution::execution_price),
      json::field("allow_short", &Execution::allow_short),
      json::with_default("orders", &Execution::orders, Orders{}).omit_when_default());
}

// Internally tagged by "type".
struct RebalanceNone {
  // Stands for "no rebalancing" and has no json_record, because its unit variant has no fields
  // beyond the tag.
  bool operator==(const RebalanceNone&) const = default;
};
struct Periodic {
  uint32_t every_n_bars = 0;
  bool operator==(const Periodic&) const = default;
};
struct Threshold {
  double drift_pct = 0;
  bool operator==(const Threshold&) const = default;
};
inline auto json_record(json::Tag<Periodic>) {
  return json::record<Periodic>("Periodic", json::field("every_n_bars", &Periodic::every_n_bars));
}
inline auto json_record(json::Tag<Threshold>) {
  return json::record<Threshold>("Threshold", json::field("drift_pct", &Threshold::drift_pct));
}
struct Rebalance : std::variant<RebalanceNone, Periodic, Threshold> {
  using variant::variant;
};
// The tag sits inside the object beside the payload's own fields: {"type":"None"} or
// {"type":"Periodic","every_n_bars":5}. No payload record may therefore have a field called
// "type".
inline constexpr auto json_enum(json::Tag<Rebalance>) {
  return json::tagged_enumeration("RebalanceJson", "type", json::unit_variant("None"),
                                  json::struct_variant("Periodic"),
                                  json::struct_variant("Threshold"));
}

struct KillSwitch {
  std::string strategy;
  double max_loss_pct = 0;
  bool operator==(const KillSwitch&) const = default;
};
inline auto json_record(json::Tag<KillSwitch>) {
  return json::record<KillSwitch>("StrategyKillSwitch",
                                  json::field("strategy", &KillSwitch::strategy),
                                  json::field("max_loss_pct", &KillSwitch::max_loss_pct));
}
struct MaxDrawdown {
  double threshold_pct = 0;
  bool operator==(const MaxDrawdown&) const = default;
};
inline auto json_record(json::Tag<MaxDrawdown>) {
  return json::record<MaxDrawdown>("MaxDrawdown",
                                   json::field("threshold_pct", &MaxDrawdown::threshold_pct));
}
struct RiskRule : std::variant<MaxDrawdown, KillSwitch> {
  using variant::variant;
};
// KillSwitch is declared first but is the second alternative, and its label is
// "StrategyKillSwitch". The order here has to follow the variant, not the order of the structs.
inline constexpr auto json_enum(json::Tag<RiskRule>) {
  return json::tagged_enumeration("RiskRuleJson", "type", json::struct_variant("MaxDrawdown"),
                                  json::struct_variant("StrategyKillSwitch"));
}

struct Portfolio {
  std::vector<RiskRule> risk_rules;
  Rebalance rebalance = RebalanceNone{};
  bool operator==(const Portfolio&) const = default;
};
// Both members have defaults, so {} reads as no rules and no rebalancing. Neither has an omission
// rule, so both keys are written even then.
inline auto json_record(json::Tag<Portfolio>) {
  return json::record<Portfolio>(
      "PortfolioJson",
      json::with_default("risk_rules", &Portfolio::risk_rules, std::vector<RiskRule>{}),
      json::with_default("rebalance", &Portfolio::rebalance, Rebalance{RebalanceNone{}}));
}

// Tag values that differ from the variant names, and a "usize" field.
struct ReturnBootstrap {
  bool operator==(const ReturnBootstrap&) const = default;
};
struct BlockBootstrap {
  size_t block_size = 0;
  bool operator==(const BlockBootstrap&) const = default;
};
// The codec is named on the field because size_t can be the very same type as uint64_t, in which
// case the type alone could not select different handling.
inline auto json_record(json::Tag<BlockBootstrap>) {
  return json::record<BlockBootstrap>(
      "BlockBootstrap",
      json::field("block_size", &BlockBootstrap::block_size).with_codec<json::UsizeCodec>());
}
struct MonteCarloMethod : std::variant<ReturnBootstrap, BlockBootstrap> {
  using variant::variant;
};
// The renamed text is what appears as the tag value, as in
// {"type":"block_bootstrap","block_size":20}. Pairing with the alternatives is still by position.
inline constexpr auto json_enum(json::Tag<MonteCarloMethod>) {
  return json::tagged_enumeration("MonteCarloMethod", "type",
                                  json::unit_variant("ReturnBootstrap").rename("return_bootstrap"),
                                  json::struct_variant("BlockBootstrap").rename("block_bootstrap"));
}

// Passed to with_default as a function rather than as a finished vector, so the list is produced
// by a call.
inline std::vector<double> default_levels() { return {0.05, 0.5, 0.95}; }

struct MonteCarlo {
  size_t n_paths = 0;
  MonteCarloMethod method = ReturnBootstrap{};
  // Empty in a default-constructed record, yet three levels long in one read without the key, so
  // the two are not equal.
  std::vector<double> confidence_levels;
  std::optional<uint64_t> rng_seed;
  double initial_capital = 0;
  bool store_paths = false;
  bool operator==(const MonteCarlo&) const = default;
};
// Only the path count uses the size codec. The seed is declared as a plain uint64_t field, which
// puts both treatments of an unsigned 64-bit number in one record.
inline auto json_record(json::Tag<MonteCarlo>) {
  return json::record<MonteCarlo>(
      "MonteCarloConfig",
      json::field("n_paths", &MonteCarlo::n_paths).with_codec<json::UsizeCodec>(),
      json::field("method", &MonteCarlo::method),
      json::with_default("confidence_levels", &MonteCarlo::confidence_levels, default_levels),
      json::field("rng_seed", &MonteCarlo::rng_seed),
      json::field("initial_capital", &MonteCarlo::initial_capital),
      json::with_default("store_paths", &MonteCarlo::store_paths, false));
}

// Read from a parsed value.
struct ModelDef {
  std::string name;
  std::string drift;
  std::optional<std::string> jump_size;
  std::map<std::string, double> params;
  bool operator==(const ModelDef&) const = default;
};
// A missing "name" becomes "custom", not the empty string a default-constructed ModelDef holds.
// "drift" has no default, so it must be present.
inline auto json_record(json::Tag<ModelDef>) {
  return json::record<ModelDef>(
      "SdeModelDef",
      json::with_default("name", &ModelDef::name, [] { return std::string("custom"); }),
      json::field("drift", &ModelDef::drift), json::field("jump_size", &ModelDef::jump_size),
      json::with_default("params", &ModelDef::params, std::map<std::string, double>{}));
}

// An untagged number-or-name value with a hand-written codec.
struct Period {
  std::variant<uint64_t, std::string> value;
  bool operator==(const Period&) const = default;
};
// The JSON token itself decides the alternative, since there is no tag. The output is assigned
// only just before a successful return, so a refused input leaves it as it was.
inline bool json_read(json::Reader& reader, Period& out) {
  json::NumberOrName found;
  if (!json::read_number_or_name(reader, found, "DynPeriod")) return false;
  if (found.is_name) {
    // Copies the name into an owned string, so the result does not depend on the reader's text.
    out.value = std::string(found.name);
    return true;
  }
  // The kind must be checked before the number is taken as unsigned. A value such as 2.5 fits
  // neither alternative and is refused under the same type name as other bad input.
  if (found.number.kind != json::Number::Kind::Unsigned) return reader.fail_untagged("DynPeriod");
  out.value = found.number.u;
  return true;
}
// Writes the bare value with no wrapper: 14 stays 14 and a name is quoted. Adding a third
// alternative would make the std::get in the else branch throw for it.
inline void json_write(json::Writer& writer, const Period& value) {
  if (const auto* number = std::get_if<uint64_t>(&value.value)) {
    writer.number(*number);
  } else {
    writer.string(std::get<std::string>(value.value));
  }
}

// A recursive tree with a newtype variant and tuple variants.
struct Node;
using NodePtr = std::unique_ptr<Node>;
// Children are held by pointer because a Node cannot contain itself by value, and unique_ptr
// accepts the forward declaration. This makes a tree move-only. Comparing the tuples would compare
// child addresses, not subtrees.
struct Node : std::variant<std::string, std::tuple<NodePtr, NodePtr>, std::tuple<NodePtr, Period>> {
  using variant::variant;
};
// Tuple payloads are arrays in element order, so an Rsi over a column reads
// {"Rsi":[{"Column":"close"},14]}. The second element uses the hand-written Period codec and may
// also be a name.
inline constexpr auto json_enum(json::Tag<Node>) {
  return json::enumeration("Expr", json::newtype_variant("Column"), json::tuple_variant("Add"),
                           json::tuple_variant("Rsi"));
}

struct NullLiteral {
  bool operator==(const NullLiteral&) const = default;
};
struct NaNLiteral {
  bool operator==(const NaNLiteral&) const = default;
};
// Null and NaN are separate empty types because a variant needs distinct alternatives to tell them
// apart. JSON has no number for NaN, so a named variant keeps it distinct from null.
struct Literal : std::variant<NullLiteral, NaNLiteral, bool, int64_t, double, std::string> {
  using variant::variant;
};
inline constexpr auto json_enum(json::Tag<Literal>) {
  return json::enumeration("LiteralValue", json::unit_variant("Null"), json::unit_variant("NaN"),
                           json::newtype_variant("Bool"), json::newtype_variant("Int64"),
                           json::newtype_variant("Float64"), json::newtype_variant("Utf8"));
}

struct Pairs {
  // A vector of pairs keeps the given order and may repeat a name, neither of which the map below
  // can do.
  std::vector<std::pair<std::string, double>> entries;
  // Signed keys are ordered as numbers, so -1 comes before 2, although in JSON both are strings.
  std::map<int64_t, bool> flags;
  bool operator==(const Pairs&) const = default;
};
inline auto json_record(json::Tag<Pairs>) {
  return json::record<Pairs>("Pairs", json::field("entries", &Pairs::entries),
                             json::field("flags", &Pairs::flags));
}

}  // namespace kx_common::json_test
