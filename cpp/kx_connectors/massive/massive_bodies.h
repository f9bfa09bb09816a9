#pragma once

// The bodies of the massive operations: request (the key as the first query pair), conversion
// and closing event, run inside the span the connector's operation opens.

#include <string_view>
#include <vector>

#include "kx_common/bar_interval.h"
#include "kx_common/result.h"
#include "kx_common/time_range.h"
#include "kx_connectors/async/task.h"
#include "kx_connectors/data_connector.h"
#include "kx_connectors/venue_http.h"

namespace kx_connectors {

class MassiveConnector;

namespace massive {

inline constexpr Venue kVenue{"massive", "kx_connectors::massive"};

async::Task<kx_common::Result<RecordBatchPtr>> fetch_bars_body(const MassiveConnector& connector,
                                                               std::string_view symbol,
                                                               kx_common::TimeRange range,
                                                               kx_common::BarInterval interval);
async::Task<kx_common::Result<RecordBatchPtr>> fetch_trades_body(
    const MassiveConnector& connector, std::string_view symbol, kx_common::TimeRange range);
async::Task<kx_common::Result<std::vector<VenueSymbol>>> list_symbols_body(
    const MassiveConnector& connector);

}  // namespace massive
}  // namespace kx_connectors
