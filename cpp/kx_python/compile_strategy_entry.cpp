// compile_strategy_json: validates and compiles a strategy without data and summarises it.
#include <algorithm>
#include <string>
#include <vector>

#include "kx_common/json/writer.h"
#include "kx_common/map_keys.h"
#include "kx_common/pretty_fields.h"
#include "kx_python/arguments.h"
#include "kx_python/boundary.h"
#include "kx_python/entry_points.h"
#include "kx_python/entry_support.h"
#include "kx_python/python_values.h"

namespace kx_python {

namespace {

constexpr std::string_view kParameters[] = {"strategy_json"};
// The 1 is the number of required parameters, so leaving out strategy_json is an error.
constexpr Signature kSignature{"compile_strategy_json", "", kParameters, 1};

// Sorting makes the summary independent of the map's iteration order. Upper case comes before
// lower case: "Zeta" (Z is 90) precedes "alpha" (a is 97).
template <class Map>
std::vector<std::string> sorted_keys(const Map& map) {
  std::vector<std::string> keys = kx_common::collect_map_keys(map);
  std::sort(keys.begin(), keys.end());  // byte-wise: std::string compares as unsigned chars
  return keys;
}

// Signal names and parameters come from maps and are sorted; required columns and features keep
// the order the compiled strategy lists them in.
std::string summary_text(const kx_strategy::CompiledStrategy& compiled) {
  std::string text;
  kx_common::json::Writer writer(text, kx_common::json::Writer::Layout::Pretty);
  writer.begin_object();
  kx_common::pretty_field_str(writer, "name", compiled.name);
  kx_common::pretty_field_str_list(writer, "signal_names", sorted_keys(compiled.signals));
  kx_common::pretty_field_str_list(writer, "required_columns", compiled.required_columns);
  kx_common::pretty_field_str_list(writer, "required_features", compiled.required_features);
  kx_common::pretty_field_str_list(writer, "parameters", sorted_keys(compiled.parameters));
  kx_common::pretty_end_object(writer);
  return text;
}

PyObject* compile_strategy_json(PyObject*, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    // The array needs one slot per entry in kParameters.
    PyObject* slots[1];
    if (!extract_call_arguments(kSignature, args, kwargs, slots)) return nullptr;
    std::string strategy_json;
    if (!convert_text_arguments(kSignature, slots, {&strategy_json})) return nullptr;
    auto compiled = parse_and_compile_strategy(strategy_json);
    // The Python error is already set by the step that failed, parsing or compiling, so null is
    // enough here.
    if (!compiled) return nullptr;
    return new_str(summary_text(*compiled)).release();
  });
}

}  // namespace

// The flags must match the three-argument form of the function behind the as_method cast. CPython
// reads the signature before the "--" line as the text signature.
PyMethodDef compile_strategy_json_method = {
    "compile_strategy_json", as_method(compile_strategy_json), METH_VARARGS | METH_KEYWORDS,
    "compile_strategy_json(strategy_json)\n--\n\n"};

}  // namespace kx_python
