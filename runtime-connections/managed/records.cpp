#include "runtime-connections/managed/records.h"

#include "runtime-connections/managed/connection_texts.inc"

namespace ostrel::runtimes::managed {

namespace {

std::string dist_base(std::string_view server) {
  std::string base(server);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/dist/v" + kNodeVersion;
}

}  // namespace

std::optional<NodeArchive> node_archive(std::string_view arch) {
  // The Linux builds of the release; the digests are those the project
  // publishes in the release's SHASUMS256.txt.
  if (arch == "x86_64") {
    return NodeArchive{"x86_64", "node-v24.22.1-linux-x64.tar.xz",
                       "6c172a9ab6718f7b801fb5a7bd486af2ee5e32758086a04b84fcce2aa77095e6", "node-v24.22.1-linux-x64"};
  }
  return std::nullopt;
}

std::optional<ManagedConnection> connection(std::string_view id) {
  if (id == "claude") {
    return ManagedConnection{"claude", "Claude Code", "claude-agent-acp", "@agentclientprotocol/claude-agent-acp",
                             "0.94.0", std::string(kClaudePackageJson, sizeof kClaudePackageJson),
                             std::string(kClaudeLockfile, sizeof kClaudeLockfile)};
  }
  if (id == "codex") {
    return ManagedConnection{"codex", "Codex", "codex-acp", "@agentclientprotocol/codex-acp", "2.3.0",
                             std::string(kCodexPackageJson, sizeof kCodexPackageJson),
                             std::string(kCodexLockfile, sizeof kCodexLockfile)};
  }
  return std::nullopt;
}

std::string node_archive_url(const NodeArchive& archive, std::string_view server) {
  return dist_base(server) + "/" + archive.file;
}

std::string node_shasums_url(std::string_view server) { return dist_base(server) + "/SHASUMS256.txt"; }

}  // namespace ostrel::runtimes::managed
