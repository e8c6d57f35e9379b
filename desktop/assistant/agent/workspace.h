// The owner's private working folder for agent turns without a project
// folder: ~/.ostrel/workspaces/<owner as lower-case hex of its bytes>/Ostrel.
// Only the owner key names a folder, and only as hexadecimal, so no request
// can steer the path. Every folder from `.ostrel` down must be a real folder
// (never a symbolic link) and is set to mode 0700.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel::ostrel_workspace {

inline constexpr std::size_t kMaxOwnerBytes = 1'024;
inline constexpr char kUnavailableText[] = "Your Ostrel task workspace is unavailable";
inline constexpr char kCannotPrepareText[] = "Could not prepare your Ostrel task workspace";
inline constexpr char kCannotInspectText[] = "Could not inspect your Ostrel task workspace";
inline constexpr char kNotRealFolderText[] = "Your Ostrel task workspace must be a real folder";
inline constexpr char kCannotProtectText[] = "Could not protect your Ostrel task workspace";

// Creates (or accepts) each folder of the path below `home` and gives the
// innermost one.
std::expected<std::filesystem::path, std::string> prepare(const std::filesystem::path& home, std::string_view owner);

}  // namespace ostrel::ostrel_workspace
