// The pinned pieces of the managed assistant runtime: the Node.js release
// with its built-in archive digests and download addresses, and the two
// adapter connections with the package.json and lock file texts that npm
// installs them from. Everything here is a built-in value; nothing touches
// the file system or the network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::runtimes::managed {

inline constexpr char kNodeVersion[] = "24.22.1";
// The processor this program was built for, as the release records name it.
inline constexpr char kBuildArch[] = "x86_64";
// The Node.js project's public distribution server; the download paths
// below it are fixed.
inline constexpr char kNodeDistributionServer[] = "https://nodejs.org";
// The public npm registry; npm's argument needs the trailing slash.
inline constexpr char kNpmRegistry[] = "https://registry.npmjs.org/";

struct NodeArchive {
  std::string arch;    // processor name
  std::string file;    // the archive's file name
  std::string sha256;  // its published digest, 64 lower-case hexadecimal characters
  std::string dir;     // the single top folder inside the archive
};

struct ManagedConnection {
  std::string id;         // runtime id
  std::string label;      // the name shown to the owner
  std::string bin_name;   // the adapter program under node_modules/.bin
  std::string package;    // npm package
  std::string version;    // pinned version
  std::string package_json;
  std::string lockfile;
};

// The record of `arch`, compared exactly; nothing for any other name.
std::optional<NodeArchive> node_archive(std::string_view arch);

// The record of a runtime id, compared exactly; nothing for any other id.
std::optional<ManagedConnection> connection(std::string_view id);

// "<server>/dist/v24.22.1/<file>" and "<server>/dist/v24.22.1/SHASUMS256.txt".
std::string node_archive_url(const NodeArchive& archive, std::string_view server = kNodeDistributionServer);
std::string node_shasums_url(std::string_view server = kNodeDistributionServer);

}  // namespace ostrel::runtimes::managed
