/*
 * Flattens expression trees into one node list, where every node this code appends refers to its
 * inputs by earlier positions. Entries are sorted by name, folded and compiled depth first, all
 * against one node list and one sharing table, so a sub-expression met twice resolves to the
 * position it already has. Lowering picks a function by expression kind from a table built at
 * compile time, which ties the order of ExprKind to that of NodeOp. Refused input comes back as a
 * DataError, while a broken invariant throws InternalError.
 */
#include "kx_expr/compiler/graph_compiler.h"

#include <algorithm>
#include <array>
#include <utility>

#include "kx_common/log.h"
#include "kx_expr/compiler/fold_constants.h"
#include "kx_expr/compiler/internal_error.h"
#include "kx_expr/compiler/rendering.h"
#include "kx_expr/compiler/scan_compiler.h"

namespace kx_expr {

namespace {

using kx_common::DataError;
using kx_common::Result;

constexpr std::string_view kTarget = "kx_expr::compiler";

// Fills the settings of one operation from the expression's periods, factors and name, each
// kind taken in declared order.
class SettingReader {
 public:
  // Keeps a reference, so the expression must outlive the reader. Both counters start at zero,
  // hence one reader per operation.
  explicit SettingReader(const Expr& expr) : expr_(expr) {}

  // The setting's type selects the overload, and periods and factors are counted apart:
  // BollingerUpper takes period(0) as window and factor(0) as num_std.
  void read(uint64_t& count) {
    const DynPeriod& period = expr_.period(next_period_++);
    if (period.is_named()) {
      throw InternalError("unresolved DynPeriod -- call resolve_dynamic_periods first");
    }
    count = period.value();
  }
  void read(double& factor) {
    const DynFloat& value = expr_.factor(next_factor_++);
    if (value.is_named()) throw InternalError("unresolved DynFloat");
    factor = value.value();
  }
  void read(std::string& text) { text = expr_.name(); }
  void read(LiteralValue& value) { value = expr_.literal(); }

