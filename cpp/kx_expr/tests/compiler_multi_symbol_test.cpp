/*
 * Searches compiled graphs for symbol references and cross-sectional nodes and checks what is
 * found. The has_ functions answer for a node at any depth, while the extract_ functions return
 * the names such a node carries. An extraction has two layers: the outer result holds an error,
 * and the optional inside it is empty when there is nothing to extract. A symbol reference is
 * extracted only from the root, a cross-sectional node from wherever it stands.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/compiler/multi_symbol_nodes.h"
#include "kx_expr/tests/compiler_test_support.h"
#include "kx_expr/tests/expr_test_support.h"

namespace kx_expr {
namespace {

using namespace kx_expr::testing;
using K = ExprKind;
using kx_common::DataError;

// Errors are compared with their whole text, so a change of wording in the extractors must be
// repeated here.
const char kSymbolRefSubExpression[] =
    "SymbolRef argument must be a column or signal name, not a sub-expression; define the "
    "sub-expression as a separate signal";
const char kCrossSectionalSubExpression[] =
    "cross-sectional op argument must be a column or signal name, not a sub-expression; define "
    "the sub-expression as a separate signal";

TEST(MultiSymbolNodes, SymbolReferenceAtTheRoot) {
  const CompiledExpr graph = compile_ok(Expr::symbol_ref("ETH-USD", col("close")));
  EXPECT_TRUE(has_symbol_ref_op(graph));
  EXPECT_FALSE(has_cross_sectional_op(graph));
  auto found = extract_symbol_ref(graph);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  // The first star opens the result, the second the optional; the pair holds the symbol, then the
  // column name.
  EXPECT_EQ(**found, (std::pair<std::string, std::string>{"ETH-USD", "close"}));
}

// The root here is the Gt node, so extraction succeeds with an empty optional instead of an error.
TEST(MultiSymbolNodes, SymbolReferenceBelowTheRootIsSeenButNotExtracted) {
  const CompiledExpr graph =
      compile_ok(binary(K::Gt, Expr::symbol_ref("ETH", col("close")), float_lit(1.0)));
  EXPECT_TRUE(has_symbol_ref_op(graph));
  auto found = extract_symbol_ref(graph);
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
}

TEST(MultiSymbolNodes, SymbolReferenceOverASubExpressionIsRefused) {
  const CompiledExpr graph =
      compile_ok(Expr::symbol_ref("ETH", Expr::make(K::RollingMean, {col("close")}, {5})));
  auto found = extract_symbol_ref(graph);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error(), DataError::expression(kSymbolRefSubExpression));

  // A graph rewritten by hand may give the node another number of inputs.
  CompiledExpr rewritten = compile_ok(Expr::symbol_ref("ETH", col("close")));
  // The symbol reference is the last node, after its input. Both inputs name node 0, a valid
  // column, so only their number can be refused.
  rewritten.nodes.back().inputs = {0, 0};
  EXPECT_EQ(extract_symbol_ref(rewritten).error(),
            DataError::expression("SymbolRef op must have exactly one input"));
  // The count is right again, but the graph has two nodes, so index 7 must be refused without
  // being read.
  rewritten.nodes.back().inputs = {7};  // out of range: not a column
  EXPECT_EQ(extract_symbol_ref(rewritten).error(), DataError::expression(kSymbolRefSubExpression));
}

TEST(MultiSymbolNodes, CrossSectionalFoundWhereverItStands) {
  const CompiledExpr graph =
      compile_ok(binary(K::Gt, unary(K::CrossSectionalRank, col("close")), float_lit(0.5)));
  EXPECT_TRUE(has_cross_sectional_op(graph));
  EXPECT_FALSE(has_symbol_ref_op(graph));
  auto found = extract_cross_sectional(graph);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  // The flag is true for a rank and false for a mean.
  EXPECT_EQ(**found, (std::pair<std::string, bool>{"close", true}));

  const CompiledExpr mean = compile_ok(unary(K::CrossSectionalMean, col("momentum")));
  EXPECT_EQ(**extract_cross_sectional(mean), (std::pair<std::string, bool>{"momentum", false}));
}

TEST(MultiSymbolNodes, OnlyTheFirstCrossSectionalNodeCounts) {
  // The left operand is compiled first, so the mean precedes the rank. The rank over a Diff would
  // be refused if it were examined; success shows that the search ends at the first match.
  const CompiledExpr graph =
      compile_ok(binary(K::Sub, unary(K::CrossSectionalMean, col("close")),
                        unary(K::CrossSectionalRank, Expr::make(K::Diff, {col("close")}, {1}))));
  auto found = extract_cross_sectional(graph);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(**found, (std::pair<std::string, bool>{"close", false}));

  // With the operands swapped the refused rank comes first, and the valid mean behind it does not
  // rescue the extraction.
  const CompiledExpr refused = compile_ok(
      binary(K::Sub, unary(K::CrossSectionalRank, Expr::make(K::Diff, {col("close")}, {1})),
             unary(K::CrossSectionalMean, col("close"))));
  EXPECT_EQ(extract_cross_sectional(refused).error(),
            DataError::expression(kCrossSectionalSubExpression));

  CompiledExpr rewritten = compile_ok(unary(K::CrossSectionalMean, col("close")));
  rewritten.nodes.back().inputs.clear();
  EXPECT_EQ(extract_cross_sectional(rewritten).error(),
            DataError::expression("cross-sectional op must have exactly one input"));
}

TEST(MultiSymbolNodes, OrdinaryAndEmptyGraphs) {
  // The default graph has no nodes at all, so looking for its root must not assume a last element.
  for (const CompiledExpr& graph :
       {compile_ok(Expr::make(K::Rsi, {col("close")}, {14})), CompiledExpr{}}) {
    EXPECT_FALSE(has_symbol_ref_op(graph));
    EXPECT_FALSE(has_cross_sectional_op(graph));
    EXPECT_FALSE(extract_symbol_ref(graph)->has_value());
    EXPECT_FALSE(extract_cross_sectional(graph)->has_value());
  }
}

}  // namespace
}  // namespace kx_expr
