/*
 * Rejects a strategy definition that is malformed or inconsistent and returns the first failure as
 * a status, leaving the definition untouched. Checks of the definition's own fields come first,
 * then type inference over the signals and position sizing using the parameters' default values,
 * and finally lookups of the column and parameter names those expressions refer to. Entries are
 * visited in sorted order and names are gathered in ordered sets, so the same definition gives the
 * same message on each run.
 */
#include "kx_strategy/validation.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "kx_common/numbers.h"
#include "kx_expr/model/references.h"
#include "kx_expr/model/type_inference.h"
#include "kx_strategy/sorted_entries.h"

namespace kx_strategy {

using kx_common::DataError;
using kx_common::Status;

namespace {

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// True when the text is empty or holds only white space. A byte that starts no well-formed
// UTF-8 sequence counts as a visible character.
bool is_blank(std::string_view text) {
  // Decodes one UTF-8 sequence per pass and stops at the first visible character. For example, the
  // bytes E3 80 80 start with 0xE3 & 0x0F = 3, and two shifts by six bits give 0x3000, which is
  // white space, so the scan moves on by three bytes.
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    char32_t code = lead;
    if (lead >= 0xC0 && lead < 0xE0) {
      length = 2;
      code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3;
      code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead < 0xF8) {
      length = 4;
      code = lead & 0x07;
    } else if (lead >= 0x80) {
      // Reached by continuation bytes without a lead (0x80 to 0xBF) and by 0xF8 and above; neither
      // can start a sequence.
      return false;
    }
    // A sequence cut off by the end of the text counts as visible. This test also keeps the reads
    // of text[i + k] below in bounds.
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (!is_white_space(code)) return false;
    i += length;
  }
  return true;
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

Status check_parameter(const std::string& key, const ParamSpec& spec) {
  if (key != spec.name) {
    return DataError::strategy("parameter key '" + key + "' must match spec.name '" + spec.name +
                               "'");
  }
  // The range is optional, and a parameter without one needs only the matching name.
  if (!spec.range) return kx_common::ok_status();
  const std::optional<double> min = spec.range->first.as_number();
  const std::optional<double> max = spec.range->second.as_number();
  // Must come before the comparison, which dereferences both optionals. Equal bounds are accepted,
  // so a range of 5 to 5 passes.
  if (!min || !max) return DataError::strategy("parameter '" + key + "' range must be numeric");
  // A NaN bound never compares greater, so it passes.
  if (*min > *max) {
    return DataError::strategy("parameter '" + key + "' range is invalid: min " +
                               kx_common::format_f64_display(*min) + " > max " +
                               kx_common::format_f64_display(*max));
  }
  return kx_common::ok_status();
}

}  // namespace

Status validate_strategy(const StrategyDef& definition, const ColumnTypes* column_types) {
  if (is_blank(definition.name)) return DataError::strategy("strategy name cannot be empty");
  if (definition.signals.empty()) {
    return DataError::strategy("strategy must define at least one signal");
  }
  for (const auto* entry : sorted_entries(definition.parameters)) {
    KX_TRY(check_parameter(entry->first, entry->second));
  }
  // Inference below gets each declared parameter's default value, keyed by the map key, which the
  // loop above has already matched to spec.name.
  kx_expr::ParameterValues defaults;
  for (const auto& [key, spec] : definition.parameters) defaults.emplace(key, spec.default_value);

  // Holds pointers to the entries of definition.signals, not copies; the type, column and
  // parameter passes all reuse this order.
  const auto signals = sorted_entries(definition.signals);
  for (const auto* signal : signals) {
    auto type = kx_expr::infer_expr_type_entry(signal->second, defaults);
    if (!type.ok()) {
      return DataError::strategy("signal '" + signal->first +
                                 "' failed type validation: " + type.error().display());
    }
  }
  auto sizing_type = kx_expr::infer_expr_type_entry(definition.position_sizing, defaults);
  if (!sizing_type.ok()) {
    return DataError::strategy("position_sizing failed type validation: " +
                               sizing_type.error().display());
  }

  // A null pointer skips the column check, while an empty map makes every referenced column
  // unknown.
  if (column_types) {
    std::set<std::string> columns;
    for (const auto* signal : signals) kx_expr::collect_column_refs(signal->second, columns);
    kx_expr::collect_column_refs(definition.position_sizing, columns);
    // Columns named by a RequireColumn constraint must exist too, even if no expression reads
    // them. The kind is tested before column() is called.
    for (const StrategyConstraint& constraint : definition.constraints) {
      if (constraint.kind() == StrategyConstraint::Kind::RequireColumn) {
        columns.insert(constraint.column());
      }
    }
    // All missing columns go into one message. The set drops duplicates and sorts, so references
    // to volume, price and volume are listed as "price, volume".
    std::vector<std::string> unknown;
    for (const std::string& column : columns) {
      if (!column_types->contains(column)) unknown.push_back(column);
    }
    if (!unknown.empty()) {
      return DataError::strategy("strategy references unknown columns: " + join(unknown));
    }
  }

  // Runs whether or not column types were given, and covers the signals and the position sizing
  // but not the constraints.
  std::set<std::string> referenced;
  for (const auto* signal : signals) kx_expr::collect_parameter_refs(signal->second, referenced);
  kx_expr::collect_parameter_refs(definition.position_sizing, referenced);
  std::vector<std::string> undefined;
  for (const std::string& name : referenced) {
    if (!definition.parameters.contains(name)) undefined.push_back(name);
  }
  if (!undefined.empty()) {
    return DataError::strategy("strategy uses undefined parameters: " + join(undefined));
  }
  return kx_common::ok_status();
}

}  // namespace kx_strategy
