#include "runtime-connections/managed_root.h"

#include <mutex>

namespace ostrel::runtimes::managed {

namespace {

struct Cell {
  std::mutex lock;
  std::optional<std::filesystem::path> root;
};

Cell& cell() {
  static Cell c;
  return c;
}

}  // namespace

void set_root(const std::filesystem::path& root) {
  auto& c = cell();
  std::lock_guard guard(c.lock);
  if (!c.root) c.root = root;
}

std::optional<std::filesystem::path> root() {
  auto& c = cell();
  std::lock_guard guard(c.lock);
  return c.root;
}

}  // namespace ostrel::runtimes::managed
