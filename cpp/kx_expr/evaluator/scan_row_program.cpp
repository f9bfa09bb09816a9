/*
 * Translates a compiled scan into a flat list of slot operations and interprets that list once per
 * row. The constructor checks the indexes, resolves plain reads to the slot they come from, sets
 * constants aside and finally removes write-back copies where it can. A caller then sizes the slot
 * array with slot_count, stores the initial states, calls place_constants and calls run. The
 * program itself does not change after construction: all row-to-row state lives in the caller's
 * slots, so another run from the start needs the states set again.
 */
#include "kx_expr/evaluator/scan_row_program.h"

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "kx_expr/compiler/internal_error.h"

namespace kx_expr {

namespace {

// Absolute tolerance of the scan's equality: 2^-52.
constexpr double kEqualityTolerance = 2.220446049250313e-16;

[[noreturn]] void broken(const std::string& what) {
  throw InternalError("invalid compiled scan program: " + what);
}

// The bound is exclusive, so a bound of 0 rejects every index. Checks made outside an instruction
// pass the instruction count as the position, one past the last real instruction.
void check_index(uint64_t index, uint64_t bound, const char* what, size_t instruction) {
  if (index >= bound) {
    broken(std::string(what) + " " + std::to_string(index) + " out of range in instruction " +
           std::to_string(instruction));
  }
}

}  // namespace

// Maps an instruction type to its row code at compile time, which lets the constructor treat unary
// and binary operators in two generic branches. Loads, literals and IfElse are handled there
// before this is asked.
template <class Op>
constexpr ScanRowProgram::Code ScanRowProgram::row_code() {
  if constexpr (std::is_same_v<Op, scan_op::Add>) return Code::Add;
  if constexpr (std::is_same_v<Op, scan_op::Sub>) return Code::Sub;
  if constexpr (std::is_same_v<Op, scan_op::Mul>) return Code::Mul;
  if constexpr (std::is_same_v<Op, scan_op::Div>) return Code::Div;
  if constexpr (std::is_same_v<Op, scan_op::Neg>) return Code::Neg;
  if constexpr (std::is_same_v<Op, scan_op::Abs>) return Code::Abs;
  if constexpr (std::is_same_v<Op, scan_op::Sqrt>) return Code::Sqrt;
  if constexpr (std::is_same_v<Op, scan_op::Log>) return Code::Log;
  if constexpr (std::is_same_v<Op, scan_op::Exp>) return Code::Exp;
  if constexpr (std::is_same_v<Op, scan_op::Max>) return Code::Max;
  if constexpr (std::is_same_v<Op, scan_op::Min>) return Code::Min;
  if constexpr (std::is_same_v<Op, scan_op::Gt>) return Code::Gt;
  if constexpr (std::is_same_v<Op, scan_op::Lt>) return Code::Lt;
  if constexpr (std::is_same_v<Op, scan_op::Eq>) return Code::Eq;
  if constexpr (std::is_same_v<Op, scan_op::And>) return Code::And;
  if constexpr (std::is_same_v<Op, scan_op::Or>) return Code::Or;
  if constexpr (std::is_same_v<Op, scan_op::Not>) return Code::Not;
  static_assert(requires(Op op) { op.a; }, "an instruction without a row form");
}

ScanRowProgram::ScanRowProgram(const CompiledScan& scan) {
  const size_t count = scan.instructions.size();
  // Instruction k defines register k, so the two counts must agree. The rest of the constructor
  // uses k as instruction index, register and slot alike.
  if (scan.num_registers != count) broken("num_registers differs from the instruction count");
  // Slots and column indexes are stored as uint32_t, and a larger value would be cut short by the
  // casts below.
  if (scan.num_states > std::numeric_limits<uint32_t>::max() ||
      scan.data_column_names.size() > std::numeric_limits<uint32_t>::max() ||
      count > std::numeric_limits<uint32_t>::max() - scan.num_states - scan.state_writeback.size()) {
    broken("too many registers");
  }
  // With 5 instructions, 2 states and 1 write-back, registers take slots 0 to 4, states 5 and 6,
  // and scratch 7, for a slot count of 8.
  state_base_ = count;
  scratch_base_ = count + scan.num_states;
  slot_count_ = scratch_base_ + scan.state_writeback.size();

  // The slot each register's value is read from.
  std::vector<uint32_t> alias(count);
  const uint64_t columns = scan.data_column_names.size();
  const uint64_t params = scan.param_names.size();
  for (size_t k = 0; k < count; ++k) {
    const auto slot = static_cast<uint32_t>(k);
    // A register is read from its own slot unless a branch below redirects it. Operands look up
    // aliases of earlier registers, which are already final, so chains collapse: if register 1 is
    // a LoadPrev of the state in slot 5 and register 2 is a LoadVar of register 1, both resolve to
    // slot 5.
    alias[k] = slot;
    std::visit(
        [&](const auto& op) {
          using Op = std::decay_t<decltype(op)>;
          // Operands name registers of earlier instructions only.
          const auto operand = [&](uint64_t reg) {
            check_index(reg, k, "operand register", k);
            return alias[reg];
          };
          if constexpr (std::is_same_v<Op, scan_op::Literal>) {
            constants_.push_back({slot, false, 0, op.value});
          } else if constexpr (std::is_same_v<Op, scan_op::LoadParam>) {
            check_index(op.param, params, "parameter", k);
            constants_.push_back({slot, true, static_cast<uint32_t>(op.param), 0.0});
          } else if constexpr (std::is_same_v<Op, scan_op::LoadData>) {
            check_index(op.column, columns, "data column", k);
            // `a` stays a valid slot (its own), so the row loop may read it unconditionally.
            ops_.push_back({Code::LoadData, slot, slot, 0, static_cast<uint32_t>(op.column)});
          } else if constexpr (std::is_same_v<Op, scan_op::LoadPrev>) {
            check_index(op.state, scan.num_states, "state", k);
            // No operation is emitted. Reading the state's slot directly gives the previous row's
            // value because states are written after the row's operations, or earlier only where
            // write_states_in_place finds no later reader.
            alias[k] = static_cast<uint32_t>(state_base_ + op.state);
          } else if constexpr (std::is_same_v<Op, scan_op::LoadVar>) {
            alias[k] = operand(op.reg);
          } else if constexpr (std::is_same_v<Op, scan_op::IfElse>) {
            const uint32_t cond = operand(op.cond);
            const uint32_t then_val = operand(op.then_val);
            // Both branch values are computed by earlier operations on every row; IfElse only
            // selects between them.
            ops_.push_back({Code::IfElse, slot, cond, then_val, operand(op.else_val)});
          } else if constexpr (requires { op.b; }) {
            const uint32_t a = operand(op.a);
            ops_.push_back({row_code<Op>(), slot, a, operand(op.b), 0});
          } else {
            // The unused operands are 0, which is a register slot. It cannot be mistaken for a
            // state, since state slots start at the instruction count.
            ops_.push_back({row_code<Op>(), slot, operand(op.a), 0, 0});
          }
        },
        scan.instructions[k]);
  }

  check_index(scan.output_register, count, "output register", count);
  output_slot_ = alias[scan.output_register];
  // Each pair goes from a step to the register holding its result, then to the slot that register
  // is read from. That slot may itself be a state when the step only passes on a previous value.
  for (const auto& [step, state] : scan.state_writeback) {
    check_index(step, scan.step_result_registers.size(), "write-back step", count);
    check_index(state, scan.num_states, "write-back state", count);
    const uint64_t reg = scan.step_result_registers[step];
    check_index(reg, count, "step result register", count);
    writeback_.emplace_back(alias[reg], static_cast<uint32_t>(state_base_ + state));
  }
  // This comes last because it rewrites the operations, the output slot and the write-back list,
  // which must all be complete.
  write_states_in_place();
}

// A state's write-back costs a copy per row and puts the state's value through memory twice
// more on the row-to-row chain. The instruction that computes the state's new value can write
// the state's slot itself when nothing reads the old value after it: no later instruction reads
// the state (LoadPrev), the output does not, and no other write-back reads or writes it.
void ScanRowProgram::write_states_in_place() {
  const auto reads_after = [this](size_t first, uint32_t slot) {
    for (size_t i = first; i < ops_.size(); ++i) {
      const RowOp& op = ops_[i];
      if (op.code == Code::LoadData) continue;
      if (op.a == slot || op.b == slot || op.c == slot) return true;
    }
    return false;
  };
  // The index advances only when a pair is kept. Erasing a pair moves the next one into the same
  // position.
  for (size_t pair = 0; pair < writeback_.size();) {
    const auto [value_slot, state_slot] = writeback_[pair];
    size_t writes = 0;
    bool shared = false;
    // `writes` counts this pair too, so 1 means no other write-back targets the state. `shared` is
    // set when a write-back reads this state, or when the same value also goes to a different
    // state.
    for (const auto& [other_value, other_state] : writeback_) {
      writes += other_state == state_slot;
      if (other_value == state_slot) shared = true;
      if (other_value == value_slot && other_state != state_slot) shared = true;
    }
    size_t producer = ops_.size();
    // No producer is found when the value is a constant or another state's slot, because no
    // operation computes it; such a pair keeps its copy.
    for (size_t i = 0; i < ops_.size(); ++i) {
      if (ops_[i].target == value_slot) producer = i;
    }
    if (writes != 1 || shared || producer == ops_.size() || output_slot_ == state_slot ||
        reads_after(producer + 1, state_slot)) {
      ++pair;
      continue;
    }
    // For a running sum with the state in slot 3, data in slot 1 and the result in slot 2, Add(3,
    // 1) into 2 followed by a copy from 2 to 3 becomes Add(3, 1) into 3. The producer may read the
    // old state itself, because run reads the operands before it stores the result.
    ops_[producer].target = state_slot;
    for (size_t i = producer + 1; i < ops_.size(); ++i) {
      RowOp& op = ops_[i];
      if (op.code == Code::LoadData) continue;
      for (uint32_t* operand : {&op.a, &op.b, &op.c}) {
        // Later readers must follow the value to its new slot, as the old one is no longer
        // written. LoadData is skipped above because its `c` is a column index that could equal a
        // slot number by chance.
        if (*operand == value_slot) *operand = state_slot;
      }
    }
    if (output_slot_ == value_slot) output_slot_ = state_slot;
    writeback_.erase(writeback_.begin() + static_cast<std::ptrdiff_t>(pair));
  }
  // Staging is needed only when a write-back reads a state that an earlier one has written.
  staged_writeback_ = false;
  // Take two states swapping values through slots 5 and 6, with pairs (6, 5) and (5, 6). Copying
  // directly from states 1 and 2 would leave 2 in both, since the second pair reads slot 5 after
  // it was overwritten. Staging gives 2 and 1.
  for (size_t i = 0; i < writeback_.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (writeback_[i].first == writeback_[j].second) staged_writeback_ = true;
    }
  }
}

