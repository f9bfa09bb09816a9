#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace kx_python {

// A keyword-taking entry point in the form PyMethodDef stores.
inline PyCFunction as_method(PyCFunctionWithKeywords entry) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

// The module functions' registration records, each defined beside its entry point. Every one
// takes positional and keyword arguments; its docstring opens with its text signature.
extern PyMethodDef compile_strategy_json_method;
extern PyMethodDef run_json_method;
extern PyMethodDef run_method;
extern PyMethodDef run_with_parquet_method;
extern PyMethodDef run_sweep_method;
extern PyMethodDef run_batch_lite_method;
extern PyMethodDef run_sweep_lite_method;
extern PyMethodDef run_batch_method;
extern PyMethodDef load_and_align_method;
extern PyMethodDef run_on_aligned_method;
extern PyMethodDef load_parquet_as_aligned_method;
extern PyMethodDef py_run_walk_forward_method;
extern PyMethodDef py_run_sweep_2d_method;
extern PyMethodDef py_run_stability_method;
extern PyMethodDef py_replay_method;
extern PyMethodDef py_run_monte_carlo_method;
extern PyMethodDef py_run_stochastic_method;
extern PyMethodDef run_portfolio_method;
extern PyMethodDef py_ingest_method;
extern PyMethodDef py_import_csv_method;

}  // namespace kx_python
