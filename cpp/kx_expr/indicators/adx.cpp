#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "kx_expr/indicators/shared_series.h"
#include "kx_expr/indicators/trend.h"
#include "kx_expr/indicators/widest_vectors.h"
#include "kx_expr/indicators/window_sums.h"

namespace kx_expr::indicators {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rows taken at once: few enough that a chunk's lists stay in the first-level cache between its
// stages, so each stage is one pass over cached rows instead of one over memory.
constexpr size_t kChunkRows = 256;

// The row steps below are written once for one row (V = double) and for a vector of rows, with
// the same operations in the same order, so every width gives the same bits. Vectors are never
// passed to or returned from a function: with and without wide vector units they would be
// passed differently.
#define KX_ROW_STEP [[gnu::always_inline]] inline
#define KX_LAMBDA_INLINE __attribute__((always_inline))

// |x|, as std::fabs: the sign bit cleared.
template <typename V>
KX_ROW_STEP void clear_sign(V& x) {
  using Bits = std::conditional_t<std::is_same_v<V, double>, int64_t,
                                  typename VectorOf<sizeof(V) / sizeof(double)>::masks>;
  Bits bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits &= 0x7FFF'FFFF'FFFF'FFFF;
  std::memcpy(&x, &bits, sizeof x);
}

// The lists of one chunk. Entry j of a list is row (chunk start - n + j): the chunk's own rows
// follow the n rows before them, which its first windows reach back to. The first five lists
// carry those n rows over from the chunk before; the sums are the chunk's own.
struct ChunkLists {
  std::span<double> range;  // true range, NaN as 0
  std::span<double> plus;
  std::span<double> minus;
  std::span<double> index;   // directional movement index, NaN where it has none
  std::span<double> usable;  // the index, NaN as 0
  std::span<double> range_sums;
  std::span<double> plus_sums;
  std::span<double> minus_sums;
};

// Plus and minus movement of the row(s) after `high` and `low`, and their true range (from
// `tr`) with NaN taken as 0 (x != x holds exactly for NaN).
template <typename V>
KX_ROW_STEP void movement_step(const double* high, const double* low, const double* tr,
                               double* plus, double* minus, double* range) {
  V high_before, high_now, low_before, low_now, range_now;
  std::memcpy(&high_before, high, sizeof(V));
  std::memcpy(&high_now, high + 1, sizeof(V));
  std::memcpy(&low_before, low, sizeof(V));
  std::memcpy(&low_now, low + 1, sizeof(V));
  std::memcpy(&range_now, tr, sizeof(V));
  const V zero{};
  const V up = high_now - high_before;
  const V down = low_before - low_now;
  const V plus_now = (up > zero) & (up > down) ? up : zero;
  const V minus_now = (down > up) & (down > zero) ? down : zero;
  const V usable_range = range_now != range_now ? zero : range_now;
  std::memcpy(plus, &plus_now, sizeof(V));
  std::memcpy(minus, &minus_now, sizeof(V));
  std::memcpy(range, &usable_range, sizeof(V));
}

// The directional movement index of the window(s) from their sums of true range and of plus
// and minus movement; NaN where the row's own true range is NaN. Every quotient is taken, used
// or not, so that rows need no branch.
template <typename V>
KX_ROW_STEP void index_step(const double* tr, const double* range_sums, const double* plus_sums,
                            const double* minus_sums, double* index, double* usable) {
  V range_now, true_range, plus, minus;
  std::memcpy(&range_now, tr, sizeof(V));
  std::memcpy(&true_range, range_sums, sizeof(V));
  std::memcpy(&plus, plus_sums, sizeof(V));
  std::memcpy(&minus, minus_sums, sizeof(V));
  const V zero{};
  const auto moved = true_range != zero;
  const V plus_quotient = (plus * 100.0) / true_range;
  const V minus_quotient = (minus * 100.0) / true_range;
  const V plus_index = moved ? plus_quotient : zero;
  const V minus_index = moved ? minus_quotient : zero;
  const V sum = plus_index + minus_index;
  V spread = plus_index - minus_index;
  clear_sign(spread);
  const V quotient = (spread * 100.0) / sum;
  const V value = sum == zero ? zero : quotient;
  const V defined = range_now != range_now ? zero + kNaN : value;
  const V usable_now = defined != defined ? zero : defined;
  std::memcpy(index, &defined, sizeof(V));
  std::memcpy(usable, &usable_now, sizeof(V));
}

// Calls step(k, std::type_identity<V>) for k = 0, kWidth, ... with V a vector of kWidth doubles
// while whole vectors fit in `count` rows, then with V = double for each remaining row.
template <size_t kWidth, typename Step>
KX_ROW_STEP void for_rows(size_t count, Step&& step) {
  using Lanes = typename VectorOf<kWidth>::type;
  size_t k = 0;
  for (; k + kWidth <= count; k += kWidth) step(k, std::type_identity<Lanes>{});
  for (; k < count; ++k) step(k, std::type_identity<double>{});
}

// Movement and true range of rows [from, end) into entries [from - base, end - base); `tr`
// holds the true range of rows from - 1 .. end - 1.
struct MovementRows {
  template <size_t kWidth>
  KX_ROW_STEP static void run(const double* high, const double* low, const double* tr,
                              size_t from, size_t end, size_t base, const ChunkLists* lists) {
    double* const range = lists->range.data() + (from - base);
    double* const plus = lists->plus.data() + (from - base);
    double* const minus = lists->minus.data() + (from - base);
    // Entry k of these is row from - 1 + k.
    const double* const h = high + (from - 1);
    const double* const l = low + (from - 1);
    // At most four lanes: the compiler takes ordered comparisons of eight lanes one by one.
    constexpr size_t kMovementWidth = std::min<size_t>(kWidth, 4);
    for_rows<kMovementWidth>(end - from, [&](size_t k, auto row_type) KX_LAMBDA_INLINE {
      using V = typename decltype(row_type)::type;
      movement_step<V>(h + k, l + k, tr + k + 1, plus + k, minus + k, range + k);
    });
  }
};

// Directional indexes of rows [begin, end) from the window sums; `tr` as for MovementRows.
struct IndexRows {
  template <size_t kWidth>
  KX_ROW_STEP static void run(const double* tr, size_t from, size_t begin, size_t end,
                              size_t base, const ChunkLists* lists) {
    const size_t first = begin - base;
    const double* const range_sums = lists->range_sums.data() + first;
    const double* const plus_sums = lists->plus_sums.data() + first;
    const double* const minus_sums = lists->minus_sums.data() + first;
    const double* const range = tr + (begin - (from - 1));
    double* const index = lists->index.data() + first;
    double* const usable = lists->usable.data() + first;
    for_rows<kWidth>(end - begin, [&](size_t k, auto row_type) KX_LAMBDA_INLINE {
      using V = typename decltype(row_type)::type;
      index_step<V>(range + k, range_sums + k, plus_sums + k, minus_sums + k, index + k,
                    usable + k);
    });
  }
};

// Sets *any to whether any of the `count` values from `values` is NaN.
struct HoldsNaN {
  template <size_t kWidth>
  KX_ROW_STEP static void run(const double* values, size_t count, bool* any) {
    typename VectorOf<kWidth>::masks seen{};
    bool seen_alone = false;
    for_rows<kWidth>(count, [&](size_t k, auto row_type) KX_LAMBDA_INLINE {
      using V = typename decltype(row_type)::type;
      V lanes;
      std::memcpy(&lanes, values + k, sizeof lanes);
      if constexpr (std::is_same_v<V, double>) {
        seen_alone |= lanes != lanes;
      } else {
        seen |= lanes != lanes;
      }
    });
    for (size_t lane = 0; lane < kWidth; ++lane) seen_alone |= seen[lane] != 0;
    *any = seen_alone;
  }
};

// Rows [first, end) of the result: the mean of the defined indexes of each row's window, from
// their sums and their counts.
struct MeanRows {
  template <size_t kWidth>
  KX_ROW_STEP static void run(size_t first, size_t end, size_t base, const double* index,
                              const double* sums, const double* counts, double* out) {
    const size_t j = first - base;
    for_rows<kWidth>(end - first, [&](size_t k, auto row_type) KX_LAMBDA_INLINE {
      using V = typename decltype(row_type)::type;
      V defined, sum, count;
      std::memcpy(&defined, index + j + k, sizeof(V));
      std::memcpy(&sum, sums + j + k, sizeof(V));
      std::memcpy(&count, counts + j + k, sizeof(V));
      const V mean = sum / count;
      const V row = defined != defined ? V{} + kNaN : mean;
      std::memcpy(out + first + k, &row, sizeof(V));
    });
  }
};

// Asks for the cache lines of `count` values from `values`, to be read soon.
void prefetch(const double* values, size_t count) {
  constexpr size_t kLineValues = 64 / sizeof(double);
  for (size_t k = 0; k < count; k += kLineValues) __builtin_prefetch(values + k);
}

}  // namespace

