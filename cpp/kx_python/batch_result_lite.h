#pragma once

#include "kx_core/results/batch_result_lite.h"
#include "kx_python/native_class.h"

namespace kx_python {

// BatchResultLite: the summary figures of one lite run, read through properties.
using BatchResultLiteClass = NativeClass<kx_core::BatchResultLite>;
template <>
const ClassDefinition& BatchResultLiteClass::definition();

inline PyObject* new_batch_result_lite_object(kx_core::BatchResultLite&& result) {
  return BatchResultLiteClass::wrap(std::move(result));
}

// A new list of BatchResultLite objects that take the results over, in order.
PyObject* batch_results_to_list(std::vector<kx_core::BatchResultLite>&& results);

}  // namespace kx_python
