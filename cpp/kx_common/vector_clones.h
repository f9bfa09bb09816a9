#pragma once

// A function whose row loops are worth a wider vector unit where the processor has one: built
// once per listed target and chosen when the program loads. Only for loops whose every lane
// computes its own row (or keeps its own running sum in the plain order), so each version gives
// the scalar loop's results; the whole project builds with -ffp-contract=off, so no version
// fuses a multiply and an add. ThreadSanitizer starts after ifunc resolvers run, so sanitized
// builds keep the single version.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define KX_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define KX_VECTOR_CLONES
#endif
