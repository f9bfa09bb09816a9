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
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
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

// Reads of memory that the library hands between its threads (its own task objects).
inline void ignore_reads_begin() {
#ifdef KX_THREAD_SANITIZER
  AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
#endif
}

inline void ignore_reads_end() {
#ifdef KX_THREAD_SANITIZER
  AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
#endif
}

}  // namespace kx_common::tsan
