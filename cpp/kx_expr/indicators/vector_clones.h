#pragma once

// Marks a function whose loops are worth a wider vector unit where the processor has one: the
// function is compiled once per listed target and the loader picks the version the processor
// runs. Every version computes the same operations lane by lane (kx_expr builds without fused
// multiply-add), so the results do not depend on the version taken.
// ThreadSanitizer starts after ifunc resolvers run, so sanitized builds keep the single version.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define KX_WIDE_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define KX_WIDE_VECTOR_CLONES
#endif
