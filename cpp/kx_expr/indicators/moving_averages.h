#pragma once

#include <cstdint>

#include "kx_expr/indicators/kernel_frame.h"

namespace kx_expr::indicators {

// Single-input smoothing and momentum kernels over the exponential and weighted means. Kernels
// given a store of shared series take the exponential means and MACD lines they need from it
// and leave there the ones they compute.
ArrayResult eval_dema(InputArrays inputs, size_t input_count, uint64_t period);
ArrayResult eval_dema_shared(InputArrays inputs, size_t input_count, uint64_t period,
                             SharedSeries* shared);
ArrayResult eval_tema(InputArrays inputs, size_t input_count, uint64_t period);
ArrayResult eval_tema_shared(InputArrays inputs, size_t input_count, uint64_t period,
                             SharedSeries* shared);
ArrayResult eval_wma(InputArrays inputs, size_t input_count, uint64_t window);
// Fails with "hma window must be >= 2" for a window of 0 or 1.
ArrayResult eval_hma(InputArrays inputs, size_t input_count, uint64_t window);
// Kaufman's adaptive mean with fast period 2 and slow period 30, seeded by the input at row
// period - 1; fails with "kama period must be > 0".
ArrayResult eval_kama(InputArrays inputs, size_t input_count, uint64_t period);
// Rate of change in percent against the value `period` rows back.
ArrayResult eval_roc(InputArrays inputs, size_t input_count, uint64_t period);

// MACD line (fast minus slow exponential mean), its signal line and their difference.
// The three are one pass over the input, and a store keeps all that pass gives.
ArrayResult eval_macd(InputArrays inputs, size_t input_count, uint64_t fast, uint64_t slow);
ArrayResult eval_macd_shared(InputArrays inputs, size_t input_count, uint64_t fast, uint64_t slow,
                             SharedSeries* shared);
ArrayResult eval_macd_signal(InputArrays inputs, size_t input_count, uint64_t fast, uint64_t slow,
                             uint64_t signal);
ArrayResult eval_macd_signal_shared(InputArrays inputs, size_t input_count, uint64_t fast,
                                    uint64_t slow, uint64_t signal, SharedSeries* shared);
ArrayResult eval_macd_hist(InputArrays inputs, size_t input_count, uint64_t fast, uint64_t slow,
                           uint64_t signal);
ArrayResult eval_macd_hist_shared(InputArrays inputs, size_t input_count, uint64_t fast,
                                  uint64_t slow, uint64_t signal, SharedSeries* shared);

}  // namespace kx_expr::indicators
