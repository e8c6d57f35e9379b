// `begin_runtime_setup`: writes a runtime's sign-in launcher into the
// private folder "runtime-setup" of the application data folder and opens
// it in the terminal, where the owner finishes the provider's own sign-in.
// The launcher is replaced whole on every setup of that runtime: written to
// a temporary file, flushed, then renamed over the earlier one.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/app/command_table.h"

namespace ostrel::runtime_install {

inline constexpr char kSetupFolder[] = "runtime-setup";

inline constexpr char kAppStorageUnavailableText[] = "App storage unavailable";
inline constexpr char kSetupFolderCreateText[] = "Could not create runtime setup folder";
inline constexpr char kSetupFolderUnavailableText[] = "Setup folder unavailable";
inline constexpr char kSetupFolderLinkText[] = "Runtime setup folder must not be a symbolic link";
inline constexpr char kSetupFolderProtectText[] = "Could not protect runtime setup folder";
inline constexpr char kPrepareSignInText[] = "Could not prepare sign-in";
inline constexpr char kSaveLauncherText[] = "Could not save sign-in launcher";
inline constexpr char kPublishLauncherText[] = "Could not publish sign-in launcher";
inline constexpr char kOpenTerminalText[] = "Could not open provider setup in Terminal";

// Writes `script` as "<runtime id>.command" (mode 0700) in the setup folder
// of `data_dir` and gives its path. `runtime_id` must be a catalogue id.
std::expected<std::filesystem::path, std::string> write_launcher(const std::filesystem::path& data_dir,
                                                                 std::string_view runtime_id,
                                                                 std::string_view script);

void register_setup_commands(app::CommandTable& table);

}  // namespace ostrel::runtime_install
