/*
 * Compares tokens and renders them as text for messages. Both functions look at the kind first and
 * touch the number or name just for the kinds that carry one, so leftover payload in other tokens
 * has no effect.
 */
#include "kx_research/stochastic/sde_token.h"

#include <string_view>

#include "kx_common/numbers.h"

namespace kx_research {

namespace {

std::string_view kind_name(SdeToken::Kind kind) {
  using K = SdeToken::Kind;
  switch (kind) {
    case K::Number: return "Number";
    case K::Ident: return "Ident";
    case K::Plus: return "Plus";
    case K::Minus: return "Minus";
    case K::Star: return "Star";
    case K::Slash: return "Slash";
    case K::StarStar: return "StarStar";
    case K::Gt: return "Gt";
    case K::Lt: return "Lt";
    case K::Gte: return "Gte";
    case K::Lte: return "Lte";
    case K::EqEq: return "EqEq";
    case K::AmpAmp: return "AmpAmp";
    case K::PipePipe: return "PipePipe";
    case K::Bang: return "Bang";
    case K::LParen: return "LParen";
    case K::RParen: return "RParen";
    case K::Comma: return "Comma";
    case K::Question: return "Question";
    case K::Colon: return "Colon";
    case K::Eof: return "Eof";
  }
  // Reached only by a value outside the enumeration; the switch covers each declared kind.
  return "Eof";
}

}  // namespace

bool SdeToken::matches(const SdeToken& other) const {
  if (kind != other.kind) return false;
  // Exact floating-point equality: 2.0 matches 2.0 but not 2.0000001, and NaN would not match
  // itself.
  if (kind == Kind::Number) return number == other.number;
  if (kind == Kind::Ident) return name == other.name;
  return true;
}

std::string token_display(const SdeToken& token) {
  std::string out(kind_name(token.kind));
  if (token.kind == SdeToken::Kind::Number) {
    out += '(';
    kx_common::append_f64_debug(out, token.number);
    out += ')';
  } else if (token.kind == SdeToken::Kind::Ident) {
    out += "(\"";
    // Copied without escaping; the tokenizer builds names from letters, digits and underscores, so
    // no quote can occur in them.
    out += token.name;
    out += "\")";
  }
  return out;
}

}  // namespace kx_research
