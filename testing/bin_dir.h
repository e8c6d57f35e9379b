// The folder of the built programs the tests start (ctest sets
// OSTREL_BIN_DIR). Unset, the test fails with the reason instead of
// crashing on a missing path.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace ostrel::testing {

inline std::filesystem::path bin_dir() {
  const char* dir = std::getenv("OSTREL_BIN_DIR");
  if (dir == nullptr || *dir == '\0') {
    throw std::runtime_error("OSTREL_BIN_DIR is not set: run this test through ctest, which sets it");
  }
  return dir;
}

}  // namespace ostrel::testing
