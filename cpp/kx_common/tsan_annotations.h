#pragma once

// Orderings that ThreadSanitizer cannot see because the prebuilt TBB library that provides them
// is not instrumented. Every function is empty outside ThreadSanitizer builds.

#if defined(__SANITIZE_THREAD__)
#define KX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KX_THREAD_SANITIZER 1
#endif
#endif

#ifdef KX_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace kx_common::tsan {

// Everything this thread did so far happens before whatever follows an `acquire` of `marker`.
inline void release([[maybe_unused]] void* marker) {
#ifdef KX_THREAD_SANITIZER
  __tsan_release(marker);
#endif
}

inline void acquire([[maybe_unused]] void* marker) {
#ifdef KX_THREAD_SANITIZER
  __tsan_acquire(marker);
#endif
}

}  // namespace kx_common::tsan
