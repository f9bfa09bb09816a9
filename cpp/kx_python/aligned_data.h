#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kx_core/pipeline/aligned_data.h"
#include "kx_python/native_class.h"

namespace kx_python {

// What an AlignedData object owns: aligned bars loaded once and shared read-only by every run
// given the object. Execution bars and load timings are not kept.
struct AlignedDataValue {
  std::shared_ptr<const kx_core::AlignedBars> bars;
  std::vector<kx_core::SymbolId> symbols;
  std::string data_version;

  // Moves the grid and the bars out of a freshly loaded value.
  static AlignedDataValue from_loaded(kx_core::AlignedData&& loaded);
};

using AlignedDataClass = NativeClass<AlignedDataValue>;
template <>
const ClassDefinition& AlignedDataClass::definition();

inline PyObject* new_aligned_data_object(AlignedDataValue&& value) {
  return AlignedDataClass::wrap(std::move(value));
}
inline auto extract_aligned_data_ref(PyObject* object) { return AlignedDataClass::extract(object); }

}  // namespace kx_python
