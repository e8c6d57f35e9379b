// The managed runtime folder ("assistant-runtime" in the application data
// folder), recorded once for the whole process at start-up. Only the first
// recording counts.
#pragma once

#include <filesystem>
#include <optional>

namespace ostrel::runtimes::managed {

void set_root(const std::filesystem::path& root);
std::optional<std::filesystem::path> root();

}  // namespace ostrel::runtimes::managed
