#include "kx_expr/compiler/scan_compiler.h"

namespace kx_expr {

// Register programs for scans are not built yet: a Scan is refused as an unsupported operation
// until the scan compiler lands.
kx_common::Result<uint64_t> compile_scan_node(Expr scan, std::vector<CompiledNode>& nodes,
                                              SharingTable& table) {
  return kx_common::DataError::unsupported("scan expressions cannot be compiled yet");
}

}  // namespace kx_expr
