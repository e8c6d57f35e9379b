#include "testing/acp_peer.h"

#include <fstream>
#include <sstream>

#include "runtime-connections/search_paths.h"

namespace ostrel::testing {

namespace fs = std::filesystem;

namespace {

const fs::path kPeerDir = OSTREL_ACP_PEER_DIR;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<fs::path> node() {
  const char* path = std::getenv("PATH");
  runtimes::Folders folders;
  std::stringstream entries(path ? path : "/usr/bin:/bin");
  for (std::string entry; std::getline(entries, entry, ':');) folders.emplace_back(entry);
  folders.emplace_back("/usr/bin");
  return runtimes::resolve("node", folders);
}

void launcher(const fs::path& at, const fs::path& node, const fs::path& dir, std::string_view script) {
  std::ofstream(at) << "#!/bin/sh\nACP_PEER_DIR='" << dir.native() << "' exec '" << node.native() << "' '"
                    << (kPeerDir / script).native() << "' \"$@\"\n";
  fs::permissions(at, fs::perms::owner_all);
}

}  // namespace

AcpPeer::AcpPeer(std::string_view name) : folder_(name) {
  fs::create_directories(bin());
  auto found = node().value_or("/usr/bin/node");
  for (auto program : {"claude-agent-acp", "codex-acp", "cursor-agent", "acp-peer"}) {
    launcher(bin() / program, found, dir(), "peer.js");
  }
  launcher(raw_program(), found, dir(), "raw.js");
}

fs::path AcpPeer::program(std::string_view runtime) const {
  if (runtime == "claude") return bin() / "claude-agent-acp";
  if (runtime == "codex") return bin() / "codex-acp";
  if (runtime == "cursor") return bin() / "cursor-agent";
  return bin() / "acp-peer";
}

void AcpPeer::scenario(const json::Json& scenario) const {
  std::ofstream(dir() / "scenario.json", std::ios::trunc) << scenario.dump();
}

void AcpPeer::raw(std::string_view bytes, bool hang) const {
  std::ofstream(dir() / "raw.txt", std::ios::binary | std::ios::trunc) << bytes;
  if (hang) std::ofstream(dir() / "raw-hang") << "";
}

std::vector<json::Json> AcpPeer::received() const {
  std::vector<json::Json> messages;
  std::stringstream lines(read_text(dir() / "received.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    auto message = json::Json::parse(line, nullptr, false);
    if (!message.is_discarded()) messages.push_back(std::move(message));
  }
  return messages;
}

std::vector<json::Json> AcpPeer::received(std::string_view method) const {
  std::vector<json::Json> matching;
  for (auto& message : received()) {
    if (message.is_object() && message.value("method", "") == method) matching.push_back(std::move(message));
  }
  return matching;
}

json::Json AcpPeer::started() const {
  auto value = json::Json::parse(read_text(dir() / "started.json"), nullptr, false);
  return value.is_discarded() ? json::Json() : value;
}

std::optional<pid_t> AcpPeer::grandchild() const {
  std::string text = read_text(dir() / "grandchild.pid");
  if (text.empty()) return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

bool AcpPeer::available() { return node().has_value() && fs::exists(kPeerDir / "node_modules/@agentclientprotocol/sdk"); }

}  // namespace ostrel::testing
