#pragma once

// Test code only: points a client at a loopback server. Nothing outside the C++ tests can reach
// these settings, so a key is never sent anywhere but to the venue's own host.

#include <string>

#include "kx_connectors/http/http_client.h"
#include "kx_connectors/http/transfer_limits.h"

namespace kx_connectors::http {

struct HttpClientTestAccess {
  // Requests go to `origin` (its scheme, host and port replace the venue's) and trust the PEM
  // certificate in `ca_file`, under `limits`.
  static void point_at(HttpClient& client, std::string origin, std::string ca_file,
                       TransferLimits limits = {}) {
    client.test_origin_ = std::move(origin);
    client.test_ca_file_ = std::move(ca_file);
    client.limits_ = limits;
    client.budget_ = std::make_shared<BodyBudget>(limits.bodies_held_cap);
  }
  // A connector grants tests the same by declaring this struct a friend; its client member is
  // named `client_`.
  template <class Connector>
  static void point_connector_at(Connector& connector, std::string origin, std::string ca_file,
                                 TransferLimits limits = {}) {
    point_at(connector.client_, std::move(origin), std::move(ca_file), limits);
  }
};

}  // namespace kx_connectors::http
