/*
 * Builds the one-line error text for a failed request from the failure, the configured limits and
 * a URL, which is inserted exactly as the caller passes it.
 */
#include "kx_connectors/http/transfer_failure.h"

namespace kx_connectors::http {

std::string duration_text(std::chrono::milliseconds duration) {
  const auto count = duration.count();
  // Whole seconds are shortened and anything else stays in milliseconds: 2000 gives "2 s", 1500
  // gives "1500 ms", and 0 gives "0 s".
  if (count % 1000 == 0) return std::to_string(count / 1000) + " s";
  return std::to_string(count) + " ms";
}

std::string failure_text(const TransferFailure& failure, const TransferLimits& limits,
                         std::string_view display_url) {
  using Kind = TransferFailure::Kind;
  // Returns before the URL and cause are appended, so this text never carries either.
  if (failure.kind == Kind::Builder) return "builder error";
  std::string text = failure.after_head ? "request or response body error" : "error sending request";
  switch (failure.kind) {
    case Kind::ConnectTimeout:
      text += ": connect timeout of " + duration_text(limits.connect) + " exceeded";
      break;
    case Kind::Stall:
      text += ": stall timeout of " + duration_text(limits.stall) + " exceeded (no data received)";
      break;
    case Kind::Deadline:
      text += ": overall deadline of " + duration_text(limits.deadline) + " exceeded";
      break;
    case Kind::BodyCap:
      text += ": body size cap of " + std::to_string(limits.body_cap) + " bytes exceeded";
      break;
    case Kind::BodiesHeld:
      text += ": bodies held at once exceed their cap of " + std::to_string(limits.bodies_held_cap) +
              " bytes";
      break;
    case Kind::OutOfMemory:
      text += ": out of memory for the body";
      break;
    // Builder has already returned above, and Transport has no limit to name; its detail, if any,
    // comes from the cause appended after the URL.
    case Kind::Builder:
    case Kind::Transport:
      break;
  }
  text += " for url (";
  text += display_url;
  text += ')';
  if (!failure.cause.empty()) {
    text += ": ";
    text += failure.cause;
  }
  return text;
}

}  // namespace kx_connectors::http
