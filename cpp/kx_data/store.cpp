/*
 * Gives the optional store operations their default behaviour. Lookups refuse with a Data error,
 * preload succeeds without doing anything, and the two interval-aware calls drop the interval and
 * forward to their plain forms. Forwarding uses virtual calls, so a store's own load_bars or
 * preload also serves the interval-aware call.
 */
#include "kx_data/store.h"

namespace kx_data {

using kx_common::DataError;
using kx_common::Result;

Result<BatchPtr> StoreBackend::load_provider_bars(std::string_view, std::string_view,
                                                  std::string_view,
                                                  const kx_common::TimeRange&) const {
  return DataError::data("load_provider_bars not supported by this store");
}

Result<SymbolInfo> StoreBackend::symbol_info_for_id(SymbolId) const {
  return DataError::data("symbol_info_for_id not supported by this store");
}

Result<std::string> StoreBackend::equivalent_symbol(SymbolId, std::string_view) const {
  return DataError::data("symbol_info_for_id not supported by this store");
}

kx_common::Status StoreBackend::preload(const std::vector<SymbolId>&,
                                        const kx_common::TimeRange&) const {
  return kx_common::ok_status();
}

Result<BatchPtr> StoreBackend::load_bars_at(SymbolId symbol_id, const kx_common::TimeRange& range,
                                            int64_t) const {
  // Passes no version, because this call has no parameter for one; how an absent version is
  // resolved is up to the store.
  return load_bars(symbol_id, range, std::nullopt);
}

kx_common::Status StoreBackend::preload_at(const std::vector<SymbolId>& symbols,
                                           const kx_common::TimeRange& range, int64_t) const {
  return preload(symbols, range);
}

}  // namespace kx_data
