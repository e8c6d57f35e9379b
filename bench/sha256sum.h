// The bare floor of the benchmarks that hash whole files: the wall time of
// one `sha256sum FILE` run, its output thrown away.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace ostrel::bench {

inline double run_sha256sum(const std::string& file) {
  std::fflush(stdout);  // the child must not write our buffered output again
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    ::execl("/usr/bin/sha256sum", "sha256sum", file.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace ostrel::bench
