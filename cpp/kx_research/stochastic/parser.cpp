#include "kx_research/stochastic/parser.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "kx_research/stochastic/tokenizer.h"

namespace kx_research {

namespace {

using kx_common::DataError;
using kx_common::Result;
using Kind = SdeToken::Kind;

const SdeToken kEof = SdeToken::of(Kind::Eof);

// A subtree and the number of nodes on its longest branch.
struct Parsed {
  SdeExpr expr;
  size_t height = 1;
};

DataError too_deep() {
  return DataError::expression("expression nested too deeply: more than " +
                               std::to_string(kMaxSdeDepth) + " levels");
}

// One function per precedence level, lowest first. Each writes its subtree to `out` and returns
// false once an error is recorded. Frames stay small (no error value travels through the
// recursion), so the deepest accepted nesting needs little stack.
class Parser {
 public:
  explicit Parser(SdeParserState& state) : state_(state) {}

  DataError take_error() { return std::move(*error_); }

  // A conditional one level deeper than the caller: parentheses, arguments, branches.
  bool nested_conditional(Parsed& out) {
    Nested level(state_);
    if (level.too_deep()) return fail(too_deep());
    return conditional(out);
  }

 private:
  // Counts one parse level for the lifetime of a call.
  class Nested {
   public:
    explicit Nested(SdeParserState& state) : state_(state) { ++state_.nesting; }
    ~Nested() { --state_.nesting; }
    bool too_deep() const { return state_.nesting > kMaxSdeDepth; }

   private:
    SdeParserState& state_;
  };

  __attribute__((noinline)) bool fail(DataError error) {
    error_.emplace(std::move(error));
    return false;
  }

  __attribute__((noinline)) bool expect(Kind kind) {
    auto status = expect_token(state_, SdeToken::of(kind));
    if (!status.ok()) return fail(std::move(status).error());
    return true;
  }

  // Node building stays out of line: inlined into the recursive levels, its temporaries would
  // multiply the stack each nesting level takes.

  // Wraps `expr` over children whose tallest is `child_height` nodes.
  __attribute__((noinline)) bool node_over(SdeExpr expr, size_t child_height, Parsed& out) {
    if (child_height >= kMaxSdeDepth) return fail(too_deep());
    out.expr = std::move(expr);
    out.height = child_height + 1;
    return true;
  }

  __attribute__((noinline)) bool binary(SdeBinOp op, Parsed& left, Parsed& right,
                                        Parsed& out) {
    const size_t height = std::max(left.height, right.height);
    return node_over(SdeExpr{SdeExpr::Binary{op, boxed(std::move(left.expr)),
                                             boxed(std::move(right.expr))}},
                     height, out);
  }

  __attribute__((noinline)) bool call(std::string name, std::vector<SdeExpr> args,
                                      size_t height, Parsed& out) {
    return node_over(SdeExpr{SdeExpr::Call{std::move(name), std::move(args)}}, height, out);
  }

  bool primary(Parsed& out) {
    const Kind kind = state_.peek().kind;
    if (kind == Kind::LParen) {
      state_.next();
      return nested_conditional(out) && expect(Kind::RParen);
    }
    if (kind == Kind::Ident && state_.peek(1).kind == Kind::LParen) {
      std::string name = state_.next().name;
      state_.next();
      return call_arguments(std::move(name), out);
    }
    return leaf(out);
  }

  // A number, an identifier, or the refusal of any other token.
  __attribute__((noinline)) bool leaf(Parsed& out) {
    SdeToken token = state_.next();
    if (token.kind == Kind::Number) {
      out = Parsed{SdeExpr{SdeExpr::Number{token.number}}};
      return true;
    }
    if (token.kind == Kind::Ident) {
      out = Parsed{SdeExpr{SdeExpr::Ident{std::move(token.name)}}};
      return true;
    }
    return fail(DataError::expression("unexpected token " + token_display(token) +
                                      ", expected number, identifier, or '('"));
  }

  // After "name(": arguments separated by commas, then ")".
  bool call_arguments(std::string name, Parsed& out) {
    std::vector<SdeExpr> args;
    size_t height = 0;
    if (state_.peek().kind != Kind::RParen) {
      while (true) {
        Parsed arg;
        if (!nested_conditional(arg)) return false;
        height = std::max(height, arg.height);
        args.push_back(std::move(arg.expr));
        if (state_.peek().kind != Kind::Comma) break;
        state_.next();
      }
    }
    if (!expect(Kind::RParen)) return false;
    return call(std::move(name), std::move(args), height, out);
  }

  bool unary(Parsed& out) {
    const Kind kind = state_.peek().kind;
    if (kind != Kind::Minus && kind != Kind::Bang) return primary(out);
    state_.next();
    Nested level(state_);
    if (level.too_deep()) return fail(too_deep());
    Parsed operand;
    if (!unary(operand)) return false;
    return prefix(kind, operand, out);
  }

  __attribute__((noinline)) bool prefix(Kind kind, Parsed& operand, Parsed& out) {
    SdeExprPtr child = boxed(std::move(operand.expr));
    if (kind == Kind::Minus) {
      return node_over(SdeExpr{SdeExpr::Neg{std::move(child)}}, operand.height, out);
    }
    return node_over(SdeExpr{SdeExpr::Not{std::move(child)}}, operand.height, out);
  }

