// The developer-tools guard. Where the system's developer tools are missing
// and the programs in /usr/bin in their place offer to install them, a
// runtime working in the background must not set that offer off: a guard
// folder of small scripts with the same names, put just before /usr/bin in
// the search list, runs the real tool when the tools are present and
// otherwise fails at once with exit status 127.
//
// On this platform nothing in /usr/bin offers an install: `developer_dir`
// always names the root folder, whose usr/bin holds the system's tools, so
// no guard is ever written or put into a search list.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "runtime-connections/search_paths.h"

namespace ostrel::runtimes::developer_tools {

// The names that get a guard script, in order.
std::span<const std::string_view> tool_names();

// The five lines of the guard script of one tool.
std::string guard_script(std::string_view name);

// The active developer folder, or nothing when the tools are missing.
std::optional<std::filesystem::path> developer_dir();

// The guard folder ("developer-tools-guard" under the managed root), worked
// out once per process on first need after the managed root is set; nothing
// while the root is unset, when the tools are present or when writing the
// guard failed.
std::optional<std::filesystem::path> guard_dir();

// Puts `guard` just before the first entry that is /usr/bin (compared
// component by component); a list without one is left as it is.
void insert_guard(Folders& folders, const std::filesystem::path& guard);

// Makes `folder` (mode 0700) and writes every guard script into it (mode
// 0700); the first failure ends the work.
std::expected<void, std::error_code> write_guard(const std::filesystem::path& folder);

}  // namespace ostrel::runtimes::developer_tools
