// A thread stopped and resumed with one signal, as the web engine's garbage
// collector stops the threads that run scripts, for scripts/tsan. The
// stopped thread's handler acknowledges, waits in sigsuspend for the same
// signal to resume it and acknowledges again; the handler of the resuming
// signal returns at once. The stopped thread computes between the rounds,
// outside any blocking call, so ThreadSanitizer defers every stop and runs
// the handler as the thread next leaves an intercepted call.
//
//   tsan_signal_canary
//
// Built alone, the sanitizer leaves the thread with every signal blocked
// after the first round, and the second stop is never acknowledged: the
// canary says so and ends with status 1. Built with
// cmake/tsan_signal_wait.cpp, as the tree's programs are, all rounds pass
// and it ends with status 0.
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <sys/time.h>

namespace {

constexpr int rounds = 200;
constexpr int stop_signal = SIGUSR1;

sem_t acknowledged;
std::atomic<bool> stopped{false};
std::atomic<bool> finished{false};
sigset_t all_but_stop;

void on_stop(int, siginfo_t*, void*) {
  // The resuming signal, while the first handler waits below.
  if (stopped.load()) return;
  int const saved = errno;
  sem_post(&acknowledged);
  sigsuspend(&all_but_stop);
  sem_post(&acknowledged);
  errno = saved;
}

void* compute(void*) {
  unsigned long sum = 0;
  while (!finished.load(std::memory_order_relaxed)) {
    for (int i = 0; i < 100000; ++i) sum += static_cast<unsigned long>(i) * 7;
    // Intercepted only so that the sanitizer runs the handlers it deferred.
    timeval now;
    gettimeofday(&now, nullptr);
  }
  return reinterpret_cast<void*>(sum);
}

bool wait_acknowledged() {
  timespec limit;
  clock_gettime(CLOCK_REALTIME, &limit);
  limit.tv_sec += 10;
  while (sem_timedwait(&acknowledged, &limit) != 0)
    if (errno != EINTR) return false;
  return true;
}

}  // namespace

int main() {
  sem_init(&acknowledged, 0, 0);
  sigfillset(&all_but_stop);
  sigdelset(&all_but_stop, stop_signal);
  struct sigaction action {};
  action.sa_sigaction = on_stop;
  action.sa_mask = all_but_stop;
  action.sa_flags = SA_RESTART | SA_SIGINFO;
  sigaction(stop_signal, &action, nullptr);

  pthread_t thread;
  pthread_create(&thread, nullptr, compute, nullptr);
  int status = 0;
  for (int round = 1; round <= rounds; ++round) {
    pthread_kill(thread, stop_signal);
    if (!wait_acknowledged()) {
      std::printf("round %d: the thread never acknowledged its stop within 10 s\n", round);
      status = 1;
      break;
    }
    stopped.store(true);
    pthread_kill(thread, stop_signal);
    bool const resumed = wait_acknowledged();
    stopped.store(false);
    if (!resumed) {
      std::printf("round %d: the thread never acknowledged its resumption within 10 s\n", round);
      status = 1;
      break;
    }
  }
  finished.store(true);
  // A thread that never acknowledged cannot be joined: end without it.
  if (status != 0) {
    std::fflush(stdout);
    std::_Exit(status);
  }
  pthread_join(thread, nullptr);
  std::printf("%d rounds of stop and resume\n", rounds);
  return 0;
}
