/*
 * Interprets a compiled model program in a single forward loop, with no recursion and no jumps.
 * Operand slots lie below the instruction naming them, so each is filled before it is read and
 * scratch needs no clearing between programs. The small helpers fix how truth values and step
 * values become doubles. A run changes nothing but scratch and the generator, whose position
 * carries over to whichever program runs next.
 */
#include "kx_research/stochastic/sde_ops.h"

#include <cmath>

#include "kx_common/random/normal.h"
#include "kx_common/random/uniform.h"

namespace kx_research {

namespace {

// One threshold of truth for And, Or, Not and If, and the tolerance of Eq; NaN is never true.
constexpr double kTruth = 1e-12;
// A divisor smaller than this gives the quotient 0.
constexpr double kTinyDivisor = 1e-300;

// The sign is ignored: -0.5 is true, 1e-13 is false. NaN fails the comparison, so Not turns it
// into 1.
bool truthy(double value) { return std::abs(value) > kTruth; }
double flag(bool value) { return value ? 1.0 : 0.0; }

double builtin_value(SdeBuiltin builtin, const SdeStepContext& context) {
  switch (builtin) {
    case SdeBuiltin::Dt: return context.dt;
    case SdeBuiltin::T: return context.t;
    case SdeBuiltin::Step: return static_cast<double>(context.step);
    case SdeBuiltin::Ret: return context.ret;
  }
  return 0.0;
}

}  // namespace

double eval_sde_ops(const SdeProgram& program, std::span<double> scratch,
                    std::span<const double> state, std::span<const double> params,
                    const SdeStepContext& context, kx_common::ChaCha8Rng& rng) {
  if (program.empty()) return 0.0;
  // Slots are reached through a raw pointer without a bounds check, so the caller must size
  // scratch for the longest program it runs.
  double* slot = scratch.data();
  const size_t size = program.size();
  for (size_t i = 0; i < size; ++i) {
    const SdeOp& op = program[i];
    // Operands are read only by the instructions that have them: State and Param use `a` as an
    // index into their own arrays.
    const auto a = [&] { return slot[op.a]; };
    const auto b = [&] { return slot[op.b]; };
    double value = 0.0;
    switch (op.kind) {
      case SdeOp::Kind::Const: value = op.constant; break;
      case SdeOp::Kind::State: value = state[op.a]; break;
      case SdeOp::Kind::Param: value = params[op.a]; break;
      case SdeOp::Kind::Builtin: value = builtin_value(op.builtin, context); break;
      case SdeOp::Kind::Add: value = a() + b(); break;
      case SdeOp::Kind::Sub: value = a() - b(); break;
      case SdeOp::Kind::Mul: value = a() * b(); break;
      // 5 / 0 and 0 / 0 both give 0 here. A NaN divisor fails the test and still yields NaN.
      case SdeOp::Kind::Div: value = std::abs(b()) < kTinyDivisor ? 0.0 : a() / b(); break;
      case SdeOp::Kind::Pow: value = std::pow(a(), b()); break;
      case SdeOp::Kind::Neg: value = -a(); break;
      case SdeOp::Kind::Abs: value = std::abs(a()); break;
      // Negative input and NaN both fail the test and give 0, so a variance that dips just below
      // zero does not turn the path into NaN. Log has no such guard.
      case SdeOp::Kind::Sqrt: value = a() > 0.0 ? std::sqrt(a()) : 0.0; break;
      case SdeOp::Kind::Log: value = std::log(a()); break;
      case SdeOp::Kind::Exp: value = std::exp(a()); break;
      // fmax and fmin return the other operand when one is NaN, so max(NaN, 0) is 0.
      case SdeOp::Kind::Max: value = std::fmax(a(), b()); break;
      case SdeOp::Kind::Min: value = std::fmin(a(), b()); break;
      case SdeOp::Kind::Gt: value = flag(a() > b()); break;
      case SdeOp::Kind::Lt: value = flag(a() < b()); break;
      case SdeOp::Kind::Ge: value = flag(a() >= b()); break;
      case SdeOp::Kind::Le: value = flag(a() <= b()); break;
      case SdeOp::Kind::Eq: value = flag(std::abs(a() - b()) < kTruth); break;
      case SdeOp::Kind::And: value = flag(truthy(a()) && truthy(b())); break;
      case SdeOp::Kind::Or: value = flag(truthy(a()) || truthy(b())); break;
      case SdeOp::Kind::Not: value = flag(!truthy(a())); break;
      // Both branches already ran in earlier slots; this merely picks one. A NaN condition picks
      // b.
      case SdeOp::Kind::If: value = truthy(slot[op.c]) ? a() : b(); break;
      case SdeOp::Kind::Randn: value = kx_common::standard_normal(rng); break;
      case SdeOp::Kind::Uniform01: value = kx_common::uniform01(rng); break;
      case SdeOp::Kind::Floor: value = std::floor(a()); break;
    }
    slot[i] = value;
  }
  return slot[size - 1];
}

}  // namespace kx_research
