/*
 * Hashes the bytes in one OpenSSL call and spells the digest as hexadecimal text.
 */
#include "kx_common/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace kx_common {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_Digest fails only when it cannot allocate its context.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble goes first: byte 0x3a becomes "3a", so the 32 digest bytes give 64 digits.
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

}  // namespace kx_common
