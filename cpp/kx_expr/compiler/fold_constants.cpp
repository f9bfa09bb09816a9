/*
 * Replaces the parts of an expression tree that are decided without data, working from the leaves
 * up. fold_constants dispatches on the node kind: leaves come back as they are, two-operand
 * operators go through fold_binary and fold_pair, a few kinds have rules of their own, and the
 * rest only have their children folded. The helpers call fold_constants again for each child, so
 * recursion is as deep as the tree. with_operands and fold_list detect change by node identity, so
 * an untouched subtree must come back as the same node.
 */
#include "kx_expr/compiler/fold_constants.h"

#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace kx_expr {

namespace {

// Empty both for a node that is not a literal and for a literal that has no numeric value.
std::optional<double> numeric_literal(const Expr& expr) {
  if (expr.kind() != ExprKind::Literal) return std::nullopt;
  return expr.literal().as_number();
}

// Empty means undecided, which differs from false: callers test for presence first and only then
// read the value.
std::optional<bool> boolean_literal(const Expr& expr) {
  if (expr.kind() != ExprKind::Literal) return std::nullopt;
  if (expr.literal().kind() != LiteralValue::Kind::Bool) return std::nullopt;
  return expr.literal().as_bool();
}

// Equality of two literals as evaluation computes it row by row: numbers of any kind by value
// as doubles (NaN equals nothing), booleans by truth value, texts by bytes. Nothing when the
// rows would be null (a Null operand) or evaluation would refuse the pair (a number against a
// boolean or a text, a boolean against a text).
std::optional<bool> literal_equality(const LiteralValue& left, const LiteralValue& right) {
  using Kind = LiteralValue::Kind;
  const std::optional<double> left_number = left.as_number();
  const std::optional<double> right_number = right.as_number();
  if (left_number && right_number) return *left_number == *right_number;
  if (left.kind() == Kind::Bool && right.kind() == Kind::Bool) {
    return left.as_bool() == right.as_bool();
  }
  if (left.kind() == Kind::Utf8 && right.kind() == Kind::Utf8) {
    return left.as_utf8() == right.as_utf8();
  }
  return std::nullopt;
}

// Whether a decided IfElse may become its chosen branch. Evaluation reads both branches as
// numbers and yields Float64 with the chosen branch's values, so the branch stands in for the
// node only when it yields Float64 itself, whatever the columns, and when the dropped branch can
// neither fail nor be refused: a numeric or null literal.
bool can_take_branch(const Expr& chosen, const Expr& dropped) {
  using Kind = LiteralValue::Kind;
  if (dropped.kind() != ExprKind::Literal || dropped.literal().kind() == Kind::Bool ||
      dropped.literal().kind() == Kind::Utf8) {
    return false;
  }
  switch (chosen.kind()) {
    case ExprKind::Literal: {
      const Kind kind = chosen.literal().kind();
      // A number literal of another kind is refused, because the IfElse would have delivered it as
      // Float64.
      return kind == Kind::Float64 || kind == Kind::NaN || kind == Kind::Null;
    }
    // These yield Float64 for any input, so IfElse(true, x + 1, 0) may become x + 1. A bare column
    // x falls to the default and keeps its IfElse, since its type is not known here.
    case ExprKind::Add:
    case ExprKind::Sub:
    case ExprKind::Mul:
    case ExprKind::Div:
    case ExprKind::IfElse:
    case ExprKind::Scan:
      return true;
    default:
      return false;
  }
}

double divide(double dividend, double divisor) {
  // Gives NaN where plain floating-point division would give an infinity for 1 / 0. Negative zero
  // compares equal to 0.0 and is caught as well.
  if (divisor == 0.0) return std::numeric_limits<double>::quiet_NaN();
  return dividend / divisor;
}

// The literal that a two-operand operator over already folded operands becomes, if any.
std::optional<LiteralValue> fold_pair(ExprKind kind, const Expr& left, const Expr& right) {
  switch (kind) {
    case ExprKind::Add:
    case ExprKind::Sub:
    case ExprKind::Mul:
    case ExprKind::Div:
    case ExprKind::Gt:
    case ExprKind::Lt: {
      const std::optional<double> a = numeric_literal(left);
      const std::optional<double> b = numeric_literal(right);
      // Both sides must be literals; there is no algebraic shortcut, so x * 0 stays as it is.
      if (!a || !b) return std::nullopt;
      switch (kind) {
        case ExprKind::Add:
          return LiteralValue::float64(*a + *b);
        case ExprKind::Sub:
          return LiteralValue::float64(*a - *b);
        case ExprKind::Mul:
          return LiteralValue::float64(*a * *b);
        case ExprKind::Div:
          return LiteralValue::float64(divide(*a, *b));
        case ExprKind::Gt:
          return LiteralValue::boolean(*a > *b);
        // Only Lt is left at this point. A kind added to the outer case list without its own case
        // here would be folded as a less-than.
        default:
          return LiteralValue::boolean(*a < *b);
      }
    }
    case ExprKind::Eq: {
      if (left.kind() != ExprKind::Literal || right.kind() != ExprKind::Literal) {
        return std::nullopt;
      }
      const std::optional<bool> equal = literal_equality(left.literal(), right.literal());
      // Tests whether there is an answer, not what it is: 1 == 2 still folds, to a false literal.
      if (!equal) return std::nullopt;
      return LiteralValue::boolean(*equal);
    }
    case ExprKind::And:
    case ExprKind::Or: {
      const std::optional<bool> a = boolean_literal(left);
      const std::optional<bool> b = boolean_literal(right);
      // One known side is not enough, so false And x is not folded.
      if (!a || !b) return std::nullopt;
      return LiteralValue::boolean(kind == ExprKind::And ? (*a && *b) : (*a || *b));
    }
    default:
      return std::nullopt;
  }
}

// `original` rebuilt on new operands; the original itself when every operand is unchanged.
Expr with_operands(const Expr& original, std::span<const Expr> operands) {
  bool changed = false;
  for (size_t i = 0; i < operands.size(); ++i) {
    if (!operands[i].same_node(original.operand(i))) changed = true;
  }
  if (!changed) return original;
  // Works on a copy, which keeps the kind and settings such as the period of a Lag and leaves the
  // original node untouched for others that share it.
  ExprNode node = original.node();
  for (size_t i = 0; i < operands.size(); ++i) node.set_operand(i, operands[i]);
  return Expr::from_node(std::move(node));
}

Expr with_operands(const Expr& original, std::initializer_list<Expr> operands) {
  return with_operands(original, std::span<const Expr>(operands.begin(), operands.size()));
}

// Folds every element of a list; tells whether any changed.
bool fold_list(const std::vector<Expr>& list, std::vector<Expr>& folded) {
  bool changed = false;
  folded.reserve(list.size());
  for (const Expr& element : list) {
    folded.push_back(fold_constants(element));
    if (!folded.back().same_node(element)) changed = true;
  }
  return changed;
}

// Every child folded, settings and names kept.
Expr fold_children(const Expr& expr) {
  // Room for four operands; a kind with more needs a larger array.
  std::array<Expr, 4> operands;
  const size_t count = expr.operands().size();
  for (size_t i = 0; i < count; ++i) operands[i] = fold_constants(expr.operand(i));
  Expr rebuilt = with_operands(expr, std::span<const Expr>(operands.data(), count));

  // Function arguments, like the expressions of a scan body, are held apart from the operands, so
  // the loop above has not reached them.
  if (expr.kind() == ExprKind::Function) {
    std::vector<Expr> arguments;
    const std::vector<Expr> original(expr.arguments().begin(), expr.arguments().end());
    if (!fold_list(original, arguments)) return rebuilt;
    // Starts from rebuilt rather than expr, so that operands folded above are not lost.
    ExprNode node = rebuilt.node();
    node.set_arguments(std::move(arguments));
    return Expr::from_node(std::move(node));
  }
  if (expr.kind() == ExprKind::Scan) {
    const ScanBody& body = expr.scan();
    // Names and output are copied, while the two expression lists start empty and are filled in
    // their original order, so each expression keeps its position relative to the names.
    ScanBody folded{body.state_names, {}, body.update_names, {}, body.output};
    const bool init_changed = fold_list(body.init_exprs, folded.init_exprs);
    // Kept as a statement of its own: joined to the previous call with ||, it would be skipped
    // once an initial expression had changed, leaving the update list empty.
    const bool update_changed = fold_list(body.update_exprs, folded.update_exprs);
    if (!init_changed && !update_changed) return rebuilt;
    ExprNode node = rebuilt.node();
    node.set_scan(std::move(folded));
    return Expr::from_node(std::move(node));
  }
  return rebuilt;
}

Expr fold_binary(ExprKind kind, const Expr& left, const Expr& right, const Expr* original) {
  Expr folded_left = fold_constants(left);
  Expr folded_right = fold_constants(right);
  // Operands are folded before this test, so nested literals collapse: in (1 + 2) * x the left
  // side becomes 3.0, and the product is then rebuilt as 3.0 * x.
  if (std::optional<LiteralValue> value = fold_pair(kind, folded_left, folded_right)) {
    return Expr::literal(std::move(*value));
  }
  // With an original node, an unchanged operator is returned as that same node; without one, a new
  // node has to be made.
  if (original != nullptr) return with_operands(*original, {folded_left, folded_right});
  return Expr::make(kind, {std::move(folded_left), std::move(folded_right)});
}

}  // namespace

