#include "kx_research/stochastic/parser.h"

#include <algorithm>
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

Result<Parsed> parse_conditional(SdeParserState& state);
Result<Parsed> parse_unary(SdeParserState& state);

// Counts one parse level for the lifetime of a call; the bound keeps the stack small.
class Nested {
 public:
  explicit Nested(SdeParserState& state) : state_(state) { ++state_.nesting; }
  ~Nested() { --state_.nesting; }
  bool too_deep() const { return state_.nesting > kMaxSdeDepth; }

 private:
  SdeParserState& state_;
};

Result<Parsed> node_over(SdeExpr expr, size_t child_height) {
  if (child_height >= kMaxSdeDepth) return too_deep();
  return Parsed{std::move(expr), child_height + 1};
}

Result<Parsed> binary(SdeBinOp op, Parsed left, Parsed right) {
  const size_t height = std::max(left.height, right.height);
  return node_over(SdeExpr{SdeExpr::Binary{op, boxed(std::move(left.expr)),
                                           boxed(std::move(right.expr))}},
                   height);
}

Result<Parsed> call(std::string name, std::vector<Parsed> args) {
  size_t height = 0;
  std::vector<SdeExpr> nodes;
  nodes.reserve(args.size());
  for (Parsed& arg : args) {
    height = std::max(height, arg.height);
    nodes.push_back(std::move(arg.expr));
  }
  return node_over(SdeExpr{SdeExpr::Call{std::move(name), std::move(nodes)}}, height);
}

Result<Parsed> nested_conditional(SdeParserState& state) {
  Nested level(state);
  if (level.too_deep()) return too_deep();
  return parse_conditional(state);
}

Result<Parsed> parse_primary(SdeParserState& state) {
  SdeToken token = state.next();
  switch (token.kind) {
    case Kind::Number:
      return Parsed{SdeExpr{SdeExpr::Number{token.number}}};
    case Kind::Ident: {
      if (state.peek().kind != Kind::LParen) {
        return Parsed{SdeExpr{SdeExpr::Ident{std::move(token.name)}}};
      }
      state.next();
      std::vector<Parsed> args;
      if (state.peek().kind != Kind::RParen) {
        while (true) {
          KX_ASSIGN_OR_RETURN(Parsed arg, nested_conditional(state));
          args.push_back(std::move(arg));
          if (state.peek().kind != Kind::Comma) break;
          state.next();
        }
      }
      KX_TRY(expect_token(state, SdeToken::of(Kind::RParen)));
      return call(std::move(token.name), std::move(args));
    }
    case Kind::LParen: {
      KX_ASSIGN_OR_RETURN(Parsed inner, nested_conditional(state));
      KX_TRY(expect_token(state, SdeToken::of(Kind::RParen)));
      return inner;
    }
    default:
      return DataError::expression("unexpected token " + token_display(token) +
                                   ", expected number, identifier, or '('");
  }
}

Result<Parsed> parse_unary(SdeParserState& state) {
  const Kind kind = state.peek().kind;
  if (kind != Kind::Minus && kind != Kind::Bang) return parse_primary(state);
  state.next();
  Nested level(state);
  if (level.too_deep()) return too_deep();
  KX_ASSIGN_OR_RETURN(Parsed operand, parse_unary(state));
  const size_t height = operand.height;
  if (kind == Kind::Minus) return node_over(SdeExpr{SdeExpr::Neg{boxed(std::move(operand.expr))}}, height);
  return node_over(SdeExpr{SdeExpr::Not{boxed(std::move(operand.expr))}}, height);
}

Result<Parsed> parse_power(SdeParserState& state) {
  KX_ASSIGN_OR_RETURN(Parsed left, parse_unary(state));
  if (state.peek().kind != Kind::StarStar) return left;
  state.next();
  KX_ASSIGN_OR_RETURN(Parsed right, parse_unary(state));
  return binary(SdeBinOp::Pow, std::move(left), std::move(right));
}

// One operator of a left-grouping level: the operator the token stands for, if any.
using OperatorOf = bool (*)(Kind, SdeBinOp&);

