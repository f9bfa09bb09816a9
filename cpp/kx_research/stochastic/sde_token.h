#pragma once

#include <string>
#include <vector>

namespace kx_research {

// One token of the model language. Kinds in declaration order; `number` is read only for
// Number and `name` only for Ident.
struct SdeToken {
  enum class Kind {
    Number,
    Ident,
    Plus,
    Minus,
    Star,
    Slash,
    StarStar,
    Gt,
    Lt,
    Gte,
    Lte,
    EqEq,
    AmpAmp,
    PipePipe,
    Bang,
    LParen,
    RParen,
    Comma,
    Question,
    Colon,
    Eof,
  };

  Kind kind = Kind::Eof;
  double number = 0.0;
  std::string name;

  static SdeToken of(Kind kind) { return SdeToken{kind, 0.0, {}}; }
  static SdeToken number_token(double value) { return SdeToken{Kind::Number, value, {}}; }
  static SdeToken ident(std::string text) { return SdeToken{Kind::Ident, 0.0, std::move(text)}; }

  // Same kind, and for Number and Ident the same value.
  bool matches(const SdeToken& other) const;
};

// The form error messages show: "RParen", "Number(2.0)", Ident("x").
std::string token_display(const SdeToken& token);

// Always ends in exactly one Eof.
using SdeTokens = std::vector<SdeToken>;

}  // namespace kx_research
