#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "kx_expr/compiler/graph_compiler.h"

namespace kx_expr::testing {

// The compiled graph of an expression that must compile; an empty graph (and a test failure)
// otherwise.
inline CompiledExpr compile_ok(Expr expr) {
  auto compiled = compile_expr(std::move(expr));
  EXPECT_TRUE(compiled.ok()) << compiled.error().display();
  return compiled.ok() ? std::move(compiled).value() : CompiledExpr{};
}

}  // namespace kx_expr::testing
