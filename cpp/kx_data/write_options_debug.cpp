/*
 * Renders write options as one line of text for people to read, quoting the strings through
 * debug_quote and inserting the metadata as bare JSON.
 */
#include "kx_data/write_options_debug.h"

#include "kx_common/text.h"
#include "kx_data/json_columns.h"

namespace kx_data {

std::string write_options_debug(const WriteOptions& options) {
  // Spells a bool as a word, which can be joined to a string.
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  return "WriteOptions { dataset: " + kx_common::debug_quote(options.dataset) +
         ", source_hash: " + kx_common::debug_quote(options.source_hash) +
         ", metadata: " + compact_json_text(options.metadata) +
         ", set_active: " + flag(options.set_active) +
         ", overwrite_existing: " + flag(options.overwrite_existing) +
         ", skip_legacy_write: " + flag(options.skip_legacy_write) + " }";
}

}  // namespace kx_data