// One call serves all rows, because no row operation targets a constant's register. `params` needs
// an entry for each name in the scan's param_names.
void ScanRowProgram::place_constants(std::span<double> slots,
                                     std::span<const double> params) const {
  for (const Constant& constant : constants_) {
    slots[constant.slot] = constant.is_param ? params[constant.param] : constant.value;
  }
}

void ScanRowProgram::run(std::span<double> slots, std::span<const double* const> data,
                         int64_t length, double* out) const {
  double* const s = slots.data();
  const double* const* const columns = data.data();
  const RowOp* const begin = ops_.data();
  const RowOp* const end = begin + ops_.size();
  double* const scratch = s + scratch_base_;
  const std::pair<uint32_t, uint32_t>* const writeback = writeback_.data();
  const size_t writebacks = writeback_.size();
  // Rows must run in ascending order, since each one reads the states left in the slots by the row
  // before. With a length of 0, nothing is written.
  for (int64_t r = 0; r < length; ++r) {
    for (const RowOp* op = begin; op != end; ++op) {
      const double a = s[op->a];
      double value = 0.0;
      switch (op->code) {
        case Code::LoadData: value = columns[op->c][r]; break;
        case Code::Add: value = a + s[op->b]; break;
        case Code::Sub: value = a - s[op->b]; break;
        case Code::Mul: value = a * s[op->b]; break;
        case Code::Div: {
          const double b = s[op->b];
          // The test catches -0.0 as well, so a zero divisor gives NaN and never an infinity.
          value = b == 0.0 ? std::numeric_limits<double>::quiet_NaN() : a / b;
          break;
        }
        case Code::Neg: value = -a; break;
        case Code::Abs: value = std::fabs(a); break;
        case Code::Sqrt: value = std::sqrt(a); break;
        case Code::Log: value = std::log(a); break;
        case Code::Exp: value = std::exp(a); break;
        // fmax and fmin ignore a single NaN: the maximum of NaN and 3 is 3. The result is NaN only
        // when both operands are.
        case Code::Max: value = std::fmax(a, s[op->b]); break;
        case Code::Min: value = std::fmin(a, s[op->b]); break;
        case Code::Gt: value = a > s[op->b] ? 1.0 : 0.0; break;
        case Code::Lt: value = a < s[op->b] ? 1.0 : 0.0; break;
        // NaN fails the comparison; equal infinities differ by NaN and fail it too.
        case Code::Eq: value = std::fabs(a - s[op->b]) < kEqualityTolerance ? 1.0 : 0.0; break;
        // Any value other than zero counts as true here and in Or, Not and IfElse. That includes
        // NaN, so Not of NaN is 0.0 and IfElse on NaN takes its first branch.
        case Code::And: value = a != 0.0 && s[op->b] != 0.0 ? 1.0 : 0.0; break;
        case Code::Or: value = a != 0.0 || s[op->b] != 0.0 ? 1.0 : 0.0; break;
        case Code::Not: value = a == 0.0 ? 1.0 : 0.0; break;
        case Code::IfElse: value = a != 0.0 ? s[op->b] : s[op->c]; break;
      }
      // Storing after all operands are read is what allows the target to be one of the operands,
      // as with a state updated in place.
      s[op->target] = value;
    }
    // The output is taken before the write-back, so an output that is a plain read of a state
    // gives the value from before this row's update.
    out[r] = s[output_slot_];
    if (staged_writeback_) {
      // Every value is read before any state changes: one may be another state's slot.
      for (size_t i = 0; i < writebacks; ++i) scratch[i] = s[writeback[i].first];
      for (size_t i = 0; i < writebacks; ++i) s[writeback[i].second] = scratch[i];
    } else {
      // Copying directly is correct here because no pair reads a state that an earlier pair has
      // written. The list may also be empty when every state is updated in place.
      for (size_t i = 0; i < writebacks; ++i) s[writeback[i].second] = s[writeback[i].first];
    }
  }
}

}  // namespace kx_expr
