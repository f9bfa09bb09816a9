#pragma once

// A function whose row loops are worth a wider vector unit where the processor has one: built
// twice, for AVX2 and for the baseline, and chosen when the program loads. Only for loops whose
// every lane computes its own row (or keeps its own running sum in the plain order), so each
// result is the scalar loop's; the AVX2 target has no fused multiply-add. ThreadSanitizer starts
// after ifunc resolvers run, so sanitized builds keep the single version.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define KX_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KX_VECTOR_CLONES
#endif
