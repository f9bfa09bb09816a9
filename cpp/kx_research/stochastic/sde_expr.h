#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace kx_research {

// The deepest tree the parser builds, counting every node, and the deepest nesting of
// parentheses it follows: compiling and dropping trees recurse once per level.
inline constexpr size_t kMaxSdeDepth = 256;

enum class SdeBinOp { Add, Sub, Mul, Div, Pow, Gt, Lt, Ge, Le, Eq, And, Or };

struct SdeExpr;
using SdeExprPtr = std::unique_ptr<SdeExpr>;

// A syntax tree of the model language. Parentheses leave no node, and c ? a : b is the call of
// "if" with c, a and b. Each node owns its children; trees from the parser are at most
// kMaxSdeDepth nodes deep, so walking or dropping one recurses no further than that.
struct SdeExpr {
  struct Number {
    double value;
  };
  struct Ident {
    std::string name;
  };
  struct Neg {
    SdeExprPtr operand;
  };
  struct Not {
    SdeExprPtr operand;
  };
  struct Binary {
    SdeBinOp op;
    SdeExprPtr left;
    SdeExprPtr right;
  };
  struct Call {
    std::string name;
    std::vector<SdeExpr> args;
  };

  std::variant<Number, Ident, Neg, Not, Binary, Call> node;
};

inline SdeExprPtr boxed(SdeExpr expr) { return std::make_unique<SdeExpr>(std::move(expr)); }

}  // namespace kx_research
