// Built into every program of the ThreadSanitizer tree, beside its defaults.
//
// The web engine's garbage collector stops a thread that runs scripts with a
// signal: the stopped thread's handler acknowledges, then waits in
// sigsuspend, with only that signal let through, for the same signal to
// resume it, and the resuming handler returns at once. ThreadSanitizer defers
// a signal that comes outside a blocking call and runs its handler later with
// every signal blocked, keeping the mask to restore in one slot per thread.
// When the resuming signal comes during that sigsuspend, the sanitizer defers
// it too and handles it as sigsuspend returns, in a second round that saves
// "every signal blocked" into the same slot. The thread then keeps every
// signal blocked for good, the next stop never reaches it, and the collector
// and the thread wait for each other: a window test hangs in the web engine.
//
// The handler needs of the resuming signal only that it came. So a
// sigsuspend that lets through exactly one signal which the thread already
// blocks (a handler's wait for that signal) takes it from the queue with
// sigtimedwait instead, outside the sanitizer; every other call goes to the
// sanitizer's own sigsuspend. scripts/tsan_signal_canary.cpp shows both.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

extern "C" int __interceptor_sigsuspend(const sigset_t* mask);

namespace {

// The kernel's signal set is 64 bits wide, glibc's sigset_t larger.
constexpr long kernel_set_size = 8;

// The one signal a full set has and `mask` lets through, or 0.
int only_signal_let_through(const sigset_t* mask) {
  sigset_t all;
  sigfillset(&all);
  int found = 0;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&all, signal) != 1 || sigismember(mask, signal) == 1) continue;
    if (found != 0) return 0;
    found = signal;
  }
  return found;
}

}  // namespace

extern "C" int sigsuspend(const sigset_t* mask) {
  int const signal = only_signal_let_through(mask);
  sigset_t blocked;
  if (signal == 0 || ::syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, &blocked, kernel_set_size) != 0 ||
      sigismember(&blocked, signal) != 1)
    return __interceptor_sigsuspend(mask);
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, signal);
  siginfo_t info;
  while (::syscall(SYS_rt_sigtimedwait, &wanted, &info, nullptr, kernel_set_size) < 0 && errno == EINTR) {
  }
  // As sigsuspend ends: interrupted by the signal.
  errno = EINTR;
  return -1;
}
