#pragma once

#include "kx_core/pipeline/run_output.h"
#include "kx_python/native_class.h"

namespace kx_python {

// BacktestResult: the complete output of one run, read through properties.
using BacktestResultClass = NativeClass<kx_core::RunOutput>;
template <>
const ClassDefinition& BacktestResultClass::definition();

inline PyObject* new_backtest_result_object(kx_core::RunOutput&& output) {
  return BacktestResultClass::wrap(std::move(output));
}
inline auto extract_backtest_result_ref(PyObject* object) {
  return BacktestResultClass::extract(object);
}

}  // namespace kx_python