  // At most one "**": a ** b ** c leaves the second for the caller to refuse.
  bool power(Parsed& out) {
    if (!unary(out)) return false;
    if (state_.peek().kind != Kind::StarStar) return true;
    state_.next();
    Parsed right;
    if (!unary(right)) return false;
    return binary(SdeBinOp::Pow, out, right, out);
  }

  static bool multiplicative_operator(Kind kind, SdeBinOp& op) {
    if (kind == Kind::Star) op = SdeBinOp::Mul;
    else if (kind == Kind::Slash) op = SdeBinOp::Div;
    else return false;
    return true;
  }

  static bool additive_operator(Kind kind, SdeBinOp& op) {
    if (kind == Kind::Plus) op = SdeBinOp::Add;
    else if (kind == Kind::Minus) op = SdeBinOp::Sub;
    else return false;
    return true;
  }

  static bool comparison_operator(Kind kind, SdeBinOp& op) {
    switch (kind) {
      case Kind::Gt: op = SdeBinOp::Gt; return true;
      case Kind::Lt: op = SdeBinOp::Lt; return true;
      case Kind::Gte: op = SdeBinOp::Ge; return true;
      case Kind::Lte: op = SdeBinOp::Le; return true;
      case Kind::EqEq: op = SdeBinOp::Eq; return true;
      default: return false;
    }
  }

  static bool and_operator(Kind kind, SdeBinOp& op) {
    op = SdeBinOp::And;
    return kind == Kind::AmpAmp;
  }

  static bool or_operator(Kind kind, SdeBinOp& op) {
    op = SdeBinOp::Or;
    return kind == Kind::PipePipe;
  }

  // operand (operator operand)*, grouped to the left; the chain grows one node taller per
  // operator, so long chains meet the depth bound too. `once` allows a single operator.
  template <bool (Parser::*Operand)(Parsed&), bool (*Operator)(Kind, SdeBinOp&),
            bool once = false>
  bool left_chain(Parsed& out) {
    if (!(this->*Operand)(out)) return false;
    SdeBinOp op{};
    while (Operator(state_.peek().kind, op)) {
      state_.next();
      Parsed right;
      if (!(this->*Operand)(right)) return false;
      if (!binary(op, out, right, out)) return false;
      if (once) break;
    }
    return true;
  }

  bool multiplicative(Parsed& out) {
    return left_chain<&Parser::power, multiplicative_operator>(out);
  }
  bool additive(Parsed& out) { return left_chain<&Parser::multiplicative, additive_operator>(out); }
  // At most one comparison: a < b < c leaves the second for the caller to refuse.
  bool comparison(Parsed& out) {
    return left_chain<&Parser::additive, comparison_operator, true>(out);
  }
  bool logical_and(Parsed& out) { return left_chain<&Parser::comparison, and_operator>(out); }
  bool logical_or(Parsed& out) { return left_chain<&Parser::logical_and, or_operator>(out); }

  // c ? a : b groups to the right and becomes the call of "if".
  bool conditional(Parsed& out) {
    if (!logical_or(out)) return false;
    if (state_.peek().kind != Kind::Question) return true;
    state_.next();
    Parsed then_branch;
    Parsed else_branch;
    if (!nested_conditional(then_branch) || !expect(Kind::Colon) ||
        !nested_conditional(else_branch)) {
      return false;
    }
    return if_call(out, then_branch, else_branch);
  }

  __attribute__((noinline)) bool if_call(Parsed& condition, Parsed& then_branch,
                                         Parsed& else_branch) {
    const size_t height =
        std::max({condition.height, then_branch.height, else_branch.height});
    std::vector<SdeExpr> args;
    args.reserve(3);
    args.push_back(std::move(condition.expr));
    args.push_back(std::move(then_branch.expr));
    args.push_back(std::move(else_branch.expr));
    return call("if", std::move(args), height, condition);
  }

  SdeParserState& state_;
  std::optional<DataError> error_;
};

}  // namespace

const SdeToken& SdeParserState::peek(size_t ahead) const {
  const size_t at = cursor + ahead;
  return at < tokens.size() ? tokens[at] : kEof;
}

SdeToken SdeParserState::next() {
  SdeToken token = peek();
  ++cursor;
  return token;
}

kx_common::Status expect_token(SdeParserState& state, const SdeToken& expected) {
  const SdeToken got = state.next();
  if (got.matches(expected)) return {};
  return DataError::expression("expected " + token_display(expected) + " but got " +
                               token_display(got));
}

Result<SdeExpr> parse_expression(std::string_view text) {
  SdeParserState state;
  KX_ASSIGN_OR_RETURN(state.tokens, tokenize_sde(text));
  Parser parser(state);
  Parsed tree;
  if (!parser.nested_conditional(tree)) return parser.take_error();
  if (state.peek().kind != Kind::Eof) {
    return DataError::expression("unexpected trailing token " + token_display(state.peek()));
  }
  return std::move(tree.expr);
}

}  // namespace kx_research
