// The engine side of the Python parity benchmark: phases 3 to 6 of one run on bars loaded and
// aligned once, the work that run_on_aligned does from Python. The Python script names the bar
// file, the strategy and the configuration through the environment.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kx_core/config/backtest_config.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_data/mock_store.h"
#include "kx_python/parquet_input.h"
#include "kx_strategy/strategy_compiler.h"
#include "kx_strategy/strategy_def.h"

namespace {

// Returns the contents of the file whose path the variable holds. An unset variable and a file
// that cannot be opened both give empty text, so neither is reported here.
std::string file_text(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr) return {};
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Inputs {
  kx_strategy::CompiledStrategy strategy;
  kx_core::BacktestConfig config;
  kx_core::AlignedData aligned;
};

// nullptr (after a message) when the environment does not name readable inputs.
const Inputs* inputs() {
  // The lambda runs once, and a nullptr result is kept as well, so later calls neither retry nor
  // repeat the message.
  static const Inputs* loaded = []() -> const Inputs* {
    const char* parquet = std::getenv("VELMORA_PARITY_PARQUET");
    auto definition = kx_strategy::parse_json_strategy_def(file_text("VELMORA_PARITY_STRATEGY"));
    auto config = kx_core::parse_json_backtest_config(file_text("VELMORA_PARITY_CONFIG"));
    if (parquet == nullptr || !definition.ok() || !config.ok()) {
      std::cerr << "set VELMORA_PARITY_PARQUET, VELMORA_PARITY_STRATEGY and "
                   "VELMORA_PARITY_CONFIG (bench/python_run_bench.py does)\n";
      return nullptr;
    }
    auto bars = kx_python::read_parquet_file(parquet);
    // The reader returns either a batch or the text of its refusal.
    if (auto* refusal = std::get_if<std::string>(&bars)) {
      std::cerr << *refusal << "\n";
      return nullptr;
    }
    kx_data::MockDataStore store(std::get<kx_data::BatchPtr>(bars), "parity");
    auto strategy = kx_strategy::compile_strategy(*definition);
    // Loading and aligning happen here, once, which keeps them out of the timed loop. The
    // configuration was checked above, so it can be dereferenced.
    auto aligned = kx_core::orchestrator::load_and_align(*config, store);
    if (!strategy.ok() || !aligned.ok()) {
      // If both steps failed, only the strategy's error is printed.
      std::cerr << (strategy.ok() ? aligned.error() : strategy.error()).display() << "\n";
      return nullptr;
    }
    // Never deleted, so the pointer stays valid until the process exits.
    return new Inputs{std::move(strategy).value(), std::move(config).value(),
                      std::move(aligned).value()};
  }();
  return loaded;
}

void BM_RunOnAligned(benchmark::State& state) {
  const Inputs* in = inputs();
  if (in == nullptr) {
    state.SkipWithError("inputs not given");
    return;
  }
  const kx_core::ExoColumns no_exo_columns;
  const kx_core::ExoSourceBatches no_exo_sources;
  for (auto _ : state) {
    // A new evaluator is made on each pass, so its creation is part of the measured time.
    auto evaluator = kx_core::orchestrator::default_signal_evaluator();
    auto output = kx_core::orchestrator::run_on_aligned(
        *evaluator, in->strategy, in->config, in->aligned.aligned, std::nullopt,
        in->aligned.symbols, in->aligned.data_version, no_exo_columns, no_exo_sources);
    if (!output.ok()) {
      state.SkipWithError(output.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(output);
  }
  // Counts the rows of the shared time grid, not rows times symbols.
  state.counters["bars"] = static_cast<double>(in->aligned.aligned.timestamps.size());
}
// Wall-clock time also covers work done on other threads, which the CPU time of the calling thread
// would miss.
BENCHMARK(BM_RunOnAligned)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
