#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "kx_common/bar_interval.h"
#include "kx_common/log.h"
#include "kx_common/time_range.h"
#include "kx_connectors/venue_http.h"

namespace kx_connectors {

// The debug spans of the data operations, built outside the coroutine body and handed to a
// SpanScope. `provider` is the venue's name; `range` and `interval` are recorded in their debug
// forms. A `dataset` (databento's, even when empty) adds that field last.

std::unique_ptr<kx_common::log::Span> bars_span(
    Venue venue, std::string_view symbol, const kx_common::TimeRange& range,
    const kx_common::BarInterval& interval,
    std::optional<std::string_view> dataset = std::nullopt);
// `range_name` is "_range" for venues that take the range without sending it.
std::unique_ptr<kx_common::log::Span> trades_span(
    Venue venue, std::string_view symbol, const kx_common::TimeRange& range,
    std::string_view range_name = "range",
    std::optional<std::string_view> dataset = std::nullopt);
std::unique_ptr<kx_common::log::Span> funding_span(Venue venue, std::string_view symbol,
                                                   const kx_common::TimeRange& range);
std::unique_ptr<kx_common::log::Span> symbols_span(Venue venue);

}  // namespace kx_connectors