bool multiplicative_operator(Kind kind, SdeBinOp& op) {
  if (kind == Kind::Star) op = SdeBinOp::Mul;
  else if (kind == Kind::Slash) op = SdeBinOp::Div;
  else return false;
  return true;
}

bool additive_operator(Kind kind, SdeBinOp& op) {
  if (kind == Kind::Plus) op = SdeBinOp::Add;
  else if (kind == Kind::Minus) op = SdeBinOp::Sub;
  else return false;
  return true;
}

bool comparison_operator(Kind kind, SdeBinOp& op) {
  switch (kind) {
    case Kind::Gt: op = SdeBinOp::Gt; return true;
    case Kind::Lt: op = SdeBinOp::Lt; return true;
    case Kind::Gte: op = SdeBinOp::Ge; return true;
    case Kind::Lte: op = SdeBinOp::Le; return true;
    case Kind::EqEq: op = SdeBinOp::Eq; return true;
    default: return false;
  }
}

bool and_operator(Kind kind, SdeBinOp& op) {
  op = SdeBinOp::And;
  return kind == Kind::AmpAmp;
}

bool or_operator(Kind kind, SdeBinOp& op) {
  op = SdeBinOp::Or;
  return kind == Kind::PipePipe;
}

// operand (operator operand)*, grouped to the left; the chain's height grows by one per
// operator, so long chains meet the depth bound too.
template <Result<Parsed> (*Operand)(SdeParserState&), OperatorOf Operator>
Result<Parsed> left_chain(SdeParserState& state) {
  KX_ASSIGN_OR_RETURN(Parsed left, Operand(state));
  SdeBinOp op{};
  while (Operator(state.peek().kind, op)) {
    state.next();
    KX_ASSIGN_OR_RETURN(Parsed right, Operand(state));
    KX_ASSIGN_OR_RETURN(left, binary(op, std::move(left), std::move(right)));
  }
  return left;
}

Result<Parsed> parse_multiplicative(SdeParserState& state) {
  return left_chain<parse_power, multiplicative_operator>(state);
}

Result<Parsed> parse_additive(SdeParserState& state) {
  return left_chain<parse_multiplicative, additive_operator>(state);
}

// At most one comparison: a < b < c leaves the second operator for the caller to refuse.
Result<Parsed> parse_comparison(SdeParserState& state) {
  KX_ASSIGN_OR_RETURN(Parsed left, parse_additive(state));
  SdeBinOp op{};
  if (!comparison_operator(state.peek().kind, op)) return left;
  state.next();
  KX_ASSIGN_OR_RETURN(Parsed right, parse_additive(state));
  return binary(op, std::move(left), std::move(right));
}

Result<Parsed> parse_and(SdeParserState& state) {
  return left_chain<parse_comparison, and_operator>(state);
}

Result<Parsed> parse_or(SdeParserState& state) { return left_chain<parse_and, or_operator>(state); }

// c ? a : b groups to the right and becomes the call of "if".
Result<Parsed> parse_conditional(SdeParserState& state) {
  KX_ASSIGN_OR_RETURN(Parsed condition, parse_or(state));
  if (state.peek().kind != Kind::Question) return condition;
  state.next();
  KX_ASSIGN_OR_RETURN(Parsed then_branch, nested_conditional(state));
  KX_TRY(expect_token(state, SdeToken::of(Kind::Colon)));
  KX_ASSIGN_OR_RETURN(Parsed else_branch, nested_conditional(state));
  std::vector<Parsed> args;
  args.push_back(std::move(condition));
  args.push_back(std::move(then_branch));
  args.push_back(std::move(else_branch));
  return call("if", std::move(args));
}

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
  KX_ASSIGN_OR_RETURN(Parsed tree, nested_conditional(state));
  if (state.peek().kind != Kind::Eof) {
    return DataError::expression("unexpected trailing token " + token_display(state.peek()));
  }
  return std::move(tree.expr);
}

}  // namespace kx_research
