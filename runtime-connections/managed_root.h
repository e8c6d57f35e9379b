// The managed runtime folder ("assistant-runtime" in the application data
// folder), recorded once for the whole process at start-up (only the first
// recording counts), and the names of what the program's own install puts
// under it: the pinned Node.js release behind the link bin/node, and one
// folder per adapter connection with its stamp. Nothing here writes.
#pragma once

#include <filesystem>
#include <optional>

#include "runtime-connections/managed/checks.h"
#include "runtime-connections/managed/layout.h"
#include "runtime-connections/managed/records.h"

namespace ostrel::runtimes::managed {

void set_root(const std::filesystem::path& root);
std::optional<std::filesystem::path> root();

// The processor this build runs on, as the managed records name it.
inline constexpr const char* kProcessor = kBuildArch;

}  // namespace ostrel::runtimes::managed
