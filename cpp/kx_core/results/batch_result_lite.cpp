/*
 * Appends a lite run's summary to the caller's string as compact JSON.
 */
#include "kx_core/results/batch_result_lite.h"

namespace kx_core {

void batch_result_lite_serialize(std::string& out, const BatchResultLite& result) {
  json::append_compact(out, result);
}

}  // namespace kx_core
