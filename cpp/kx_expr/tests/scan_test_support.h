/*
 * Lets tests write scan expressions compactly: scan_of splits name and expression pairs into the
 * parallel vectors of a ScanBody, while prev, var and call build nodes for use in its expressions.
 */
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kx_expr/model/expr.h"

namespace kx_expr::testing {

// A Scan from its states (name and initial value) and its updates (name and expression) in order.
inline Expr scan_of(std::vector<std::pair<std::string, Expr>> states,
                    std::vector<std::pair<std::string, Expr>> updates, std::string output) {
  ScanBody body;
  // The vectors were taken by value, so their elements can be moved out; pushing name and
  // expression together keeps both lists aligned by index.
  for (auto& [name, init] : states) {
    body.state_names.push_back(std::move(name));
    body.init_exprs.push_back(std::move(init));
  }
  for (auto& [name, update] : updates) {
    body.update_names.push_back(std::move(name));
    body.update_exprs.push_back(std::move(update));
  }
  body.output = std::move(output);
  return Expr::scan(std::move(body));
}

inline Expr prev(std::string state) { return Expr::scan_prev(std::move(state)); }
inline Expr var(std::string name) { return Expr::scan_var(std::move(name)); }
inline Expr call(std::string name, std::vector<Expr> arguments) {
  return Expr::function(std::move(name), std::move(arguments));
}

}  // namespace kx_expr::testing
