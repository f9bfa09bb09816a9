#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kx_connectors/http/transfer_limits.h"

namespace kx_connectors::http {

// Why a request produced no complete response.
struct TransferFailure {
  enum class Kind : uint8_t {
    Builder,         // the request could not be built (a URL the client cannot parse)
    Transport,       // connection, TLS or transfer failure
    ConnectTimeout,  // no connection within the connect limit
    Stall,           // no bytes for the stall limit
    Deadline,        // the whole exchange outlived its deadline
    BodyCap,         // the body grew beyond its cap
    BodiesHeld,      // the client's bodies together grew beyond their cap
    OutOfMemory,     // the body could not be stored
  };
  Kind kind = Kind::Transport;
  bool after_head = false;  // the response head had arrived
  // The client library's own words for a refused certificate or an oversized head; empty for
  // other failures, whose texts name only their kind.
  std::string cause;
};

// The client's error text: the failure kind ("error sending request", "request or response body
// error", "builder error"), the limit where one was exceeded, then " for url (" the URL ")",
// then ": " and the cause where there is one.
std::string failure_text(const TransferFailure& failure, const TransferLimits& limits,
                         std::string_view display_url);

}  // namespace kx_connectors::http
