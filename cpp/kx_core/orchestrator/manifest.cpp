/*
 * Assembles the record that ties a finished run to its inputs. The strategy is rendered to one
 * text and hashed, with every map in it written in key order so that container iteration order
 * cannot reach the digest. The clock and the run id are obtained first, so a failure of either
 * returns before any hashing or copying. The operating system and architecture names are chosen by
 * the preprocessor and describe the build target, not the machine probed at run time.
 */
#include "kx_core/orchestrator/manifest.h"

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "kx_common/map_keys.h"
#include "kx_common/numbers.h"
#include "kx_common/sha256.h"
#include "kx_common/text.h"
#include "kx_common/uuid.h"
#include "kx_expr/compiler/compiled_expr.h"

namespace kx_core {

namespace {

#if defined(__APPLE__)
constexpr const char* kOsName = "macos";
#elif defined(__linux__)
constexpr const char* kOsName = "linux";
#elif defined(_WIN32)
constexpr const char* kOsName = "windows";
#elif defined(__FreeBSD__)
constexpr const char* kOsName = "freebsd";
#else
constexpr const char* kOsName = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kArchName = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArchName = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr const char* kArchName = "x86";
#elif defined(__arm__)
constexpr const char* kArchName = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
// __riscv is defined for 32-bit targets too, so the register width is tested as well; a 32-bit
// build falls through to "unknown".
constexpr const char* kArchName = "riscv64";
#elif defined(__powerpc64__)
constexpr const char* kArchName = "powerpc64";
#else
constexpr const char* kArchName = "unknown";
#endif

// "{key: value, key: value}" with quoted keys in ascending order.
template <class Map, class AppendValue>
void append_sorted_map(std::string& out, const Map& map, AppendValue&& append_value) {
  // Keys b and a come out as {"a": ..., "b": ...}; an empty map gives {}.
  out += '{';
  bool first = true;
  for (const auto* entry : kx_common::entries_by_key(map)) {
    if (!first) out += ", ";
    first = false;
    kx_common::append_debug_quoted(out, entry->first);
    out += ": ";
    append_value(out, entry->second);
  }
  out += '}';
}

// Whole seconds and the remainder are converted separately, and both the multiplication and the
// addition are checked, so a clock out of range becomes an error instead of a wrapped value. At
// 1.5 s after the epoch the parts are 1 and 500000000, giving 1500000000.
kx_common::Result<int64_t> wall_clock_nanoseconds() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
  const auto sub_second =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds);
  const std::optional<int64_t> whole =
      kx_common::checked_mul(static_cast<int64_t>(seconds.count()), int64_t{1'000'000'000});
  const std::optional<int64_t> total =
      whole ? kx_common::checked_add(*whole, static_cast<int64_t>(sub_second.count()))
            : std::nullopt;
  if (!total) return kx_common::DataError::data("timestamp overflow");
  return *total;
}

}  // namespace

// The first operand has to be a std::string, since two character pointers cannot be joined with +.
std::string platform_text() { return std::string(kOsName) + "-" + kArchName; }

std::string strategy_code_text(const kx_strategy::CompiledStrategy& strategy) {
  std::string text = strategy.name;
  // The order of the pieces and their exact rendering are part of the hash: changing either gives
  // an unchanged strategy a new hash.
  append_sorted_map(text, strategy.signals, kx_expr::append_compiled_expr_rendering);
  kx_expr::append_compiled_expr_rendering(text, strategy.position_sizing);
  append_sorted_map(text, strategy.parameters, kx_common::append_literal_rendering);
  return text;
}

std::string strategy_code_hash(const kx_strategy::CompiledStrategy& strategy) {
  return kx_common::sha256_hex(strategy_code_text(strategy));
}

kx_common::Result<RunManifest> build_run_manifest(
    const kx_strategy::CompiledStrategy& strategy, const BacktestConfig& config,
    std::map<std::string, std::string> data_versions) {
  KX_ASSIGN_OR_RETURN(const int64_t timestamp, wall_clock_nanoseconds());
  KX_ASSIGN_OR_RETURN(std::string run_id, kx_common::uuid_v4());
  RunManifest manifest;
  manifest.run_id = std::move(run_id);
  manifest.timestamp = timestamp;
  manifest.strategy_name = strategy.name;
  manifest.strategy_code_hash = strategy_code_hash(strategy);
  // replay applies these values to the strategy it is given, so they must be the ones this run
  // used.
  manifest.parameters.insert(strategy.parameters.begin(), strategy.parameters.end());
  manifest.config = config;
  manifest.data_versions = std::move(data_versions);
  // No seed and a seed of 0 look the same in this field; the copied config still tells them apart.
  manifest.rng_seed = config.rng_seed.value_or(0);
  manifest.engine_version = std::string(kEngineVersion);
  manifest.platform = platform_text();
  return manifest;
}

}  // namespace kx_core
