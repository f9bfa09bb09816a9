// The engine's half of bench/compare_peers.py: reads the script's arrays (raw little-endian
// files in one folder), runs each engine computation a number of times, writes its values back
// beside the inputs and prints one JSON line per case with the fastest sample's seconds.
//
//   peer_compare <folder> <samples> [case ...]
#include <arrow/api.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "elementwise_graph.h"
#include "formula_floors.h"
#include "kx_analytics/performance_metrics.h"
#include "kx_common/json/value.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_expr/indicators/trend.h"
#include "kx_expr/series/atr.h"
#include "kx_expr/series/ewm.h"
#include "kx_expr/series/rolling.h"
#include "kx_expr/series/rsi.h"

namespace {

using kx_expr::Expr;
using K = kx_expr::ExprKind;
using Array = std::shared_ptr<arrow::Array>;
// One case's run; its arrays by output name (written after timing), empty when it has none.
using Outputs = std::map<std::string, Array>;
using Case = std::function<Outputs()>;

// Set once in main before the first read; the helpers below build all their paths from it.
std::string folder;

// T must match the element type of the file, since the bytes are taken as they are. Bytes after
// the last whole element are dropped: 20 bytes read as doubles give 2 values. A file that cannot
// be opened gives an empty vector.
template <typename T>
std::vector<T> read_raw(const std::string& name) {
  std::ifstream file(folder + "/" + name, std::ios::binary);
  // The parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<T> values(bytes.size() / sizeof(T));
  std::copy(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(values.size() * sizeof(T)),
            reinterpret_cast<char*>(values.data()));
  return values;
}

// Every value is appended as valid, so a NaN in the file stays a NaN value and does not become a
// null.
Array column(const std::string& name) {
  arrow::DoubleBuilder builder;
  (void)builder.AppendValues(read_raw<double>(name + ".f64"));
  return builder.Finish().ValueOrDie();
}

// The engine_ prefix keeps results apart from the inputs in the same folder. The array must hold
// doubles, which as_doubles sees to for the callers.
void write_array(const std::string& name, const Array& array) {
  const auto& doubles = static_cast<const arrow::DoubleArray&>(*array);
  std::ofstream file(folder + "/engine_" + name + ".f64", std::ios::binary);
  for (int64_t row = 0; row < doubles.length(); ++row) {
    // A raw file has no validity bits, so nulls become NaN and rows keep their positions: null,
    // 1.5 is written as NaN, 1.5.
    const double value =
        doubles.IsNull(row) ? std::numeric_limits<double>::quiet_NaN() : doubles.Value(row);
    file.write(reinterpret_cast<const char*>(&value), sizeof(value));
  }
}

// Booleans are written as 0/1 doubles so the script reads every output the same way.
Array as_doubles(const Array& array) {
  // Doubles pass through without a copy and everything else is read as Boolean. A case with
  // another output type needs a branch of its own here.
  if (array->type_id() == arrow::Type::DOUBLE) return array;
  const auto& bits = static_cast<const arrow::BooleanArray&>(*array);
  arrow::DoubleBuilder builder;
  for (int64_t row = 0; row < bits.length(); ++row) {
    (void)builder.Append(bits.IsNull(row) ? std::numeric_limits<double>::quiet_NaN()
                                          : (bits.Value(row) ? 1.0 : 0.0));
  }
  return builder.Finish().ValueOrDie();
}

// Unwraps a kernel result or ends the process with status 1, so a failing case also stops the
// cases after it.
Array checked(kx_common::Result<Array> result) {
  if (!result.ok()) {
    std::fprintf(stderr, "%s\n", result.error().display().c_str());
    std::exit(1);
  }
  return *result;
}

// All three outputs are compiled into one graph and evaluated by one call. The periods 12, 26 and
// 9 match those of the macd_floor case, so the two can be compared.
kx_expr::CompiledExpr macd_graph() {
  const Expr close = Expr::column("close");
  return *kx_expr::compile_named_exprs(std::map<std::string, Expr>{
      {"macd", Expr::make(K::Macd, {close}, {12, 26})},
      {"macd_signal", Expr::make(K::MacdSignal, {close}, {12, 26, 9})},
      {"macd_hist", Expr::make(K::MacdHist, {close}, {12, 26, 9})},
  });
}

Outputs evaluate(const kx_expr::CompiledExpr& compiled, const kx_expr::InputColumns& columns) {
  // One evaluator serves every call, across samples and cases.
  static const kx_expr::ExprEvaluator evaluator;
  auto outputs = evaluator.evaluate(compiled, columns, {});
  if (!outputs.ok()) {
    std::fprintf(stderr, "%s\n", outputs.error().display().c_str());
    std::exit(1);
  }
  // Copies the names and shared pointers into the map, not the column values.
  return Outputs(outputs->begin(), outputs->end());
}

// The file holds 18 doubles, 144 bytes, without names. A reader knows each figure only by its
// position, so reordering or inserting one changes the format.
void write_metrics(const kx_analytics::PerformanceMetrics& m) {
  const std::vector<double> figures = {m.total_return,
                                       m.cagr,
                                       m.volatility,
                                       m.sharpe,
                                       m.sortino,
                                       m.calmar,
                                       m.max_drawdown,
                                       m.skewness,
                                       m.kurtosis,
                                       m.tail_ratio,
                                       m.omega_ratio,
                                       m.ulcer_index,
                                       m.best_day,
                                       m.worst_day,
                                       m.avg_daily_return,
                                       m.pct_positive_days,
                                       m.max_drawdown_duration_days,
                                       m.tstat_sharpe};
  std::ofstream file(folder + "/engine_metrics.f64", std::ios::binary);
  file.write(reinterpret_cast<const char*>(figures.data()),
             static_cast<std::streamsize>(figures.size() * sizeof(double)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: peer_compare <folder> <samples> [case ...]\n");
    return 2;
  }
  folder = argv[1];
  // atoi gives 0 for text that is not a number. At least one sample must run, or best would stay
  // infinite and no outputs would be produced.
  const int samples = std::max(1, std::atoi(argv[2]));

  const Array high = column("high");
  const Array low = column("low");
  const Array close = column("close");
  const kx_expr::indicators::ArrayList c = {close};
  const kx_expr::indicators::ArrayList hlc = {high, low, close};
  // Compiled graphs look their inputs up by name, while the kernels called directly take them by
  // position from c and hlc.
  const kx_expr::InputColumns columns = {{"high", high}, {"low", low}, {"close", close}};
  // Both graphs are compiled here once, so the timed cases measure evaluation alone.
  const kx_expr::CompiledExpr elementwise = velmora_bench::elementwise_graph();
  const kx_expr::CompiledExpr macd = macd_graph();

  const auto one = [](const char* name, kx_common::Result<Array> result) {
    return Outputs{{name, checked(std::move(result))}};
  };
  using kx_expr::RollingKind;
  // The lambdas capture the locals of main by reference, so they may run only while main is
  // active. Adding a case means adding an entry here or below; the loop at the end finds it by
  // name.
  std::map<std::string, Case> cases = {
      {"sma20", [&] { return one("sma20", kx_expr::eval_rolling(c, 20, RollingKind::Mean)); }},
      {"ema20", [&] { return one("ema20", kx_expr::eval_ewm_mean(c, 20.0)); }},
      {"rsi14", [&] { return one("rsi14", kx_expr::eval_rsi(c, 14)); }},
      {"atr14", [&] { return one("atr14", kx_expr::eval_atr(hlc, 14)); }},
      {"adx14", [&] { return one("adx14", kx_expr::indicators::adx(hlc, 3, 14)); }},
      {"max20", [&] { return one("max20", kx_expr::eval_rolling(c, 20, RollingKind::Max)); }},
      {"macd", [&] { return evaluate(macd, columns); }},
      {"elementwise", [&] { return evaluate(elementwise, columns); }},
  };
  // The prescribed recurrences alone, over the same values.
  const auto values = [](const Array& array) {
    // The span views the array's buffer without owning it. That holds because high, low and close
    // live until main returns.
    const auto& doubles = static_cast<const arrow::DoubleArray&>(*array);
    return std::span<const double>(doubles.raw_values(), static_cast<size_t>(doubles.length()));
  };
  const std::span<const double> h = values(high);
  const std::span<const double> l = values(low);
  const std::span<const double> x = values(close);
  // The floor cases use output names of their own, so engine_sma20.f64 and engine_sma20_floor.f64
  // can exist side by side.
  cases["sma20_floor"] = [&] {
    return Outputs{{"sma20_floor", velmora_bench::sma_floor(x, 20)}};
  };
  cases["ema20_floor"] = [&] {
    return Outputs{{"ema20_floor", velmora_bench::ema_floor(x, 20.0)}};
  };
  cases["atr14_floor"] = [&] {
    return Outputs{{"atr14_floor", velmora_bench::atr_floor(h, l, x, 14)}};
  };
  cases["rsi14_floor"] = [&] {
    // One pass yields both averages, and they are written as two outputs.
    velmora_bench::RsiFloor floor = velmora_bench::rsi_floor(x, 14);
    return Outputs{{"rsi14_floor_gain", floor.average_gain},
                   {"rsi14_floor_loss", floor.average_loss}};
  };
  cases["macd_floor"] = [&] {
    velmora_bench::MacdFloor floor = velmora_bench::macd_floor(x, 12, 26, 9);
    return Outputs{{"macd_floor", floor.line},
                   {"macd_signal_floor", floor.signal},
                   {"macd_hist_floor", floor.hist}};
  };

  // The metrics and JSON cases need their own inputs, present only when the script wrote them.
  std::vector<double> equity;
  // Declared outside the if block below because the case captures these containers by reference
  // and runs after that block has ended.
  std::vector<int64_t> timestamps;
  std::string json_text;
  std::ifstream equity_file(folder + "/equity.f64");
  if (equity_file.good()) {
    equity = read_raw<double>("equity.f64");
    // Loaded before any case runs, so reading the files is not part of the measured seconds.
    timestamps = read_raw<int64_t>("timestamps.i64");
    cases["metrics"] = [&] {
      auto metrics =
          kx_analytics::compute_performance_metrics_with_rf(equity, timestamps, 1.0, 365.25, 0.0);
      if (!metrics.ok()) {
        std::fprintf(stderr, "%s\n", metrics.error().display().c_str());
        std::exit(1);
      }
      write_metrics(*metrics);
      return Outputs{};
    };
  }
  std::ifstream json_file(folder + "/records.json");
  if (json_file.good()) {
    json_text.assign(std::istreambuf_iterator<char>(json_file), std::istreambuf_iterator<char>());
    cases["json"] = [&] {
      auto value = kx_common::json::parse_json_value(json_text);
      if (!value.ok() || !value->is_array()) {
        std::fprintf(stderr, "records.json: not an array\n");
        std::exit(1);
      }
      // Only the number of array elements is written, as text: three records give "3".
      std::ofstream(folder + "/engine_json.txt") << value->as_array().size();
      return Outputs{};
    };
  }

  // With exactly three arguments both ends of this range coincide, so the list is empty and every
  // case is chosen.
  std::vector<std::string> chosen(argv + 3, argv + argc);
  if (chosen.empty()) {
    // The map is ordered, so a full run goes through the cases by name, adx14 first.
    for (const auto& [name, run] : cases) chosen.push_back(name);
  }
  for (const std::string& name : chosen) {
    const auto found = cases.find(name);
    // A name without a registered case, such as metrics in a folder without equity.f64, is passed
    // over and prints no line.
    if (found == cases.end()) continue;
    double best = std::numeric_limits<double>::infinity();
    // Declared outside the sample loop, so the arrays of the last sample survive to be written
    // once timing is over.
    Outputs outputs;
    for (int sample = 0; sample < samples; ++sample) {
      outputs.clear();  // the previous sample's arrays go back to the pool first, as in a run
      const auto start = std::chrono::steady_clock::now();
      outputs = found->second();
      const auto stop = std::chrono::steady_clock::now();
      // Keeps the fastest sample: times of 0.012, 0.010 and 0.015 s report 0.010.
      best = std::min(best, std::chrono::duration<double>(stop - start).count());
    }
    // Conversion to doubles and writing the arrays happen after the clock has stopped.
    for (const auto& [output, array] : outputs) write_array(output, as_doubles(array));
    std::printf("{\"case\": \"%s\", \"seconds\": %.9f}\n", name.c_str(), best);
    // When stdout is a pipe it is usually buffered, so each line is flushed to reach the reader as
    // soon as its case is done.
    std::fflush(stdout);
  }
  return 0;
}
