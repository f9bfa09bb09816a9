// Shared set-up of the kernel benchmarks: one long series of generated bars and a runner that
// reports rows per second.
#pragma once

#include <arrow/api.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kx_common/result.h"

namespace velmora_bench {

using Array = std::shared_ptr<arrow::Array>;
using Arrays = std::vector<Array>;
// A kernel called with its inputs and one count setting (window, period or span).
using Kernel = std::function<kx_common::Result<Array>(const Arrays&, uint64_t)>;

constexpr int64_t kRows = 1'000'000;

inline Array float_column(const std::vector<double>& values) {
  arrow::DoubleBuilder builder;
  (void)builder.AppendValues(values);
  return builder.Finish().ValueOrDie();
}

// A geometric random walk with a high, a low, a volume and a slower mean of the close.
struct Bars {
  Array high;
  Array low;
  Array close;
  Array volume;
  Array trend;
};

inline const Bars& bars() {
  static const Bars data = [] {
    std::mt19937_64 generator(7);
    std::normal_distribution<double> step(0.0, 0.01);
    std::uniform_real_distribution<double> spread(0.0, 0.005);
    std::lognormal_distribution<double> size(8.0, 0.6);
    std::vector<double> high(kRows), low(kRows), close(kRows), volume(kRows), trend(kRows);
    double price = 100.0;
    double mean = price;
    for (int64_t i = 0; i < kRows; ++i) {
      price *= std::exp(step(generator));
      mean = 0.95 * mean + 0.05 * price;
      close[i] = price;
      high[i] = price * (1.0 + spread(generator));
      low[i] = price * (1.0 - spread(generator));
      volume[i] = std::round(size(generator));
      trend[i] = mean;
    }
    return Bars{float_column(high), float_column(low), float_column(close), float_column(volume),
                float_column(trend)};
  }();
  return data;
}

inline void run_kernel(benchmark::State& state, const Kernel& kernel, const Arrays& inputs) {
  const auto setting = static_cast<uint64_t>(state.range(0));
  for (auto _ : state) {
    auto result = kernel(inputs, setting);
    if (!result.ok()) {
      state.SkipWithError(result.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(result->get());
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// Registers `name` with the settings 14 and 200.
inline void register_kernel(const std::string& name, Kernel kernel, Arrays inputs) {
  benchmark::RegisterBenchmark(name.c_str(),
                               [kernel = std::move(kernel), inputs = std::move(inputs)](
                                   benchmark::State& state) { run_kernel(state, kernel, inputs); })
      ->Arg(14)
      ->Arg(200)
      ->Unit(benchmark::kMillisecond);
}

// The body of main: registers the kernels, then runs what the command line selects.
inline int run_kernel_benchmarks(int argc, char** argv, void (*register_kernels)()) {
  register_kernels();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace velmora_bench