 private:
  const Expr& expr_;
  size_t next_period_ = 0;
  size_t next_factor_ = 0;
};

template <size_t Index>
NodeOp lower_alternative(const Expr& expr) {
  using Op = std::variant_alternative_t<Index, NodeOp>;
  // Scan has no settings(), so the other branch would not compile for it. Its slot must still
  // exist to keep table index and kind equal.
  if constexpr (std::is_same_v<Op, node::Scan>) {
    throw InternalError(
        "internal error: entered unreachable code: Scan should be intercepted by compile_node");
  } else {
    Op op{};
    SettingReader reader(expr);
    // settings() yields references into op, so each read fills a field in place. The comma fold
    // runs left to right, which matches the first count field to the first period.
    std::apply([&reader](auto&... settings) { (reader.read(settings), ...); }, op.settings());
    return NodeOp(std::in_place_index<Index>, std::move(op));
  }
}

using Lowering = NodeOp (*)(const Expr&);

template <size_t... Index>
constexpr std::array<Lowering, sizeof...(Index)> make_lowerings(std::index_sequence<Index...>) {
  return {&lower_alternative<Index>...};
}

// Entry i builds alternative i and is looked up by kind, so reordering ExprKind or NodeOp means
// reordering both.
constexpr std::array<Lowering, kNodeOpCount> kLowerings =
    make_lowerings(std::make_index_sequence<kNodeOpCount>());

// Inputs are already shared positions, so equal keys mean equal whole sub-graphs: close + close
// with close at 0 gives "Add|[0, 0]". It only appends; the caller clears.
void append_sharing_key(std::string& key, const NodeOp& op, std::span<const uint64_t> inputs) {
  append_node_op_rendering(key, op);
  key += '|';
  rendering::append_index_list(key, inputs);
}

NodeOp lower_op(const Expr& expr) {
  const ExprKind kind = expr.kind();
  // Scan references have no NodeOp alternative, so they must be refused before the table is
  // indexed.
  if (kind == ExprKind::ScanPrev) {
    throw InternalError("ScanPrev('" + expr.name() +
                        "') found outside of Scan context \u2014 this is a bug");
  }
  if (kind == ExprKind::ScanVar) {
    throw InternalError("ScanVar('" + expr.name() +
                        "') found outside of Scan context \u2014 this is a bug");
  }
  return kLowerings[static_cast<size_t>(kind)](expr);
}

std::span<const Expr> operand_exprs(const Expr& expr) {
  return expr.kind() == ExprKind::Function ? expr.arguments() : expr.operands();
}

// compile_node without copying operand trees; `key` is scratch space for the sharing keys, so a
// node found in the table costs no allocation.
Result<uint64_t> compile_shared(const Expr& expr, std::vector<CompiledNode>& nodes,
                                SharingTable& table, std::string& key) {
  if (expr.kind() == ExprKind::Scan) return compile_scan_node(expr, nodes, table);
  NodeOp op = lower_op(expr);
  const std::span<const Expr> operands = operand_exprs(expr);
  // Operators have at most four operands; only a function call may need the heap.
  std::array<uint64_t, 4> small_inputs;
  // Stays empty up to four operands, which is what selects the array below; five arguments get a
  // vector of five.
  std::vector<uint64_t> large_inputs(operands.size() > small_inputs.size() ? operands.size() : 0);
  const std::span<uint64_t> inputs = large_inputs.empty()
                                         ? std::span<uint64_t>(small_inputs.data(), operands.size())
                                         : std::span<uint64_t>(large_inputs);
  for (size_t i = 0; i < operands.size(); ++i) {
    KX_ASSIGN_OR_RETURN(inputs[i], compile_shared(operands[i], nodes, table, key));
  }
  // The recursion above writes to the same buffer, so clearing must wait until all operands are
  // done.
  key.clear();
  append_sharing_key(key, op, inputs);
  if (const auto found = table.find(key); found != table.end()) return found->second;
  // Taken before the push, so it is the index the new node gets, and the operands already stand
  // below it.
  const uint64_t position = nodes.size();
  table.emplace(key, position);
  nodes.push_back(CompiledNode{std::move(op), {inputs.begin(), inputs.end()}});
  return position;
}

template <class Entries>
Result<CompiledExpr> compile_entries(Entries entries) {
  kx_common::log::Span span(kx_common::log::Level::Debug, kTarget, "compile_named_exprs");
  auto entered = span.enter();
  if (entries.empty()) return DataError::expression("cannot compile empty expression set");
  // Makes node numbering independent of the hash order of an unordered_map. Map keys are unique,
  // so no ties arise.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });

  CompiledExpr compiled;
  SharingTable table;
  compiled.output_indices.reserve(entries.size());
  compiled.output_names.reserve(entries.size());
  std::string key;
  for (auto& [name, expr] : entries) {
    KX_ASSIGN_OR_RETURN(const uint64_t position, compile_shared(fold_constants(std::move(expr)),
                                                                compiled.nodes, table, key));
    // Both lists grow only after a successful compile, which keeps name i and index i paired. Two
    // equal outputs get the same index.
    compiled.output_names.push_back(std::move(name));
    compiled.output_indices.push_back(position);
  }
  return compiled;
}

template <class Map>
std::vector<std::pair<std::string, Expr>> copy_entries(const Map& exprs) {
  return {exprs.begin(), exprs.end()};
}

}  // namespace

LoweredExpr lower_expr_op(Expr expr) {
  LoweredExpr lowered{lower_op(expr), {}};
  const std::span<const Expr> operands = operand_exprs(expr);
  lowered.operands.assign(operands.begin(), operands.end());
  return lowered;
}

std::string sharing_key(const NodeOp& op, const std::vector<uint64_t>& inputs) {
  std::string key;
  append_sharing_key(key, op, inputs);
  return key;
}

// After an error, nodes and table keep what was appended before it.
Result<uint64_t> compile_node(Expr expr, std::vector<CompiledNode>& nodes, SharingTable& table) {
  std::string key;
  return compile_shared(expr, nodes, table, key);
}

Result<CompiledExpr> compile_named_exprs(const std::unordered_map<std::string, Expr>& exprs) {
  return compile_entries(copy_entries(exprs));
}

Result<CompiledExpr> compile_named_exprs(const std::map<std::string, Expr>& exprs) {
  return compile_entries(copy_entries(exprs));
}

Result<CompiledExpr> compile_expr(Expr expr) {
  std::unordered_map<std::string, Expr> exprs;
  exprs.emplace("output", std::move(expr));
  return compile_named_exprs(exprs);
}

}  // namespace kx_expr
