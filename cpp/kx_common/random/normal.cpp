#include "kx_common/random/normal.h"

#include <array>
#include <cmath>

#include "kx_common/random/uniform.h"

namespace kx_common {
namespace {

constexpr int kLayers = 256;
// Start of the tail and the area of every layer under exp(-x^2 / 2), for 256 layers.
constexpr double kTailStart = 3.6541528853610088;
constexpr double kLayerArea = 4.92867323399e-3;

double density(double x) { return std::exp(-0.5 * x * x); }

// Layer i spans heights density(x[i]) .. density(x[i + 1]) and x from 0 to x[i]; the base
// layer 0 is a rectangle of the same area standing in for the strip plus the tail.
struct ZigguratTables {
  std::array<double, kLayers + 1> x{};
  std::array<double, kLayers + 1> f{};

  ZigguratTables() {
    x[0] = kLayerArea / density(kTailStart);
    x[1] = kTailStart;
    for (int i = 1; i < kLayers - 1; ++i) {
      x[i + 1] = std::sqrt(-2.0 * std::log(kLayerArea / x[i] + density(x[i])));
    }
    x[kLayers] = 0.0;
    for (int i = 0; i <= kLayers; ++i) f[i] = density(x[i]);
  }
};

const ZigguratTables& tables() {
  static const ZigguratTables instance;
  return instance;
}

// Marsaglia's tail sampler beyond kTailStart.
double tail(ChaCha8Rng& rng, bool negative) {
  for (;;) {
    // 1 - u lies in (0, 1], so the logarithms stay finite.
    const double x = -std::log(1.0 - uniform01(rng)) / kTailStart;
    const double y = -std::log(1.0 - uniform01(rng));
    if (2.0 * y >= x * x) return negative ? -(kTailStart + x) : kTailStart + x;
  }
}

}  // namespace

double standard_normal(ChaCha8Rng& rng) {
  const ZigguratTables& table = tables();
  for (;;) {
    const uint64_t bits = rng.next_u64();
    const auto layer = static_cast<size_t>(bits & 0xFF);
    // Bits 11..63, independent of the layer bits: u in [-1, 1).
    const double u = 2.0 * (static_cast<double>(bits >> 11) * 0x1p-53) - 1.0;
    const double x = u * table.x[layer];
    if (std::fabs(x) < table.x[layer + 1]) return x;
    if (layer == 0) return tail(rng, u < 0.0);
    const double height = table.f[layer] + (table.f[layer + 1] - table.f[layer]) * uniform01(rng);
    if (height < density(x)) return x;
  }
}

}  // namespace kx_common
