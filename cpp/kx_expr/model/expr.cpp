/*
 * Builds expression nodes, keeps their dynamic flag and compares trees. A builder fills a local
 * ExprNode through its setters, or in `make` by writing its slots directly, then hands it to
 * `from_node`, which computes the flag and moves the node behind a shared pointer to const.
 * Children must therefore be finished before their parent, since the parent reads their flags.
 * Comparison walks two trees together and stops early wherever both handles share a node.
 */
#include "kx_expr/model/expr.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kx_expr {

namespace {

// The count comes from the kind's shape, not from the array's size: index 1 on a one-operand kind
// throws although the array has four slots.
void check_index(size_t index, size_t count, const char* what) {
  if (index >= count) throw std::out_of_range(std::string("expression node has no such ") + what);
}

// One shared empty body lets `scan()` return a reference for nodes that hold none, and makes two
// such nodes compare equal in that field.
const ScanBody& empty_scan() {
  static const ScanBody body;
  return body;
}

}  // namespace

// ---- ExprNode

ExprNode::ExprNode(ExprKind kind) : kind_(kind) {}

const ScanBody& ExprNode::scan() const { return scan_ ? *scan_ : empty_scan(); }

void ExprNode::set_operand(size_t index, Expr operand) {
  check_index(index, expr_shape(kind_).operand_count, "operand");
  operands_[index] = std::move(operand);
}

void ExprNode::set_period(size_t index, DynPeriod period) {
  check_index(index, expr_shape(kind_).period_count, "period");
  periods_[index] = std::move(period);
}

void ExprNode::set_factor(size_t index, DynFloat factor) {
  check_index(index, expr_shape(kind_).factor_count, "factor");
  factors_[index] = std::move(factor);
}

void ExprNode::set_scan(ScanBody body) {
  // A fresh body is allocated instead of changing the held one, because copies of this node may
  // share it.
  scan_ = std::make_shared<const ScanBody>(std::move(body));
}

// Looks only one level down, as each child already carries the answer for its own subtree: a named
// period in a grandchild has set the child's flag. The setters don't refresh the flag, so this has
// to run after the last change.
void ExprNode::update_dynamic() {
  const auto named_period = [](const DynPeriod& period) { return period.is_named(); };
  const auto named_factor = [](const DynFloat& factor) { return factor.is_named(); };
  const auto dynamic = [](const Expr& child) { return child.has_dynamic_params(); };
  dynamic_ = std::ranges::any_of(periods(), named_period) ||
             std::ranges::any_of(factors(), named_factor) ||
             std::ranges::any_of(operands(), dynamic) || std::ranges::any_of(arguments_, dynamic);
  if (!dynamic_ && scan_) {
    dynamic_ = std::ranges::any_of(scan_->init_exprs, dynamic) ||
               std::ranges::any_of(scan_->update_exprs, dynamic);
  }
}

// Equal kinds give both nodes the same shape, so the spans compared below have equal lengths.
bool ExprNode::operator==(const ExprNode& other) const {
  if (kind_ != other.kind_) return false;
  return std::ranges::equal(operands(), other.operands()) &&
         std::ranges::equal(periods(), other.periods()) &&
         std::ranges::equal(factors(), other.factors()) && name_ == other.name_ &&
         literal_ == other.literal_ && std::ranges::equal(arguments_, other.arguments_) &&
         scan() == other.scan();
}

// ---- Expr

const ExprNode& Expr::default_node() {
  static const ExprNode node(ExprKind::Literal);
  return node;
}

Expr Expr::from_node(ExprNode node) {
  // A copied node still carries the flag of its source, and once wrapped the node is const, so the
  // flag is recomputed here.
  node.update_dynamic();
  return Expr(std::make_shared<const ExprNode>(std::move(node)));
}

namespace {

Expr named_leaf(ExprKind kind, std::string name) {
  ExprNode node(kind);
  node.set_name(std::move(name));
  return Expr::from_node(std::move(node));
}

}  // namespace

Expr Expr::column(std::string name) { return named_leaf(ExprKind::Column, std::move(name)); }

Expr Expr::parameter(std::string name) {
  return named_leaf(ExprKind::Parameter, std::move(name));
}

Expr Expr::scan_prev(std::string name) { return named_leaf(ExprKind::ScanPrev, std::move(name)); }

Expr Expr::scan_var(std::string name) { return named_leaf(ExprKind::ScanVar, std::move(name)); }

Expr Expr::literal(LiteralValue value) {
  ExprNode node(ExprKind::Literal);
  node.set_literal(std::move(value));
  return from_node(std::move(node));
}

Expr Expr::symbol_ref(std::string symbol, Expr operand) {
  ExprNode node(ExprKind::SymbolRef);
  node.set_name(std::move(symbol));
  node.set_operand(0, std::move(operand));
  return from_node(std::move(node));
}

Expr Expr::function(std::string name, std::vector<Expr> arguments) {
  ExprNode node(ExprKind::Function);
  node.set_name(std::move(name));
  node.set_arguments(std::move(arguments));
  return from_node(std::move(node));
}

Expr Expr::scan(ScanBody body) {
  ExprNode node(ExprKind::Scan);
  node.set_scan(std::move(body));
  return from_node(std::move(node));
}

Expr Expr::make(ExprKind kind, std::initializer_list<Expr> operands,
                std::initializer_list<DynPeriod> periods, std::initializer_list<DynFloat> factors) {
  const ExprShape& shape = expr_shape(kind);
  // Names, literals and expression lists can't be passed through the three lists. Without this
  // test, a kind with one operand and a name would pass on counts alone and be built with an empty
  // name.
  const bool names_payload = std::ranges::any_of(
      std::span(shape.slots.data(), shape.slot_count), [](Slot slot) {
        return slot == Slot::Name || slot == Slot::ExprList || slot == Slot::Literal;
      });
  if (names_payload || shape.form == PayloadForm::Scan || operands.size() != shape.operand_count ||
      periods.size() != shape.period_count || factors.size() != shape.factor_count) {
    throw std::invalid_argument("payload does not fit the expression kind " +
                                std::string(shape.name));
  }
  ExprNode node(kind);
  size_t index = 0;
  // The counts were matched to the shape above, so the slots are written without `check_index`.
  for (const Expr& operand : operands) node.operands_[index++] = operand;
  index = 0;
  for (const DynPeriod& period : periods) node.periods_[index++] = period;
  index = 0;
  for (const DynFloat& factor : factors) node.factors_[index++] = factor;
  return from_node(std::move(node));
}

// Operands are compared through this operator too, so a shared subtree is skipped at whatever
// depth it occurs.
bool Expr::operator==(const Expr& other) const {
  return same_node(other) || node() == other.node();
}

}  // namespace kx_expr
