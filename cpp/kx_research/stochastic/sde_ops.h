#pragma once

#include <span>

#include "kx_common/random/chacha_rng.h"
#include "kx_research/stochastic/sde_program.h"

namespace kx_research {

// Runs one program: instruction i writes scratch[i] (scratch holds at least program.size()
// entries), and the last one's value is returned. Every instruction runs, branches and draws
// included, so a program consumes the same draws whatever its values. An empty program gives 0.
double eval_sde_ops(const SdeProgram& program, std::span<double> scratch,
                    std::span<const double> state, std::span<const double> params,
                    const SdeStepContext& context, kx_common::ChaCha8Rng& rng);

}  // namespace kx_research
