#include "runtime-connections/managed_root.h"

#include <mutex>
#include <system_error>

#include <sys/stat.h>

#include "core/crypto.h"
#include "core/json.h"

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

constexpr NodeArchive kNodeArchives[] = {
    {"x86_64", "node-v24.22.1-linux-x64.tar.xz", "6c172a9ab6718f7b801fb5a7bd486af2ee5e32758086a04b84fcce2aa77095e6",
     "node-v24.22.1-linux-x64"},
};

// The npm texts of each connection are the ones its installation writes.
constexpr ManagedConnection kConnections[] = {
    {"claude", "Claude Code", "claude-agent-acp", "@agentclientprotocol/claude-agent-acp", "0.94.0", "", ""},
    {"codex", "Codex", "codex-acp", "@agentclientprotocol/codex-acp", "2.3.0", "", ""},
};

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

std::optional<NodeArchive> node_archive(std::string_view arch) {
  for (const auto& a : kNodeArchives) {
    if (a.arch == arch) return a;
  }
  return std::nullopt;
}

std::optional<ManagedConnection> connection(std::string_view runtime_id) {
  for (const auto& c : kConnections) {
    if (c.id == runtime_id) return c;
  }
  return std::nullopt;
}

std::string stamp_text(const ManagedConnection& c) {
  json::Json stamp = {
      {"lockfileSha256", crypto::sha256_hex(c.lockfile)},
      {"node", kNodeVersion},
      {"package", std::string(c.package)},
      {"version", std::string(c.version)},
  };
  return json::dump(stamp);
}

bool executable(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  return S_ISREG(info.st_mode) && (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::optional<fs::path> managed_node(const fs::path& root, std::string_view arch) {
  auto archive = node_archive(arch);
  if (!archive) return std::nullopt;
  Layout layout(root);
  fs::path expected = layout.node_binary(*archive);
  fs::path link = layout.node_link();
  std::error_code ec;
  if (fs::symlink_status(link, ec).type() != fs::file_type::symlink || ec) return std::nullopt;
  fs::path linked = fs::canonical(link, ec);
  if (ec) return std::nullopt;
  fs::path program = fs::canonical(expected, ec);
  if (ec || linked != program) return std::nullopt;
  if (!executable(expected)) return std::nullopt;
  return expected;
}

std::optional<fs::path> managed_bin_dir() {
  auto r = root();
  if (!r || !managed_node(*r, kProcessor)) return std::nullopt;
  return Layout(*r).bin_dir();
}

}  // namespace ostrel::runtimes::managed