ArrayResult adx_shared(InputArrays inputs, size_t input_count, uint64_t period,
                       SharedSeries* shared) {
  KX_ASSIGN_OR_RETURN(auto in, open_kernel_inputs("adx", 3, inputs, input_count));
  const F64Input& high = in[0];
  const F64Input& low = in[1];
  const F64Input& close = in[2];
  const size_t m = high.size();
  const auto all_nan = [m] { return wrap_f64_output(FloatList(m, kNaN)); };
  // m <= 2 * period, written so that it cannot wrap for huge periods.
  if (period == 0 || m <= period || m - period <= period) return all_nan();
  const size_t n = period;

  // With a store the true range is kept for the other kernels of the evaluation; without one
  // each chunk computes its own rows.
  const SharedColumn tr_column =
      shared != nullptr ? shared_true_range(shared, inputs, high, low, close) : SharedColumn{};

  // Chunks of whole blocks of window sums (32 rows); at least n rows, so that the n rows carried
  // over never overlap the rows they are copied from.
  const size_t chunk = (std::max(kChunkRows, n) + 31) / 32 * 32;
  const size_t entries = n + chunk;
  // Set once so that no entry a window or count reads is ever unset.
  FloatList space(9 * entries, 0.0);
  const auto list = [&](size_t k) {
    return std::span<double>(space.data() + k * entries, entries);
  };
  const ChunkLists lists{list(0), list(1), list(2), list(3), list(4), list(5), list(6), list(7)};
  // The true range of the chunk's rows and the row before them, when computed here.
  const std::span<double> chunk_tr = list(8);
  // The count of defined indexes in each window; the plus sums are done with by then.
  const std::span<double> counts = lists.plus_sums;
  // The sums of the index windows; so are the true range sums.
  const std::span<double> mean_sums = lists.range_sums;

  FloatList out(m);
  std::fill(out.data(), out.data() + (2 * n - 1), kNaN);
  // Undefined indexes among rows max(n, k - n + 1) .. k for the current row k.
  size_t missing = 0;
  for (size_t begin = n; begin < m; begin += chunk) {
    const size_t end = std::min(m - begin, chunk) + begin;
    const size_t base = begin - n;
    // The first chunk computes its movement from row 1, later ones only for their own rows.
    const size_t from = begin == n ? 1 : begin;
    if (begin != n) {
      for (const std::span<double> carried :
           {lists.range, lists.plus, lists.minus, lists.index, lists.usable}) {
        std::copy(carried.data() + chunk, carried.data() + chunk + n, carried.data());
      }
    }
    const double* tr = nullptr;
    if (tr_column.array != nullptr) {
      tr = tr_column.values.data() + (from - 1);
    } else {
      const size_t rows = end - from + 1;
      true_range_into(high.values().subspan(from - 1, rows), low.values().subspan(from - 1, rows),
                      close.values().subspan(from - 1, rows), chunk_tr.first(rows));
      tr = chunk_tr.data();
    }
    if (begin == n) {
      for (size_t i = 1; i <= n; ++i) {
        if (std::isnan(tr[i])) return all_nan();
      }
    }

    // The next chunk's inputs are fetched from memory while this one computes.
    const size_t ahead = std::min(m - end, chunk);
    prefetch(high.data() + end, ahead);
    prefetch(low.data() + end, ahead);
    prefetch(tr_column.array != nullptr ? tr_column.values.data() + end : close.data() + end,
             ahead);

    run_with_widest_vectors<MovementRows>(high.data(), low.data(), tr, from, end, base, &lists);
    // Window sums ending at every row of the chunk, each summed afresh.
    const size_t used = n + (end - begin);
    fresh_window_sums(lists.range.first(used), n, n, lists.range_sums);
    fresh_window_sums(lists.plus.first(used), n, n, lists.plus_sums);
    fresh_window_sums(lists.minus.first(used), n, n, lists.minus_sums);
    run_with_widest_vectors<IndexRows>(tr, from, begin, end, base, &lists);
    // Any undefined index among the first n (rows n .. 2n - 1) blanks the whole column.
    for (size_t i = begin; i < std::min(end, 2 * n); ++i) {
      if (std::isnan(lists.index[i - base])) return all_nan();
    }

    // Without undefined indexes in the chunk's windows every count is n; otherwise they are
    // counted row by row.
    bool gaps = missing != 0;
    if (!gaps) run_with_widest_vectors<HoldsNaN>(lists.index.data() + n, end - begin, &gaps);
    if (!gaps) {
      std::fill(counts.data() + n, counts.data() + n + (end - begin), static_cast<double>(n));
    } else {
      for (size_t i = begin; i < end; ++i) {
        missing += std::isnan(lists.index[i - base]) ? 1 : 0;
        if (i >= 2 * n) missing -= std::isnan(lists.index[i - base - n]) ? 1 : 0;
        counts[i - base] = static_cast<double>(n - missing);
      }
    }
    // Row k is the mean of the defined indexes among rows k - n + 1 .. k; row 2n - 1, whose
    // window is rows n .. 2n - 1, is the same mean with every index defined.
    const size_t first = std::max(begin, 2 * n - 1);
    if (first >= end) continue;
    fresh_window_sums(lists.usable.first(used), n, first - base, mean_sums);
    run_with_widest_vectors<MeanRows>(first, end, base, lists.index.data(), mean_sums.data(),
                                      counts.data(), out.data());
  }
  return wrap_f64_output(std::move(out));
}

ArrayResult adx(InputArrays inputs, size_t input_count, uint64_t period) {
  return adx_shared(inputs, input_count, period, nullptr);
}

}  // namespace kx_expr::indicators
