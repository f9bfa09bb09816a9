#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kx_expr {

// The register instructions of a scan program. Instruction k writes register k; operands name
// registers written earlier, except where a field says it holds a column, parameter or state
// index.
namespace scan_op {

#define KX_SCAN_OP_UNARY(Name, field)                \
  struct Name {                                      \
    uint64_t field = 0;                              \
    static constexpr std::string_view kName = #Name; \
    bool operator==(const Name&) const = default;    \
  };
#define KX_SCAN_OP_BINARY(Name)                      \
  struct Name {                                      \
    uint64_t a = 0;                                  \
    uint64_t b = 0;                                  \
    static constexpr std::string_view kName = #Name; \
    bool operator==(const Name&) const = default;    \
  };

struct Literal {
  double value = 0.0;
  static constexpr std::string_view kName = "Literal";
  bool operator==(const Literal&) const = default;
};
KX_SCAN_OP_UNARY(LoadData, column)  // index into data_column_names
KX_SCAN_OP_UNARY(LoadParam, param)  // index into param_names
KX_SCAN_OP_UNARY(LoadPrev, state)   // state index
KX_SCAN_OP_UNARY(LoadVar, reg)
KX_SCAN_OP_BINARY(Add)
KX_SCAN_OP_BINARY(Sub)
KX_SCAN_OP_BINARY(Mul)
KX_SCAN_OP_BINARY(Div)
KX_SCAN_OP_UNARY(Neg, a)
KX_SCAN_OP_UNARY(Abs, a)
KX_SCAN_OP_UNARY(Sqrt, a)
KX_SCAN_OP_UNARY(Log, a)
KX_SCAN_OP_UNARY(Exp, a)
KX_SCAN_OP_BINARY(Max)
KX_SCAN_OP_BINARY(Min)
KX_SCAN_OP_BINARY(Gt)
KX_SCAN_OP_BINARY(Lt)
KX_SCAN_OP_BINARY(Eq)
KX_SCAN_OP_BINARY(And)
KX_SCAN_OP_BINARY(Or)
KX_SCAN_OP_UNARY(Not, a)
struct IfElse {
  uint64_t cond = 0;
  uint64_t then_val = 0;
  uint64_t else_val = 0;
  static constexpr std::string_view kName = "IfElse";
  bool operator==(const IfElse&) const = default;
};

#undef KX_SCAN_OP_UNARY
#undef KX_SCAN_OP_BINARY

}  // namespace scan_op

// One instruction; the variant index is the instruction's position in the declared order.
using ScanOp =
    std::variant<scan_op::Literal, scan_op::LoadData, scan_op::LoadParam, scan_op::LoadPrev,
                 scan_op::LoadVar, scan_op::Add, scan_op::Sub, scan_op::Mul, scan_op::Div,
                 scan_op::Neg, scan_op::Abs, scan_op::Sqrt, scan_op::Log, scan_op::Exp,
                 scan_op::Max, scan_op::Min, scan_op::Gt, scan_op::Lt, scan_op::Eq, scan_op::And,
                 scan_op::Or, scan_op::Not, scan_op::IfElse>;

// The register program of a scan, carried by the graph node that runs it. The node's inputs
// are init_node_indices followed by data_node_indices.
struct CompiledScan {
  uint64_t num_states = 0;
  std::vector<uint64_t> init_node_indices;
  std::vector<std::string> data_column_names;
  std::vector<uint64_t> data_node_indices;
  std::vector<std::string> param_names;
  std::vector<ScanOp> instructions;
  std::vector<uint64_t> step_result_registers;
  // (step index, state index): after each row the state takes the step's value.
  std::vector<std::pair<uint64_t, uint64_t>> state_writeback;
  uint64_t output_register = 0;
  uint64_t num_registers = 0;

  bool operator==(const CompiledScan&) const = default;
};

// Literal(1.0), LoadData(0), Max(2, 5), IfElse { cond: 4, then_val: 5, else_val: 6 }.
void append_scan_op_rendering(std::string& out, const ScanOp& op);
std::string render_scan_op(const ScanOp& op);

// CompiledScan { num_states: 1, init_node_indices: [0], ... }.
void append_compiled_scan_rendering(std::string& out, const CompiledScan& scan);
std::string render_compiled_scan(const CompiledScan& scan);

}  // namespace kx_expr
