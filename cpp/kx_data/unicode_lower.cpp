/*
 * Lowercases text by one of two routes: a byte loop for pure ASCII, which needs no compute kernel,
 * and Arrow's kernel for the rest, after one expansion it cannot do itself.
 */
#include "kx_data/unicode_lower.h"

#include <arrow/api.h>
#include <arrow/compute/exec.h>

#include <algorithm>

#include "kx_common/arrow_util.h"
#include "kx_data/store_support/compute_kernels.h"

namespace kx_data {

using kx_common::Result;

Result<std::string> unicode_lowercase(std::string_view text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string lowered(text);
    for (char& c : lowered) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
  }
  // Capital I with dot above lowers to two code points; the kernel maps code point to code point.
  std::string expanded;
  expanded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // At the last byte compare sees only one character and cannot match, so no read passes the
    // end. On a match the extra increment skips the second byte of the pair.
    if (text.compare(i, 2, "\xC4\xB0") == 0) {
      expanded += "i\xCC\x87";
      ++i;
    } else {
      expanded += text[i];
    }
  }
  // Must come before CallFunction, which looks the kernel up by name.
  KX_TRY(ensure_compute_kernels());
  KX_ARROW_ASSIGN(arrow::Datum lowered,
                  arrow::compute::CallFunction(
                      "utf8_lower", {arrow::Datum(std::make_shared<arrow::StringScalar>(
                                        std::move(expanded)))}));
  // Copied into a string because the view points into a scalar that dies on return.
  return std::string(static_cast<const arrow::StringScalar&>(*lowered.scalar()).view());
}

}  // namespace kx_data
