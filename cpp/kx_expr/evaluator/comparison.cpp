/*
 * Compares two operands row by row and packs the answers into a Boolean array. After the operand
 * count check, equality of two operands with the same Float64, Boolean or Utf8 type goes to a
 * direct comparison, and everything else is first converted to Float64. Both routes check lengths,
 * fill a value bitmap and then combine the operands' validity. Float64 rows on either route pass
 * through the same mask collectors.
 */
#include "kx_expr/evaluator/comparison.h"

#include <arrow/util/bit_util.h>
#include <arrow/util/bitmap_ops.h>

#include <cstring>
#include <string>

#include "kx_common/arrow_util.h"
#include "kx_common/column_pool.h"
#include "kx_expr/evaluator/arithmetic.h"
#include "kx_expr/evaluator/bit_packing.h"
#include "kx_expr/float_input.h"

namespace kx_expr {
namespace {

using kx_common::DataError;
using kx_common::Result;

// Eight comparisons per byte.
template <typename Compare>
void collect_mask(const double* left, const double* right, int64_t start, int64_t end,
                  uint8_t* out, Compare compare) {
  // An empty range returns before any pointer is shifted and leaves `out` untouched.
  if (end <= start) return;
  const double* l = left + start;
  const double* r = right + start;
  // Rows are renumbered from `start`: with start 8 and end 11, rows 8, 9 and 10 fill bits 0, 1 and
  // 2. Answers true, false, true give the byte 5.
  pack_bits(out, end - start, [&](int64_t row) { return compare(l[row], r[row]); });
}

kx_common::Status check_lengths(int64_t left, int64_t right) {
  if (left == right) return kx_common::ok_status();
  return DataError::expression("comparison length mismatch: " + std::to_string(left) + " vs " +
                               std::to_string(right));
}

OperatorResult numeric_comparison(ComparisonOp op, InputArrays inputs, NullPath path) {
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> left, as_float64_array(inputs[0]));
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::DoubleArray> right, as_float64_array(inputs[1]));
  // The mask loops use one length for both sides, so this has to come before any raw values are
  // read.
  KX_TRY(check_lengths(left->length(), right->length()));
  const int64_t length = left->length();
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> values, allocate_bits(length));
  const double* l = left->raw_values();
  const double* r = right->raw_values();
  uint8_t* out = values->mutable_data();
  // Null rows are compared as well; their bits carry no meaning, since the validity attached below
  // marks those rows null.
  switch (op) {
    case ComparisonOp::Gt:
      collect_gt_mask(l, r, 0, length, out);
      break;
    case ComparisonOp::Lt:
      collect_lt_mask(l, r, 0, length, out);
      break;
    case ComparisonOp::Eq:
      collect_eq_mask(l, r, 0, length, out);
      break;
  }
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity,
                      combined_validity(*left, right.get(), length, path == NullPath::NullAware));
  return make_boolean_array(length, std::move(values), std::move(validity));
}

// Equal truth values: the complement of the exclusive or, word by word.
Result<std::shared_ptr<arrow::Buffer>> equal_bits(const arrow::BooleanArray& left,
                                                  const arrow::BooleanArray& right,
                                                  int64_t length) {
  // The exclusive or sets a bit where the two sides differ. It takes each side's own offset, so
  // slices line up, and its result starts at bit 0.
  KX_ARROW_ASSIGN(std::shared_ptr<arrow::Buffer> bits,
                  arrow::internal::BitmapXor(kx_common::column_pool(),
                                             value_bits(left), left.offset(),
                                             value_bits(right), right.offset(), length, 0));
  uint8_t* mutable_bits = bits->mutable_data();
  const int64_t bytes = arrow::bit_util::BytesForBits(length);
  // For rows 1,1,0,0 against 1,0,1,0 the exclusive or is 0,1,1,0 and its complement 1,0,0,1. Whole
  // bytes are flipped, so bits past `length` in the last byte change too; the array's length keeps
  // them from being read as rows.
  for (int64_t i = 0; i < bytes; ++i) mutable_bits[i] = static_cast<uint8_t>(~mutable_bits[i]);
  return bits;
}

