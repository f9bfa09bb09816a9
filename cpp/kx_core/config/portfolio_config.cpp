/*
 * Reads portfolio definitions and single rules through the shared JSON reader, and maps a risk
 * rule's tag to its kind.
 */
#include "kx_core/config/portfolio_config.h"

namespace kx_core {

kx_common::Result<PortfolioJson> parse_json_portfolio_json(std::string_view text) {
  return json::parse<PortfolioJson>(text);
}

bool deserialize_risk_rule_json(json::Reader& reader, RiskRuleJson& out) {
  return json::read(reader, out);
}

bool deserialize_rebalance_json(json::Reader& reader, RebalanceJson& out) {
  return json::read(reader, out);
}

kx_common::Result<RiskRuleKind> risk_rule_json_variant_from_str(std::string_view tag) {
  // The reader's own name table, so the two cannot disagree.
  const json::NameTable& names = json::EnumTraits<RiskRuleJson>::tables().names;
  const auto index = names.find(tag);
  if (!index) return kx_common::DataError::json(names.unknown_variant(tag));
  // The cast relies on RiskRuleKind listing its members in the order of the RiskRuleJson variants:
  // MaxGrossExposure is 2 in both.
  return static_cast<RiskRuleKind>(*index);
}

}  // namespace kx_core
