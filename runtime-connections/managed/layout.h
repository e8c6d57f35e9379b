// The names of everything under the managed root. A `Layout` only joins
// path components; it never touches the file system.
//
//   bin/node                          link to the managed Node.js program
//   downloads/                        archives while they download (*.part)
//   node/<dir>/                       the unpacked Node.js release
//   connections/<id>/                 one adapter connection with its stamp
//   npm-cache/                        npm's cache, only while npm runs
#pragma once

#include <filesystem>
#include <string_view>

#include "runtime-connections/managed/records.h"

namespace ostrel::runtimes::managed {

inline constexpr char kStampName[] = ".ostrel-installed.json";

class Layout {
 public:
  explicit Layout(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path bin_dir() const { return root_ / "bin"; }
  std::filesystem::path node_link() const { return root_ / "bin" / "node"; }
  std::filesystem::path downloads() const { return root_ / "downloads"; }
  std::filesystem::path node_parent() const { return root_ / "node"; }
  std::filesystem::path connections() const { return root_ / "connections"; }
  std::filesystem::path npm_cache() const { return root_ / "npm-cache"; }
  std::filesystem::path node_dir(const NodeArchive& archive) const { return root_ / "node" / archive.dir; }
  std::filesystem::path node_binary(const NodeArchive& archive) const { return node_dir(archive) / "bin" / "node"; }
  std::filesystem::path npm_cli(const NodeArchive& archive) const {
    return node_dir(archive) / "lib" / "node_modules" / "npm" / "bin" / "npm-cli.js";
  }
  std::filesystem::path connection_dir(std::string_view id) const { return root_ / "connections" / id; }
  std::filesystem::path stamp(std::string_view id) const { return connection_dir(id) / kStampName; }
  std::filesystem::path adapter(const ManagedConnection& c) const {
    return connection_dir(c.id) / "node_modules" / ".bin" / c.bin_name;
  }

 private:
  std::filesystem::path root_;
};

}  // namespace ostrel::runtimes::managed
