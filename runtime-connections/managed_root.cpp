#include "runtime-connections/managed_root.h"

#include <mutex>
#include <system_error>

namespace ostrel::runtimes::managed {

namespace fs = std::filesystem;

namespace {

struct Cell {
  std::mutex lock;
  std::optional<fs::path> root;
};

Cell& cell() {
  static Cell c;
  return c;
}

}  // namespace

void set_root(const fs::path& root) {
  auto& c = cell();
  std::lock_guard guard(c.lock);
  if (!c.root) c.root = root;
}

std::optional<fs::path> root() {
  auto& c = cell();
  std::lock_guard guard(c.lock);
  return c.root;
}

}  // namespace ostrel::runtimes::managed
