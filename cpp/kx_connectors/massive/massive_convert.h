#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kx_common/bar_interval.h"
#include "kx_common/result.h"
#include "kx_connectors/data_connector.h"
#include "kx_connectors/massive/massive_records.h"
#include "kx_connectors/venue_symbol.h"

namespace kx_connectors::massive {

// The interval as the path's multiplier and timespan: ("15", "minute"). Every interval goes.
std::pair<std::string, std::string> multiplier_timespan(kx_common::BarInterval interval);

// One bar per aggregate; vwap falls back to (h + l + c) / 3, trade_count to 0.
kx_common::Result<RecordBatchPtr> parse_aggs(const std::vector<MassiveAgg>& aggs);
// One trade per record, `symbol` as the caller gave it; the condition codes joined by ",".
kx_common::Result<RecordBatchPtr> parse_trades(std::string_view symbol,
                                               const std::vector<MassiveTrade>& trades);
// The ticker with its asset class read from `market`.
VenueSymbol ticker_to_symbol(const MassiveTicker& ticker);

}  // namespace kx_connectors::massive
