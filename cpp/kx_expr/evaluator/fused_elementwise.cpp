/*
 * Evaluates a list of element-wise steps together, one block of rows at a time, rather than one
 * operator over a whole column after another. A caller maps nodes with fused_op_of, appends steps
 * with FusedBatch::add and then calls run, which sets up the output memory and hands each block to
 * run_block. Within a block the steps execute in the order they were added, so a step can read
 * what an earlier one has just written. Kept steps write straight into their final Arrow buffers,
 * while the others reuse one block of scratch each and leave no array behind.
 */
#include "kx_expr/evaluator/fused_elementwise.h"

#include <algorithm>
#include <variant>

#include "kx_common/branchless.h"
#include "kx_common/vector_clones.h"
#include "kx_expr/evaluator/array_build.h"
#include "kx_expr/evaluator/bit_packing.h"
#include "kx_expr/series/column_view.h"

namespace kx_expr {

namespace {

using kx_common::Result;

// Rows per block: a multiple of 8, so every block's bits start on a byte, and small enough that
// the blocks of a whole graph stay in the processor's cache.
constexpr int64_t kBlockRows = 1024;
// A block of 1024 rows takes 128 bytes of packed bits.
constexpr int64_t kBlockBytes = kBlockRows / 8;

// Where one step's values or bits lie for the current block.
struct Place {
  // Just one of the two pointers is set for a step: values for arithmetic, bits for comparisons
  // and logic.
  double* values = nullptr;
  uint8_t* bits = nullptr;
};

// An operand resolved for the current block: row 0 here is the block's first row, not the
// column's. When scalar is set, number holds the value and both pointers stay null.
struct Operand {
  bool scalar = false;
  double number = 0.0;
  const double* values = nullptr;
  const uint8_t* bits = nullptr;
};

// Tests for a scalar once per block, outside the loops, so each loop body is plain arithmetic that
// can be vectorised. Two scalars must not meet here: the first branch would read the right side's
// null pointer. The precondition of FusedBatch::add rules that pair out.
template <typename Combine>
inline void combine(const Operand& left, const Operand& right, double* out, int64_t rows,
                    Combine f) {
  if (left.scalar) {
    const double l = left.number;
    const double* r = right.values;
    for (int64_t k = 0; k < rows; ++k) out[k] = f(l, r[k]);
  } else if (right.scalar) {
    const double* l = left.values;
    const double r = right.number;
    for (int64_t k = 0; k < rows; ++k) out[k] = f(l[k], r);
  } else {
    const double* l = left.values;
    const double* r = right.values;
    for (int64_t k = 0; k < rows; ++k) out[k] = f(l[k], r[k]);
  }
}

// Same three cases as combine, but each row's outcome becomes a 0 or 1 that pack_bits stores as
// one bit. The pointer of a scalar side is null and is not read in the branch that handles it.
template <typename Compare>
inline void compare(const Operand& left, const Operand& right, uint8_t* out, int64_t rows,
                    Compare c) {
  const double* l = left.values;
  const double* r = right.values;
  if (left.scalar) {
    const double number = left.number;
    pack_bits(out, rows, [&](int64_t row) { return static_cast<uint8_t>(c(number, r[row])); });
  } else if (right.scalar) {
    const double number = right.number;
    pack_bits(out, rows, [&](int64_t row) { return static_cast<uint8_t>(c(l[row], number)); });
  } else {
    pack_bits(out, rows, [&](int64_t row) { return static_cast<uint8_t>(c(l[row], r[row])); });
  }
}

// Works on whole bytes, eight rows at once, and so needs both operands to start on a byte
// boundary. For 13 rows it combines 2 bytes and then masks the last with 0x1F, keeping 5 bits. Not
// depends on that mask, as inverting clear padding would set it.
template <typename Combine>
inline void combine_bits(const uint8_t* left, const uint8_t* right, uint8_t* out, int64_t rows,
                         Combine f) {
  const int64_t bytes = (rows + 7) / 8;
  for (int64_t b = 0; b < bytes; ++b) out[b] = static_cast<uint8_t>(f(left[b], right[b]));
  // Bits past the last row stay clear, whatever the operands hold there.
  if (rows % 8 != 0) out[bytes - 1] &= static_cast<uint8_t>((1u << (rows % 8)) - 1);
}

}  // namespace

// An empty result means the node can't join a fused pass, either because of its operator or
// because its input count isn't exactly 1 for Not or 2 for the rest.
std::optional<FusedOp> fused_op_of(const NodeOp& op, size_t input_count) {
  std::optional<FusedOp> fused;
  if (std::holds_alternative<node::Add>(op)) fused = FusedOp::Add;
  if (std::holds_alternative<node::Sub>(op)) fused = FusedOp::Sub;
  if (std::holds_alternative<node::Mul>(op)) fused = FusedOp::Mul;
  if (std::holds_alternative<node::Div>(op)) fused = FusedOp::Div;
  if (std::holds_alternative<node::Gt>(op)) fused = FusedOp::Gt;
  if (std::holds_alternative<node::Lt>(op)) fused = FusedOp::Lt;
  if (std::holds_alternative<node::Eq>(op)) fused = FusedOp::Eq;
  if (std::holds_alternative<node::And>(op)) fused = FusedOp::And;
  if (std::holds_alternative<node::Or>(op)) fused = FusedOp::Or;
  if (std::holds_alternative<node::Not>(op)) fused = FusedOp::Not;
  if (!fused) return std::nullopt;
  const size_t wanted = *fused == FusedOp::Not ? 1 : 2;
  if (input_count != wanted) return std::nullopt;
  return fused;
}

// Both range tests lean on the declaration order of FusedOp: arithmetic first, then comparisons,
// then logic. A new operator has to be placed in its own group, or its results get the wrong
// buffer type.
bool yields_boolean(FusedOp op) { return op >= FusedOp::Gt; }

bool reads_boolean(FusedOp op) { return op >= FusedOp::And; }

// The returned index is what a later operand of kind Step refers to. Since steps run in this
// order, an operand may only name a step with a smaller index than its own.
size_t FusedBatch::add(FusedOp op, FusedOperand left, FusedOperand right) {
  steps_.push_back({op, left, right});
  return steps_.size() - 1;
}

bool FusedBatch::yields_boolean(size_t step) const {
  return kx_expr::yields_boolean(steps_[step].op);
}

namespace {

KX_VECTOR_CLONES
void run_block(const FusedStep* steps, size_t count, const Place* bases, const bool* kept,
               Place* places, int64_t start, int64_t rows) {
  // Kept steps write into their arrays at the block's rows, the others into their scratch.
  for (size_t s = 0; s < count; ++s) {
    // Starts from the base again for every block, so scratch is overwritten each time while kept
    // output moves on. The division by 8 is exact because start is a multiple of 1024.
    places[s] = bases[s];
    if (kept[s]) {
      if (places[s].values != nullptr) places[s].values += start;
      if (places[s].bits != nullptr) places[s].bits += start / 8;
    }
  }
  const auto operand = [&](const FusedOperand& from) {
    Operand o;
    switch (from.kind) {
      case FusedOperand::Kind::Scalar:
        o.scalar = true;
        o.number = from.scalar;
        break;
      case FusedOperand::Kind::Column:
        // The null test avoids offsetting a null pointer: a column operand carries either values
        // or bits, not both.
        o.values = from.values != nullptr ? from.values + start : nullptr;
        o.bits = from.bits != nullptr ? from.bits + start / 8 : nullptr;
        break;
      case FusedOperand::Kind::Step:
        // No start is added here, because places already points at this block's rows.
        o.values = places[from.step].values;
        o.bits = places[from.step].bits;
        break;
    }
    return o;
  };
  for (size_t s = 0; s < count; ++s) {
    const FusedStep& step = steps[s];
    const Operand left = operand(step.left);
    const Operand right = operand(step.right);
    double* values = places[s].values;
    uint8_t* bits = places[s].bits;
    switch (step.op) {
      case FusedOp::Add:
        combine(left, right, values, rows, [](double l, double r) { return l + r; });
        break;
      case FusedOp::Sub:
        combine(left, right, values, rows, [](double l, double r) { return l - r; });
        break;
      case FusedOp::Mul:
        combine(left, right, values, rows, [](double l, double r) { return l * r; });
        break;
      // A zero divisor of either sign gives NaN, so 6 / 0 is NaN and not infinity.
      case FusedOp::Div:
        combine(left, right, values, rows,
                [](double l, double r) {
                  // Every row divides and a mask drops the quotient of a zero divisor, so the
                  // rows go through the vector unit together.
                  return kx_common::branchless_select(r == 0.0, kNaN, l / r);
                });
        break;
      case FusedOp::Gt:
        compare(left, right, bits, rows, [](double l, double r) { return l > r; });
        break;
      case FusedOp::Lt:
        compare(left, right, bits, rows, [](double l, double r) { return l < r; });
        break;
      case FusedOp::Eq:
        compare(left, right, bits, rows, [](double l, double r) { return l == r; });
        break;
      case FusedOp::And:
        combine_bits(left.bits, right.bits, bits, rows, [](uint8_t l, uint8_t r) { return l & r; });
        break;
      case FusedOp::Or:
        combine_bits(left.bits, right.bits, bits, rows, [](uint8_t l, uint8_t r) { return l | r; });
        break;
      case FusedOp::Not:
        // The left operand is passed twice and the second one ignored. The complement is computed
        // as an int, and combine_bits cuts it back to a byte.
        combine_bits(left.bits, left.bits, bits, rows, [](uint8_t l, uint8_t) { return ~l; });
        break;
    }
  }
}

}  // namespace

// Needs an entry in keep for each step. With a length of zero no block runs, and kept steps still
// get empty arrays.
Result<std::vector<std::shared_ptr<arrow::Array>>> FusedBatch::run(int64_t length,
                                                                  const std::vector<bool>& keep) {
  const size_t count = steps_.size();
  std::vector<Place> bases(count);
  // A plain bool array, since std::vector<bool> packs its elements and can't supply the bool
  // pointer that run_block takes.
  std::unique_ptr<bool[]> kept(new bool[count]);
  std::vector<std::shared_ptr<arrow::Buffer>> buffers(count);
  size_t scratch_doubles = 0;
  size_t scratch_bytes = 0;
  for (size_t s = 0; s < count; ++s) {
    kept[s] = keep[s];
    const bool boolean = kx_expr::yields_boolean(steps_[s].op);
    // Scratch is only counted in this pass and allocated afterwards in one piece per type, so the
    // pointers taken into it are not invalidated by growth.
    if (!kept[s]) {
      (boolean ? scratch_bytes : scratch_doubles) += 1;
      continue;
    }
    if (boolean) {
      KX_ASSIGN_OR_RETURN(buffers[s], allocate_bits(length));
      bases[s].bits = buffers[s]->mutable_data();
    } else {
      KX_ASSIGN_OR_RETURN(buffers[s], allocate_doubles(length));
      bases[s].values = reinterpret_cast<double*>(buffers[s]->mutable_data());
    }
  }
  // Scratch size depends on the number of unkept steps, not on length: three arithmetic ones need
  // 3072 doubles for a column of any size.
  std::vector<double> scratch_values(scratch_doubles * kBlockRows);
  std::vector<uint8_t> scratch_bits(scratch_bytes * kBlockBytes);
  for (size_t s = 0, doubles = 0, bytes = 0; s < count; ++s) {
    if (kept[s]) continue;
    if (kx_expr::yields_boolean(steps_[s].op)) {
      bases[s].bits = scratch_bits.data() + kBlockBytes * bytes++;
    } else {
      bases[s].values = scratch_values.data() + kBlockRows * doubles++;
    }
  }
  std::vector<Place> places(count);
  // A length of 2500 gives blocks at 0, 1024 and 2048 with 1024, 1024 and 452 rows.
  for (int64_t start = 0; start < length; start += kBlockRows) {
    run_block(steps_.data(), count, bases.data(), kept.get(), places.data(), start,
              std::min(kBlockRows, length - start));
  }
  std::vector<std::shared_ptr<arrow::Array>> arrays(count);
  for (size_t s = 0; s < count; ++s) {
    if (!kept[s]) continue;
    // The buffer moves into the array, which is fine only because the last block has been written
    // by now.
    arrays[s] = kx_expr::yields_boolean(steps_[s].op)
                    ? make_boolean_array(length, std::move(buffers[s]), nullptr)
                    : make_float64_array(length, std::move(buffers[s]), nullptr);
  }
  steps_.clear();
  return arrays;
}

}  // namespace kx_expr
