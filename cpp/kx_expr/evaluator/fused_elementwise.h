#pragma once

#include <arrow/array.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kx_common/result.h"
#include "kx_expr/compiler/node_op.h"

namespace kx_expr {

// The element-wise operators that a fused pass computes.
enum class FusedOp : uint8_t { Add, Sub, Mul, Div, Gt, Lt, Eq, And, Or, Not };

// The fused form of `op` when it is one of them and has its operator's number of inputs.
std::optional<FusedOp> fused_op_of(const NodeOp& op, size_t input_count);

// Whether the operator yields Boolean values (comparisons and logic) rather than Float64, and
// whether it reads Boolean operands (logic) rather than Float64 ones.
bool yields_boolean(FusedOp op);
bool reads_boolean(FusedOp op);

// One operand of a fused step: a number, a null-free column, or an earlier step of the batch.
struct FusedOperand {
  enum class Kind : uint8_t { Scalar, Column, Step };
  Kind kind = Kind::Scalar;
  double scalar = 0.0;
  const double* values = nullptr;  // a Float64 column
  const uint8_t* bits = nullptr;   // a Boolean column, from its first row
  size_t step = 0;
};

struct FusedStep {
  FusedOp op = FusedOp::Add;
  FusedOperand left;
  FusedOperand right;  // the left one again for Not
};

// Element-wise steps over null-free operands of one length, computed together in blocks of rows
// that stay in cache, so a chain of operators reads its columns once and writes only the steps
// that are kept. Each row gets exactly the operator's own result, and kept steps are arrays
// without a validity bitmap, as the operators give them for null-free operands.
class FusedBatch {
 public:
  // Appends a step whose operands were checked by the caller: numbers only beside a column or
  // a step, Float64 operands for arithmetic and comparisons, Boolean ones for logic. Returns
  // its index.
  size_t add(FusedOp op, FusedOperand left, FusedOperand right);

  size_t size() const { return steps_.size(); }
  bool empty() const { return steps_.empty(); }
  bool yields_boolean(size_t step) const;

  // Computes every step over `length` rows. The result holds an array for each step marked in
  // `keep` and null for the others; the batch is empty afterwards.
  kx_common::Result<std::vector<std::shared_ptr<arrow::Array>>> run(int64_t length,
                                                                   const std::vector<bool>& keep);

 private:
  std::vector<FusedStep> steps_;
};

}  // namespace kx_expr