Expr fold_constants(Expr expr) {
  switch (expr.kind()) {
    case ExprKind::Column:
    case ExprKind::Literal:
    case ExprKind::Parameter:
    case ExprKind::ScanPrev:
    case ExprKind::ScanVar:
      return expr;
    case ExprKind::Add:
    case ExprKind::Sub:
    case ExprKind::Mul:
    case ExprKind::Div:
    case ExprKind::Gt:
    case ExprKind::Lt:
    case ExprKind::Eq:
    case ExprKind::And:
    case ExprKind::Or:
      return fold_binary(expr.kind(), expr.operand(0), expr.operand(1), &expr);
    case ExprKind::Not: {
      Expr operand = fold_constants(expr.operand(0));
      if (const std::optional<bool> value = boolean_literal(operand)) {
        return Expr::literal(LiteralValue::boolean(!*value));
      }
      return with_operands(expr, {operand});
    }
    case ExprKind::Lag:
    case ExprKind::Lead: {
      Expr operand = fold_constants(expr.operand(0));
      const DynPeriod& periods = expr.period(0);
      // A named period has no known value yet, so it is ruled out before the value is read. A
      // shift by 0 rows is the operand itself.
      if (!periods.is_named() && periods.value() == 0) return operand;
      return with_operands(expr, {operand});
    }
    case ExprKind::IfElse: {
      Expr condition = fold_constants(expr.operand(0));
      Expr when_true = fold_constants(expr.operand(1));
      Expr when_false = fold_constants(expr.operand(2));
      if (const std::optional<bool> value = boolean_literal(condition)) {
        // The value picks which branch is chosen and which is dropped. IfElse(2 > 1, x + 1, 0) has
        // its condition folded to true and becomes x + 1; if the branch cannot stand alone, the
        // node is kept with its folded operands.
        if (can_take_branch(*value ? when_true : when_false, *value ? when_false : when_true)) {
          return *value ? when_true : when_false;
        }
      }
      return with_operands(expr, {condition, when_true, when_false});
    }
    default:
      return fold_children(expr);
  }
}

// These builders have no existing node to reuse, hence the null: fold_add of 1 and 2 gives the
// literal 3.0, while a column operand gives a new Add.
Expr fold_add(Expr left, Expr right) { return fold_binary(ExprKind::Add, left, right, nullptr); }
Expr fold_sub(Expr left, Expr right) { return fold_binary(ExprKind::Sub, left, right, nullptr); }
Expr fold_mul(Expr left, Expr right) { return fold_binary(ExprKind::Mul, left, right, nullptr); }
Expr fold_div(Expr left, Expr right) { return fold_binary(ExprKind::Div, left, right, nullptr); }
Expr fold_gt(Expr left, Expr right) { return fold_binary(ExprKind::Gt, left, right, nullptr); }
Expr fold_lt(Expr left, Expr right) { return fold_binary(ExprKind::Lt, left, right, nullptr); }
Expr fold_and(Expr left, Expr right) { return fold_binary(ExprKind::And, left, right, nullptr); }
Expr fold_or(Expr left, Expr right) { return fold_binary(ExprKind::Or, left, right, nullptr); }

}  // namespace kx_expr
