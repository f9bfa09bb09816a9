#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kx_expr/compiler/compiled_scan.h"

namespace kx_expr {

// A scan's register program laid out for the row loop. Every value of a row lives in one slot
// array: the instructions' registers, then the states, then scratch for the write-back. Values
// that do not change from row to row are placed once instead of being executed per row:
// literals and parameters fill their registers before the loop, a LoadPrev reads its state's slot
// and a LoadVar the slot of the register it copies. Only the remaining instructions run per row.
class ScanRowProgram {
 public:
  // Checks every index of the program against its sizes; a program that violates them cannot
  // come from the scan compiler and throws InternalError.
  explicit ScanRowProgram(const CompiledScan& scan);

  size_t slot_count() const { return slot_count_; }
  size_t state_slot(size_t state) const { return state_base_ + state; }

  // Fills the registers of literals and parameters (`params` in param_names order).
  void place_constants(std::span<double> slots, std::span<const double> params) const;

  // Runs rows 0 .. length - 1: `data` holds each data column's values, `slots` the initial
  // states in their slots; out[r] receives row r's output. Allocates nothing.
  void run(std::span<double> slots, std::span<const double* const> data, int64_t length,
           double* out) const;

 private:
  enum class Code : uint8_t {
    LoadData,
    Add,
    Sub,
    Mul,
    Div,
    Neg,
    Abs,
    Sqrt,
    Log,
    Exp,
    Max,
    Min,
    Gt,
    Lt,
    Eq,
    And,
    Or,
    Not,
    IfElse,
  };
  struct RowOp {
    Code code;
    uint32_t target;
    uint32_t a;  // operand slots
    uint32_t b;
    uint32_t c;  // for LoadData: the data column
  };
  template <class Op>
  static constexpr Code row_code();

  struct Constant {
    uint32_t slot;
    bool is_param;
    uint32_t param;
    double value;
  };

  void write_states_in_place();

  std::vector<RowOp> ops_;
  std::vector<Constant> constants_;
  std::vector<std::pair<uint32_t, uint32_t>> writeback_;  // (value slot, state slot)
  bool staged_writeback_ = false;
  uint32_t output_slot_ = 0;
  size_t state_base_ = 0;
  size_t scratch_base_ = 0;
  size_t slot_count_ = 0;
};

}  // namespace kx_expr
