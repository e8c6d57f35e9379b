// The managed runtime folder ("assistant-runtime" in the application data
// folder), recorded once for the whole process at start-up (only the first
// recording counts), and the names of what the program's own install puts
// under it: the pinned Node.js release behind the link bin/node, and one
// folder per adapter connection with its stamp. Nothing here writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::runtimes::managed {

void set_root(const std::filesystem::path& root);
std::optional<std::filesystem::path> root();

// The processor this build runs on, as the managed records name it.
inline constexpr char kProcessor[] = "x86_64";
inline constexpr char kNodeVersion[] = "24.22.1";

// One pinned Node.js archive of the release.
struct NodeArchive {
  std::string_view arch;
  std::string_view file;
  std::string_view sha256;
  std::string_view dir;  // the single top folder inside the archive
};
std::optional<NodeArchive> node_archive(std::string_view arch);

// One pinned adapter connection.
struct ManagedConnection {
  std::string_view id;
  std::string_view label;
  std::string_view bin_name;
  std::string_view package;
  std::string_view version;
  std::string_view package_json;
  std::string_view lockfile;
};
std::optional<ManagedConnection> connection(std::string_view runtime_id);

// The paths under the root; joining only, no file is looked at.
class Layout {
 public:
  explicit Layout(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path bin_dir() const { return root_ / "bin"; }
  std::filesystem::path node_link() const { return root_ / "bin" / "node"; }
  std::filesystem::path node_dir(const NodeArchive& a) const { return root_ / "node" / std::string(a.dir); }
  std::filesystem::path node_binary(const NodeArchive& a) const { return node_dir(a) / "bin" / "node"; }
  std::filesystem::path connection_dir(std::string_view id) const { return root_ / "connections" / std::string(id); }
  std::filesystem::path stamp(std::string_view id) const { return connection_dir(id) / ".ostrel-installed.json"; }
  std::filesystem::path adapter(const ManagedConnection& c) const {
    return connection_dir(c.id) / "node_modules" / ".bin" / std::string(c.bin_name);
  }

 private:
  std::filesystem::path root_;
};

// The whole text of a finished connection's stamp: compact JSON of the
// lockfile's SHA-256, the Node.js version, the package and its version.
std::string stamp_text(const ManagedConnection& connection);

// A regular file (links followed) with at least one execute bit.
bool executable(const std::filesystem::path& path);

// The pinned Node.js program, when bin/node is a link to it and it runs.
std::optional<std::filesystem::path> managed_node(const std::filesystem::path& root, std::string_view arch);

// The root's bin folder, when the root is set and its Node.js is in place.
std::optional<std::filesystem::path> managed_bin_dir();

}  // namespace ostrel::runtimes::managed
