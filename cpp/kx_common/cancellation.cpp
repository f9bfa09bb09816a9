/*
 * Keeps one current pointer per thread; each scope saves the pointer it replaces and restores it
 * on destruction, so scopes nest.
 */
#include "kx_common/cancellation.h"

namespace kx_common {

namespace {

thread_local const Cancellation* current = nullptr;

}  // namespace

const Cancellation* current_cancellation() { return current; }

CancellationScope::CancellationScope(const Cancellation* cancellation) : previous_(current) {
  current = cancellation;
}

CancellationScope::~CancellationScope() { current = previous_; }

}  // namespace kx_common
