// Access to local app data: whether the protected places of the owner's
// home folder can be read, opening the system's settings for that right,
// the answer for local apps that have no reader yet, and the common test of
// whether a per-app access mode allows reading. Nothing here keeps state.
//
// Commands:
//   check_full_disk_access          {}                   -> true or false
//   open_full_disk_access_settings  {}                   -> null, or an error text
//   read_local_app_stub             { app, accessMode }  -> null, or an error text
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/app/command_table.h"

namespace ostrel::permissions {

inline constexpr char kSettingsAddress[] =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles";
// The desktop's opener, by absolute path: never looked up on the search path.
inline constexpr char kOpenTool[] = "/usr/bin/xdg-open";

// True when at least one protected place under `HOME` can be read; false
// without `HOME`.
bool check_full_disk_access();
// The same under a given home folder.
bool check_full_disk_access(const std::filesystem::path& home);
// Whether the file opens for reading.
bool probe_file(const std::filesystem::path& path);

std::expected<void, std::string> open_full_disk_access_settings();
// The same with another opener (tests).
std::expected<void, std::string> open_full_disk_access_settings(const std::string& tool);

std::expected<void, std::string> read_local_app_stub(std::string_view app, std::string_view access_mode);
bool local_app_read_allowed(std::string_view access_mode);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::permissions
