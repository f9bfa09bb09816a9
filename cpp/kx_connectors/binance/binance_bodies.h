#pragma once

// The bodies of the binance operations: request, conversion and closing event, run inside the
// span the connector's operation opens (the funding body runs without one and logs nothing).

#include <optional>
#include <string_view>
#include <vector>

#include "kx_common/bar_interval.h"
#include "kx_common/result.h"
#include "kx_common/time_range.h"
#include "kx_connectors/async/task.h"
#include "kx_connectors/data_connector.h"

namespace kx_connectors::binance {

class BinanceConnector;

async::Task<kx_common::Result<RecordBatchPtr>> fetch_bars_body(const BinanceConnector& connector,
                                                               std::string_view symbol,
                                                               kx_common::TimeRange range,
                                                               kx_common::BarInterval interval);
async::Task<kx_common::Result<RecordBatchPtr>> fetch_trades_body(
    const BinanceConnector& connector, std::string_view symbol, kx_common::TimeRange range);
async::Task<kx_common::Result<std::vector<VenueSymbol>>> list_symbols_body(
    const BinanceConnector& connector);
// The funding history from the futures endpoint; always a batch.
async::Task<kx_common::Result<std::optional<RecordBatchPtr>>> fetch_funding_rates(
    const BinanceConnector& connector, std::string_view symbol, kx_common::TimeRange range);

}  // namespace kx_connectors::binance
