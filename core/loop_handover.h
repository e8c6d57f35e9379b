#pragma once

// Work handed from one thread to another through a library's own locks
// (GLib's main loop among them), which ThreadSanitizer cannot see when the
// library is not built with it: the sender tells it of the hand-over, and the
// receiver takes it before the work runs, so that the work's own races still
// show. Outside a ThreadSanitizer build both do nothing.
#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace ostrel {

inline void hand_over(void* work) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(work);
#else
  (void)work;
#endif
}

inline void take_over(void* work) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(work);
#else
  (void)work;
#endif
}

}  // namespace ostrel
