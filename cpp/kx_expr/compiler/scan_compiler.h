#pragma once

#include <cstdint>
#include <vector>

#include "kx_common/result.h"
#include "kx_expr/compiler/compiled_expr.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/model/expr.h"

namespace kx_expr {

// Compiles a Scan expression into a register program carried by one new graph node, appended
// after the ordinary nodes its initial values, data columns and hoisted sub-expressions need
// (compiled through compile_node against the same nodes and table). Returns the Scan node's
// position. The Scan node itself is never shared.
kx_common::Result<uint64_t> compile_scan_node(Expr scan, std::vector<CompiledNode>& nodes,
                                              SharingTable& table);

}  // namespace kx_expr
