#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace kx_connectors::http {

// Bounds of every request, so that a silent, trickling or endless server cannot hang an ingest
// or exhaust memory. The body cap is far above any page the venues send.
struct TransferLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(10)};
  std::chrono::milliseconds stall{std::chrono::seconds(30)};  // no bytes received for this long
  std::chrono::milliseconds deadline{std::chrono::minutes(5)};
  size_t body_cap = size_t{256} << 20;
  // All bodies of one client's requests together, each counted until it has been decoded.
  size_t bodies_held_cap = size_t{512} << 20;
};

// "30 s", or "250 ms" when not whole seconds.
std::string duration_text(std::chrono::milliseconds duration);

}  // namespace kx_connectors::http
