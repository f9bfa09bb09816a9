/*
 * Writes metrics structs as JSON text by handing each one to the shared JSON code, in compact or
 * pretty form. The layouts come from the json_record overloads in the header, so a key is added or
 * removed there, and both forms follow without a change to these functions.
 */
#include "kx_analytics/metrics_json.h"

#include "kx_common/pretty_fields.h"

namespace kx_analytics {

void performance_metrics_serialize(std::string& out, const PerformanceMetrics& metrics) {
  json::append_compact(out, metrics);
}

void performance_metrics_serialize_pretty(std::string& out, const PerformanceMetrics& metrics) {
  json::append_pretty(out, metrics);
}

void trade_stats_serialize(std::string& out, const TradeStats& stats) {
  json::append_compact(out, stats);
}

void trade_stats_serialize_pretty(std::string& out, const TradeStats& stats) {
  json::append_pretty(out, stats);
}

void signal_quality_serialize(std::string& out, const SignalQuality& quality) {
  json::append_compact(out, quality);
}

void signal_quality_serialize_pretty(std::string& out, const SignalQuality& quality) {
  json::append_pretty(out, quality);
}

void pretty_field_metrics(json::Writer& writer, std::string_view key,
                          const PerformanceMetrics& metrics) {
  kx_common::pretty_field(writer, key, metrics);
}

}  // namespace kx_analytics
