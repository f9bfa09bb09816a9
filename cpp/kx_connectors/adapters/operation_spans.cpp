/*
 * Each function creates one debug-level span for a data operation and passes its ownership to the
 * caller. The venue supplies the log target and the "provider" field, and the other arguments
 * become the remaining fields. An optional dataset chooses between two field lists, because an
 * initializer_list cannot grow after it is written. Nothing is shared between calls except the
 * level.
 */
#include "kx_connectors/adapters/operation_spans.h"

#include "kx_connectors/data_connector.h"

namespace kx_connectors {

namespace log = kx_common::log;

namespace {
// One level for all the spans below; changing it moves them together.
constexpr log::Level kLevel = log::Level::Debug;
}

std::unique_ptr<log::Span> bars_span(Venue venue, std::string_view symbol,
                                     const kx_common::TimeRange& range,
                                     const kx_common::BarInterval& interval,
                                     std::optional<std::string_view> dataset) {
  // Tests presence, not content: an empty dataset still adds the field, and only nullopt leaves it
  // out.
  if (dataset) {
    return std::make_unique<log::Span>(
        kLevel, venue.target, "fetch_bars",
        std::initializer_list<log::Field>{{"symbol", symbol}, range_field("range", range),
                                          interval_field(interval), {"provider", venue.name},
                                          {"dataset", *dataset}});
  }
  return std::make_unique<log::Span>(
      kLevel, venue.target, "fetch_bars",
      std::initializer_list<log::Field>{{"symbol", symbol}, range_field("range", range),
                                        interval_field(interval), {"provider", venue.name}});
}

// The same two-way choice as in bars_span, without an interval. `range_name` becomes the key of
// the range field, so the log shows "_range" when the caller passes that.
std::unique_ptr<log::Span> trades_span(Venue venue, std::string_view symbol,
                                       const kx_common::TimeRange& range,
                                       std::string_view range_name,
                                       std::optional<std::string_view> dataset) {
  if (dataset) {
    return std::make_unique<log::Span>(
        kLevel, venue.target, "fetch_trades",
        std::initializer_list<log::Field>{{"symbol", symbol}, range_field(range_name, range),
                                          {"provider", venue.name}, {"dataset", *dataset}});
  }
  return std::make_unique<log::Span>(
      kLevel, venue.target, "fetch_trades",
      std::initializer_list<log::Field>{{"symbol", symbol}, range_field(range_name, range),
                                        {"provider", venue.name}});
}

// There is no dataset variant, so the fields are always symbol, range and provider, in that order.
std::unique_ptr<log::Span> funding_span(Venue venue, std::string_view symbol,
                                        const kx_common::TimeRange& range) {
  return std::make_unique<log::Span>(
      kLevel, venue.target, "fetch_funding_rates",
      std::initializer_list<log::Field>{{"symbol", symbol}, range_field("range", range),
                                        {"provider", venue.name}});
}

// A symbol listing has no symbol or range to record, which leaves the provider as its only field.
std::unique_ptr<log::Span> symbols_span(Venue venue) {
  return std::make_unique<log::Span>(kLevel, venue.target, "list_symbols",
                                     std::initializer_list<log::Field>{{"provider", venue.name}});
}

}  // namespace kx_connectors
