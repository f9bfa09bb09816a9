/*
 * Builds the message for a refused bar interval by joining its parts in order.
 */
#include "kx_connectors/adapters/interval_refusal.h"

#include <string>

namespace kx_connectors {

kx_common::DataError unsupported_interval(std::string_view venue,
                                          const kx_common::BarInterval& interval,
                                          std::string_view sentence) {
  std::string message = "unsupported ";
  message += venue;
  message += " bar interval: ";
  message += interval.debug();
  // Appended as given, so a non-empty sentence must bring its own leading blank.
  message += sentence;
  return kx_common::DataError::data(std::move(message));
}

}  // namespace kx_connectors
