#pragma once

#include <map>
#include <string>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/config/run_manifest.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core {

// The build target's operating system and processor architecture, lowercase, joined by "-"
// ("linux-x86_64", "macos-aarch64").
std::string platform_text();

// The text the strategy code hash is computed over: the name, the signals map, the position
// sizing and the parameter values, each map in ascending key order so that the same strategy
// gives the same text in every process and after a JSON round trip.
std::string strategy_code_text(const kx_strategy::CompiledStrategy& strategy);

// SHA-256 of strategy_code_text as 64 lowercase hexadecimal digits.
std::string strategy_code_hash(const kx_strategy::CompiledStrategy& strategy);

// The reproducibility record of a finished run: a fresh run id and wall-clock timestamp, the
// strategy's name, code hash and parameters, a copy of the config, the given data versions, the
// config's seed (0 when none), the engine version and the platform. Fails with Data
// "timestamp overflow" when the clock is beyond the 64-bit nanosecond range, and with Data when
// secure random bytes for the run id cannot be had.
kx_common::Result<RunManifest> build_run_manifest(
    const kx_strategy::CompiledStrategy& strategy, const BacktestConfig& config,
    std::map<std::string, std::string> data_versions);

}  // namespace kx_core