Result<std::shared_ptr<arrow::Buffer>> equal_texts(const arrow::StringArray& left,
                                                   const arrow::StringArray& right,
                                                   int64_t length) {
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> bits, allocate_bits(length));
  uint8_t* out = bits->mutable_data();
  for (int64_t row = 0; row < length; ++row) {
    // The bits start clear, so unequal rows need no write.
    if (left.GetView(row) == right.GetView(row)) arrow::bit_util::SetBit(out, row);
  }
  return bits;
}

// Operands of one type compared without conversion; the validity comes only from real nulls.
OperatorResult direct_equality(InputArrays inputs, NullPath path) {
  const arrow::Array& left = *inputs[0];
  const arrow::Array& right = *inputs[1];
  // Lengths are equal inside one evaluation; checking keeps a bad call from reading past one.
  KX_TRY(check_lengths(left.length(), right.length()));
  const int64_t length = left.length();
  std::shared_ptr<arrow::Buffer> values;
  // Relies on compares_directly having admitted the pair: both sides have the same type, and it is
  // Float64, Boolean or Utf8. That is why the casts test nothing and the default case can assume
  // strings.
  switch (left.type_id()) {
    case arrow::Type::DOUBLE: {
      KX_ASSIGN_OR_RETURN(values, allocate_bits(length));
      // As IEEE equality, this makes NaN unequal to NaN and -0 equal to +0.
      collect_eq_mask(static_cast<const arrow::DoubleArray&>(left).raw_values(),
                      static_cast<const arrow::DoubleArray&>(right).raw_values(), 0, length,
                      values->mutable_data());
      break;
    }
    case arrow::Type::BOOL: {
      KX_ASSIGN_OR_RETURN(values, equal_bits(static_cast<const arrow::BooleanArray&>(left),
                                             static_cast<const arrow::BooleanArray&>(right),
                                             length));
      break;
    }
    default: {
      KX_ASSIGN_OR_RETURN(values, equal_texts(static_cast<const arrow::StringArray&>(left),
                                              static_cast<const arrow::StringArray&>(right),
                                              length));
      break;
    }
  }
  KX_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Buffer> validity,
                      combined_validity(left, &right, length, path == NullPath::NullAware));
  return make_boolean_array(length, std::move(values), std::move(validity));
}

bool compares_directly(const arrow::Array& left, const arrow::Array& right) {
  // Equal types are necessary but not enough: two Int64 operands pass this line, fail the type
  // list below and go through the numeric view, as does a Float64 paired with a Boolean.
  if (!left.type()->Equals(*right.type())) return false;
  const arrow::Type::type id = left.type_id();
  return id == arrow::Type::DOUBLE || id == arrow::Type::BOOL || id == arrow::Type::STRING;
}

}  // namespace

void collect_gt_mask(const double* left, const double* right, int64_t start, int64_t end,
                     uint8_t* out) {
  // The comparison is passed as a lambda type, so each collector gets a loop of its own. A NaN on
  // either side makes the answer false.
  collect_mask(left, right, start, end, out, [](double l, double r) { return l > r; });
}

void collect_lt_mask(const double* left, const double* right, int64_t start, int64_t end,
                     uint8_t* out) {
  collect_mask(left, right, start, end, out, [](double l, double r) { return l < r; });
}

void collect_eq_mask(const double* left, const double* right, int64_t start, int64_t end,
                     uint8_t* out) {
  collect_mask(left, right, start, end, out, [](double l, double r) { return l == r; });
}

OperatorResult eval_comparison(ComparisonOp op, InputArrays inputs, NullPath path) {
  // Must come first, because the lines below and both comparison routes index inputs[0] and
  // inputs[1] without checking again.
  KX_TRY(check_binary_arity(inputs));
  if (op == ComparisonOp::Eq && compares_directly(*inputs[0], *inputs[1])) {
    return direct_equality(inputs, path);
  }
  return numeric_comparison(op, inputs, path);
}

OperatorResult eval_gt(InputArrays inputs) { return eval_comparison(ComparisonOp::Gt, inputs); }
OperatorResult eval_lt(InputArrays inputs) { return eval_comparison(ComparisonOp::Lt, inputs); }
OperatorResult eval_eq(InputArrays inputs) { return eval_comparison(ComparisonOp::Eq, inputs); }

}  // namespace kx_expr
