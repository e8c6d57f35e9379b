// Timing Debian's sqlite3 shell on a script beside our own reads: the shell's
// run of a script with its output thrown away, and the medians of both.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "figures.h"
#include "core/process.h"

namespace ostrel::bench {

// The shell's time for a script, in milliseconds, with its output thrown away.
inline double shell_ms(const std::filesystem::path& db, const std::filesystem::path& script) {
  auto start = std::chrono::steady_clock::now();
  auto child = process::Child::spawn({.argv = {"/usr/bin/sqlite3", "-readonly", "-bail", db.string(),
                                               ".read " + script.string()},
                                      .environment = {},
                                      .discard_stderr = true});
  if (!child) {
    std::fprintf(stderr, "sqlite3 did not start: %s\n", child.error().c_str());
    std::exit(1);
  }
  child->close_stdin();
  auto status = child->wait(std::chrono::steady_clock::now() + std::chrono::minutes(5));
  if (!status || *status != 0) {
    std::fprintf(stderr, "sqlite3 failed on %s\n", script.c_str());
    std::exit(1);
  }
  return ms_since(start);
}

inline void write_script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << ".output /dev/null\n" << body;
}

// The median of `runs` calls of `read`, which answers whether it succeeded.
template <typename F>
double our_ms(int runs, F read) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!read()) {
      std::fprintf(stderr, "a read failed\n");
      std::exit(1);
    }
    times.push_back(ms_since(start));
  }
  return median(times);
}

// The median shell time of a script, less the shell's own start.
inline double shell_median(int runs, const std::filesystem::path& db, const std::filesystem::path& script,
                           double baseline) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(shell_ms(db, script) - baseline);
  return median(times);
}

}  // namespace ostrel::bench
