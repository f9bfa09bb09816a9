/*
 * Fills the caller's span from OpenSSL's generator and turns a failure into a Data error that
 * carries OpenSSL's reason when it queued one.
 */
#include "kx_common/secure_random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <limits>

namespace kx_common {

Status fill_secure_random(std::span<unsigned char> bytes) {
  // RAND_bytes takes an int count, so a larger span is refused before the cast below could change
  // its size.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
    return DataError::data("secure random bytes unavailable: request too large");
  }
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1) return ok_status();
  const unsigned long code = ERR_get_error();
  char reason[256] = "no random source";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  ERR_clear_error();
  return DataError::data(std::string("secure random bytes unavailable: ") + reason);
}

}  // namespace kx_common
