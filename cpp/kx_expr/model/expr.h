#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kx_common/literal_value.h"
#include "kx_expr/model/dyn_value.h"
#include "kx_expr/model/expr_kind.h"

namespace kx_expr {

using kx_common::LiteralValue;

class ExprNode;
struct ScanBody;

// An expression tree. A value handle on an immutable node: copying an Expr shares the node
// (one reference-count increment), and a tree that is "changed" (resolved, folded) is a new
// tree that shares every unchanged subtree with the old one. Nodes are never modified after
// they are built, so trees may be read by any number of threads at once.
//
// A default Expr is Literal(Null).
class Expr {
 public:
  Expr() noexcept = default;

  ExprKind kind() const;
  const ExprShape& shape() const { return expr_shape(kind()); }

  // Operand expressions in declared order (for SymbolRef its one operand); not the arguments of
  // Function nor the expressions of Scan.
  std::span<const Expr> operands() const;
  const Expr& operand(size_t index) const { return operands()[index]; }
  // Period and factor settings in declared order.
  std::span<const DynPeriod> periods() const;
  const DynPeriod& period(size_t index) const { return periods()[index]; }
  std::span<const DynFloat> factors() const;
  const DynFloat& factor(size_t index) const { return factors()[index]; }
  // The text of Column, Parameter, ScanPrev, ScanVar, the symbol of SymbolRef, the function name
  // of Function; empty for the others.
  const std::string& name() const;
  // The value of Literal (Null for the others).
  const LiteralValue& literal() const;
  // The arguments of Function (empty for the others).
  std::span<const Expr> arguments() const;
  // The record of Scan (check kind() first).
  const ScanBody& scan() const;

  // True when some period or factor anywhere in the tree is a parameter name (kept in every
  // node when it is built, so the answer costs nothing).
  bool has_dynamic_params() const;

  const ExprNode& node() const { return node_ ? *node_ : default_node(); }
  // True when both handles share one node.
  bool same_node(const Expr& other) const { return &node() == &other.node(); }

  // ---- Builders.
  static Expr column(std::string name);
  static Expr literal(LiteralValue value);
  static Expr parameter(std::string name);
  static Expr scan_prev(std::string name);
  static Expr scan_var(std::string name);
  static Expr symbol_ref(std::string symbol, Expr operand);
  static Expr function(std::string name, std::vector<Expr> arguments);
  static Expr scan(ScanBody body);
  // An operator variant from its operands, periods and factors in declared order; the counts
  // must be those of the kind's shape (std::invalid_argument otherwise, a programming fault).
  static Expr make(ExprKind kind, std::initializer_list<Expr> operands,
                   std::initializer_list<DynPeriod> periods = {},
                   std::initializer_list<DynFloat> factors = {});
  // Wraps a node that was built or copied and changed.
  static Expr from_node(ExprNode node);

  // Deep structural equality (shared nodes are equal at once); floats compare bit for bit.
  bool operator==(const Expr& other) const;

 private:
  explicit Expr(std::shared_ptr<const ExprNode> node) : node_(std::move(node)) {}
  static const ExprNode& default_node();

  std::shared_ptr<const ExprNode> node_;  // null stands for Literal(Null)
};

// The payload of Scan.
struct ScanBody {
  std::vector<std::string> state_names;
  std::vector<Expr> init_exprs;
  std::vector<std::string> update_names;
  std::vector<Expr> update_exprs;
  std::string output;

  bool operator==(const ScanBody& other) const = default;
};

// One node: its kind and the payloads its shape gives it. Built by the Expr builders, or copied
// from an existing node, changed with the setters and wrapped again with Expr::from_node
// (copying a node shares its children).
class ExprNode {
 public:
  explicit ExprNode(ExprKind kind);

  ExprKind kind() const { return kind_; }
  std::span<const Expr> operands() const {
    return {operands_.data(), expr_shape(kind_).operand_count};
  }
  std::span<const DynPeriod> periods() const {
    return {periods_.data(), expr_shape(kind_).period_count};
  }
  std::span<const DynFloat> factors() const {
    return {factors_.data(), expr_shape(kind_).factor_count};
  }
  const std::string& name() const { return name_; }
  const LiteralValue& literal() const { return literal_; }
  std::span<const Expr> arguments() const { return arguments_; }
  const ScanBody& scan() const;
  bool has_dynamic_params() const { return dynamic_; }

  // Setters; an index beyond the kind's count throws std::out_of_range.
  void set_operand(size_t index, Expr operand);
  void set_period(size_t index, DynPeriod period);
  void set_factor(size_t index, DynFloat factor);
  void set_name(std::string name) { name_ = std::move(name); }
  void set_literal(LiteralValue value) { literal_ = std::move(value); }
  void set_arguments(std::vector<Expr> arguments) { arguments_ = std::move(arguments); }
  void set_scan(ScanBody body);

  // Direct access for readers that fill a node in place.
  Expr& operand_slot(size_t index) { return operands_[index]; }
  DynPeriod& period_slot(size_t index) { return periods_[index]; }
  DynFloat& factor_slot(size_t index) { return factors_[index]; }
  std::string& name_slot() { return name_; }
  LiteralValue& literal_slot() { return literal_; }
  std::vector<Expr>& arguments_slot() { return arguments_; }

  bool operator==(const ExprNode& other) const;

 private:
  friend class Expr;
  void update_dynamic();

  ExprKind kind_;
  bool dynamic_ = false;
  std::array<Expr, 4> operands_;
  std::array<DynPeriod, 3> periods_;
  std::array<DynFloat, 2> factors_;
  std::string name_;
  LiteralValue literal_;
  std::vector<Expr> arguments_;
  std::shared_ptr<const ScanBody> scan_;
};

inline ExprKind Expr::kind() const { return node().kind(); }
inline std::span<const Expr> Expr::operands() const { return node().operands(); }
inline std::span<const DynPeriod> Expr::periods() const { return node().periods(); }
inline std::span<const DynFloat> Expr::factors() const { return node().factors(); }
inline const std::string& Expr::name() const { return node().name(); }
inline const LiteralValue& Expr::literal() const { return node().literal(); }
inline std::span<const Expr> Expr::arguments() const { return node().arguments(); }
inline const ScanBody& Expr::scan() const { return node().scan(); }
inline bool Expr::has_dynamic_params() const { return node().has_dynamic_params(); }

// Calls visit(child) for every child expression in declared order: the operands, the arguments
// of Function, the init_exprs then the update_exprs of Scan.
template <class Visit>
void for_each_child(const Expr& expr, Visit&& visit) {
  for (const Expr& operand : expr.operands()) visit(operand);
  switch (expr.kind()) {
    case ExprKind::Function:
      for (const Expr& argument : expr.arguments()) visit(argument);
      break;
    case ExprKind::Scan:
      for (const Expr& init : expr.scan().init_exprs) visit(init);
      for (const Expr& update : expr.scan().update_exprs) visit(update);
      break;
    default: break;
  }
}

}  // namespace kx_expr
