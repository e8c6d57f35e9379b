// The figures every benchmark prints: milliseconds since a start and the
// median of a set of timings.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace ostrel::bench {

inline double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace ostrel::bench
