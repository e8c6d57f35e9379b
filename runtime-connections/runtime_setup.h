// The launcher script of a runtime's sign-in or setup: it sets the same
// search list the program uses as PATH, then replaces itself with the
// provider's own setup command, which the owner finishes in a terminal. The
// program never sees the credentials.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime-connections/search_paths.h"

namespace ostrel::runtimes {

inline constexpr char kUseSetupGuideText[] = "Use this runtime's provider setup guide";
inline constexpr char kRuntimeCliMissingText[] = "Runtime CLI is not installed";
inline constexpr char kRuntimePathNotUnicodeText[] = "Runtime path is not valid Unicode";
inline constexpr char kInvalidSearchPathText[] = "Invalid runtime search path";
inline constexpr char kSearchPathNotUnicodeText[] = "Runtime search path is not valid Unicode";

// The script for a runtime, with the adapter given for "claude" or "codex".
std::expected<std::string, std::string> setup_script_with(std::string_view runtime_id, const Folders& folders,
                                                          const std::optional<std::filesystem::path>& adapter);

// The same with the adapter resolved as discovery resolves it.
std::expected<std::string, std::string> setup_script(std::string_view runtime_id, const Folders& folders);

}  // namespace ostrel::runtimes
