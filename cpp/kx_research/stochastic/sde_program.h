#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx_research {

// The step values a program may read.
enum class SdeBuiltin : uint8_t { Dt, T, Step, Ret };

// One instruction. Slot operands (a, b, c) name earlier instructions of the same program;
// State and Param read `a` as an index, Builtin reads `builtin`, Const reads `constant`.
struct SdeOp {
  enum class Kind : uint8_t {
    Const,
    State,
    Param,
    Builtin,
    Add,
    Sub,
    Mul,
    Div,
    Pow,
    Neg,
    Abs,
    Sqrt,
    Log,
    Exp,
    Max,
    Min,
    Gt,
    Lt,
    Ge,
    Le,
    Eq,
    And,
    Or,
    Not,
    If,  // c ? a : b
    Randn,
    Uniform01,
    Floor,
  };

  Kind kind = Kind::Const;
  SdeBuiltin builtin = SdeBuiltin::Dt;
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
  double constant = 0.0;

  bool operator==(const SdeOp&) const = default;
};

// Instructions in post-order: each slot operand is below the position naming it, and the last
// instruction is the root. Compiled programs are never empty.
using SdeProgram = std::vector<SdeOp>;

// Filled by the path simulator before each step; the same for every program of the step.
struct SdeStepContext {
  double dt = 0.0;
  double t = 0.0;       // step * dt
  uint64_t step = 0;    // 0-based
  double ret = 0.0;     // log-return of the previous step, 0 in the first
};

// A model compiled for simulation; immutable and shared read-only by every path.
struct CompiledSdeModel {
  SdeProgram drift;
  SdeProgram diffusion;
  std::optional<SdeProgram> jump_intensity;
  std::optional<SdeProgram> jump_size;
  // (state index, program), in ascending order of the variables' names; never index 0.
  std::vector<std::pair<size_t, SdeProgram>> state_updates;
  std::vector<std::string> state_names;  // "S" first, then in byte order
  std::vector<double> state_initial;     // parallel to state_names; S's entry is replaced by s0
  std::vector<std::string> param_names;  // sorted
  std::vector<double> param_values;
  size_t scratch_size = 0;  // the longest program's length
};

}  // namespace kx_research
