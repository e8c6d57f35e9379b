// The assistant installation: the pinned Node.js, downloaded, checked
// against the published checksum list and the digest built into the
// program, unpacked and checked in a staging folder before it replaces the
// earlier copy; then the adapter connection, installed by npm from the
// carried lock file in a staging folder, checked and moved into place, and
// its stamp. Every failure is one sentence for the owner; nothing partial
// is left behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/assistant/runtime_install/installer_http.h"
#include "runtime-connections/managed/records.h"

namespace ostrel::runtime_install {

using runtimes::managed::ManagedConnection;

// Every wait of the installation, in one place so tests can shorten them.
struct InstallLimits {
  std::chrono::milliseconds node_check{std::chrono::seconds(30)};
  std::chrono::milliseconds adapter_check{std::chrono::seconds(60)};
  std::chrono::milliseconds npm{std::chrono::seconds(900)};
  std::chrono::seconds request{900};  // one download, from sending to the body's end
  std::uint64_t shasums_bytes = 524'288;
  std::uint64_t archive_bytes = 125'829'120;  // 120 MiB
  std::uint64_t report_every = 524'288;
};

// Where the installation downloads from: the Node.js distribution server,
// the npm registry ("/"-ended) and the digest the Node.js archive must have.
struct InstallSettings {
  std::string node_distribution = runtimes::managed::kNodeDistributionServer;
  std::string npm_registry = runtimes::managed::kNpmRegistry;
  std::optional<std::string> node_sha256;  // none: the built-in digest
  // The machine the Node.js release is chosen for: this build's own.
  std::string arch = runtimes::managed::kBuildArch;
  InstallLimits limits;
  // Asked while downloads run and while children (tar, npm, the checks)
  // run: once true, the child is ended and the installation stops with
  // "The install stopped because Ostrel is quitting", leaving nothing partial.
  StopTest stopped = kNeverStopped;
};

// A progress report: stage, fraction (none: no measure) and message.
using Report = std::function<void(std::string_view stage, std::optional<double> fraction, const std::string& message)>;

std::expected<void, std::string> install(const std::filesystem::path& root, const ManagedConnection& connection,
                                         const InstallSettings& settings, const Report& report);

}  // namespace ostrel::runtime_install
