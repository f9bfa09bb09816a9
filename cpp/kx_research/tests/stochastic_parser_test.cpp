/*
 * Checks parse_expression by turning its outcome into one string and comparing that with tables of
 * expected trees and error texts. parsed runs the parser and returns either the rendering made by
 * show or the error text, so a row can state success or refusal in the same way. One test drives
 * expect_token directly on a hand-built token list, where the cursor position can be observed. The
 * last test measures the depth limit from both sides, for chains as well as for nested forms.
 */
#include "kx_research/stochastic/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "kx_common/numbers.h"

namespace kx_research {
namespace {

// A compact rendering of a tree: Add(1.0, Neg(x)), if(a, b, c).
std::string show(const SdeExpr& expr) {
  // Indexed by the numeric value of binary->op, so the names must stay in the order of that
  // enumeration. A new operator needs its name at the matching position.
  static const char* const kOps[] = {"Add", "Sub", "Mul", "Div", "Pow", "Gt",
                                     "Lt",  "Ge",  "Le",  "Eq",  "And", "Or"};
  // The node alternatives are tried one at a time and each match returns, so what reaches the end
  // of the function has to be a call.
  if (const auto* number = std::get_if<SdeExpr::Number>(&expr.node)) {
    return kx_common::format_f64_debug(number->value);
  }
  if (const auto* ident = std::get_if<SdeExpr::Ident>(&expr.node)) return ident->name;
  if (const auto* neg = std::get_if<SdeExpr::Neg>(&expr.node)) {
    return "Neg(" + show(*neg->operand) + ")";
  }
  if (const auto* negation = std::get_if<SdeExpr::Not>(&expr.node)) {
    return "Not(" + show(*negation->operand) + ")";
  }
  if (const auto* binary = std::get_if<SdeExpr::Binary>(&expr.node)) {
    return std::string(kOps[static_cast<int>(binary->op)]) + "(" + show(*binary->left) + ", " +
           show(*binary->right) + ")";
  }
  // std::get throws std::bad_variant_access for any other alternative, so a new node type needs
  // its own branch above this line.
  const auto& call = std::get<SdeExpr::Call>(expr.node);
  std::string out = call.name + "(";
  // The separator goes before each argument except the first, so a call without arguments renders
  // as "f()".
  for (size_t i = 0; i < call.args.size(); ++i) out += (i ? ", " : "") + show(call.args[i]);
  return out + ")";
}

std::string parsed(const std::string& text) {
  auto tree = parse_expression(text);
  if (!tree.ok()) return "error: " + tree.error().display();
  return show(*tree);
}

TEST(SdeParser, BuildsTreesByPrecedenceAndGrouping) {
  struct Case {
    const char* text;
    const char* tree;
  };
  // Each row settles one choice of the grammar. "-2 ** 2" gives Pow(Neg(2.0), 2.0), so a sign
  // binds tighter than the power, and "1 - 2 - 3" groups from the left. A conditional becomes a
  // call named if with three arguments. Literals outside the range of a double are accepted and
  // turn into inf or 0.0.
  const Case cases[] = {
      {"  1 + 2\t", "Add(1.0, 2.0)"},
      {"1 + 2 * 3", "Add(1.0, Mul(2.0, 3.0))"},
      {"(1 + 2) * 3", "Mul(Add(1.0, 2.0), 3.0)"},
      {"1 - 2 - 3", "Sub(Sub(1.0, 2.0), 3.0)"},
      {"8 / 4 / 2", "Div(Div(8.0, 4.0), 2.0)"},
      {"2 * x ** 2", "Mul(2.0, Pow(x, 2.0))"},
      {"-2 ** 2", "Pow(Neg(2.0), 2.0)"},
      {"2 ** -1", "Pow(2.0, Neg(1.0))"},
      {"--x", "Neg(Neg(x))"},
      {"!!x", "Not(Not(x))"},
      {"-x * y", "Mul(Neg(x), y)"},
      {"a > b", "Gt(a, b)"},
      {"a < b", "Lt(a, b)"},
      {"a >= b", "Ge(a, b)"},
      {"a <= b", "Le(a, b)"},
      {"a == b", "Eq(a, b)"},
      {"a + 1 > b * 2", "Gt(Add(a, 1.0), Mul(b, 2.0))"},
      {"a || b && c", "Or(a, And(b, c))"},
      {"a && b || c && d", "Or(And(a, b), And(c, d))"},
      {"a > 1 && b < 2", "And(Gt(a, 1.0), Lt(b, 2.0))"},
      {"a ? b : c ? d : e", "if(a, b, if(c, d, e))"},
      {"a || b ? c : d", "if(Or(a, b), c, d)"},
      {"a ? b ? c : d : e", "if(a, if(b, c, d), e)"},
      {"f()", "f()"},
      {"f (1, 2)", "f(1.0, 2.0)"},
      {"max(a ? 1 : 2, -b)", "max(if(a, 1.0, 2.0), Neg(b))"},
      {"g(h(x))", "g(h(x))"},
      {".5", "0.5"},
      {"1.", "1.0"},
      {"1e3", "1000.0"},
      {"1E+3", "1000.0"},
      {"2.5e-1", "0.25"},
      {"1e400", "inf"},
      {"1e-400", "0.0"},
      {"x_1 + _y", "Add(x_1, _y)"},
      {"X\r\n+\fx", "Add(X, x)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.tree) << c.text;
}

TEST(SdeParser, RefusesWithMessageAndPosition) {
  struct Case {
    std::string text;
    const char* message;
  };
  // Positions are byte offsets from 0: in " x #1" the '#' is at 3. A non-ASCII character is
  // reported by its first byte, read as a code point of its own: byte C3 becomes U+00C3, which is
  // written in UTF-8 as C3 83. Text made only of Unicode spaces counts as empty, yet a no-break
  // space between tokens is refused. Comparisons and powers do not chain, so their second operator
  // is left over as a trailing token.
  const Case cases[] = {
      {"", "empty expression"},
      {" \t ", "empty expression"},
      {"\xC2\xA0\xE2\x80\x83", "empty expression"},  // no-break space, em space
      {"a != b", "expected '==' but got single '='"},
      {"a = b", "expected '==' but got single '='"},
      {"a & b", "expected '&&' but got single '&'"},
      {"a | b", "expected '||' but got single '|'"},
      {" x #1", "unexpected character '#' at position 3"},
      {"x\v+ 1", "unexpected character '\v' at position 1"},
      {"1 + \xC3\xA9", "unexpected character '\xC3\x83' at position 4"},
      {"1 + \xC2\xA0x", "unexpected character '\xC3\x82' at position 4"},
      {".", "invalid number '.': invalid float literal"},
      {"1e", "invalid number '1e': invalid float literal"},
      {"2 * 1e+", "invalid number '1e+': invalid float literal"},
      {"1 < 2 < 3", "unexpected trailing token Lt"},
      {"2 ** 3 ** 2", "unexpected trailing token StarStar"},
      {"2x", "unexpected trailing token Ident(\"x\")"},
      {"1 2", "unexpected trailing token Number(2.0)"},
      {"a ? b", "expected Colon but got Eof"},
      {"(1", "expected RParen but got Eof"},
      {"f(1 2)", "expected RParen but got Number(2.0)"},
      {"f(", "unexpected token Eof, expected number, identifier, or '('"},
      {"f(1,)", "unexpected token RParen, expected number, identifier, or '('"},
      {"1 +", "unexpected token Eof, expected number, identifier, or '('"},
      {"* 2", "unexpected token Star, expected number, identifier, or '('"},
      {")", "unexpected token RParen, expected number, identifier, or '('"},
  };
  for (const Case& c : cases) {
    // The first prefix comes from parsed, the second from the error's own display text, so the
    // rows hold only the part that differs.
    EXPECT_EQ(parsed(c.text), std::string("error: expression error: ") + c.message) << c.text;
  }
}

TEST(SdeParser, ExpectTokenComparesValuesOfNumbersAndIdentifiers) {
  SdeParserState state;
  // Two tokens of the same kind with different values are needed below: a comparison by kind alone
  // would accept 2.0 where 0.5 stands.
  state.tokens = {SdeToken::ident("x"), SdeToken::number_token(0.5),
                  SdeToken::of(SdeToken::Kind::Eof)};
  EXPECT_TRUE(expect_token(state, SdeToken::ident("x")).ok());
  // A mismatch consumes its token as well. Otherwise the next call would still meet 0.5 and could
  // not succeed with Eof.
  const auto mismatch = expect_token(state, SdeToken::number_token(2.0));
  ASSERT_FALSE(mismatch.ok());
  EXPECT_EQ(mismatch.error().detail(), "expected Number(2.0) but got Number(0.5)");
  // Past the end every token reads as Eof, and the cursor still advances.
  EXPECT_TRUE(expect_token(state, SdeToken::of(SdeToken::Kind::Eof)).ok());
  EXPECT_TRUE(expect_token(state, SdeToken::of(SdeToken::Kind::Eof)).ok());
  // Four calls moved the cursor four times over three tokens: x, the mismatched number, the real
  // Eof, and one read past the end.
  EXPECT_EQ(state.cursor, 4u);
}

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Deep input is refused instead of overflowing the stack, whichever way the depth arises.
TEST(SdeParser, BoundsTheDepthOfEveryKindOfNesting) {
  // Built from the constant, so the expected text follows when the limit changes.
  const std::string too_deep = "error: expression error: expression nested too deeply: more than " +
                               std::to_string(kMaxSdeDepth) + " levels";
  const size_t n = kMaxSdeDepth;
  struct Case {
    std::string name;
    std::string at_limit;   // exactly kMaxSdeDepth levels
    std::string past_limit;
  };
  // A single x is already one level, hence n - 1 repetitions at the limit. With a limit of 3,
  // "x+x+x" is Add(Add(x, x), x), three levels deep. Parentheses leave no node in the tree but
  // count all the same.
  const Case cases[] = {
      {"sum chain", "x" + repeated("+x", n - 1), "x" + repeated("+x", n)},
      {"product chain", "x" + repeated("*x", n - 1), "x" + repeated("*x", n)},
      {"or chain", "x" + repeated("||x", n - 1), "x" + repeated("||x", n)},
      {"minus signs", repeated("-", n - 1) + "x", repeated("-", n) + "x"},
      {"parentheses", repeated("(", n - 1) + "x" + repeated(")", n - 1),
       repeated("(", n) + "x" + repeated(")", n)},
      {"calls", repeated("f(", n - 1) + "x" + repeated(")", n - 1),
       repeated("f(", n) + "x" + repeated(")", n)},
      {"conditionals", repeated("a ? b : ", n - 1) + "x", repeated("a ? b : ", n) + "x"},
  };
  for (const Case& c : cases) {
    // rfind with start 0 matches only at the beginning, so npos means the text does not start with
    // "error". The tree itself is not compared.
    EXPECT_EQ(parsed(c.at_limit).rfind("error", 0), std::string::npos) << c.name;
    EXPECT_EQ(parsed(c.past_limit), too_deep) << c.name;
  }
  // A drift text of 400 kB is refused quickly and leaves the process standing.
  EXPECT_EQ(parsed("x" + repeated("+x", 200'000)), too_deep);
  // This text and the next are as long as the sum above, 400,001 characters, but their depth comes
  // from brackets and prefix signs instead of a chain.
  EXPECT_EQ(parsed(repeated("(", 200'000) + "x" + repeated(")", 200'000)), too_deep);
  EXPECT_EQ(parsed(repeated("-", 400'000) + "x"), too_deep);
}

}  // namespace
}  // namespace kx_research
