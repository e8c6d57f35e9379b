// Which programs answer for a runtime at the moment of use. Claude Code and
// Codex are driven through protocol adapters ("claude-agent-acp",
// "codex-acp") that carry the provider's own command line in their
// node_modules folder; an adapter is taken from the program's own managed
// install, then from the search list, then from the Buzz application's tool
// folder. Everything here only reads the file system, afresh at each call.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime-connections/search_paths.h"

namespace ostrel::runtimes {

// Where an adapter was found.
enum class ConnectionSource { Ostrel, Path, Buzz };
std::string_view to_string(ConnectionSource source);

struct ResolvedAdapter {
  std::filesystem::path program;
  ConnectionSource source;
};

}  // namespace ostrel::runtimes

namespace ostrel::runtimes::managed {

inline constexpr char kInstallConnectionFirstText[] = "Install the connection for your selected assistant first";
inline constexpr char kInstallCursorText[] = "Install the Cursor CLI, then sign in to Cursor in Agent runtimes.";

// The managed adapter of "claude" or "codex", when its Node.js, its stamp
// and its program are all in place.
std::optional<std::filesystem::path> managed_adapter(const std::filesystem::path& root, std::string_view runtime_id,
                                                     std::string_view processor);

std::optional<ResolvedAdapter> resolve_adapter_in(std::string_view runtime_id,
                                                  const std::optional<std::filesystem::path>& root,
                                                  const Folders& folders,
                                                  const std::optional<std::filesystem::path>& home,
                                                  std::string_view processor);
// With the recorded managed root, HOME and this build's processor.
std::optional<ResolvedAdapter> resolve_adapter(std::string_view runtime_id, const Folders& folders);

// The adapter's pass-through prefix: "--cli" for claude, "cli" for codex.
std::vector<std::string> bundled_cli_args(std::string_view runtime_id, const std::vector<std::string>& args);

// The provider CLI an adapter carries, relative to its connection folder.
std::optional<std::filesystem::path> bundled_cli_path(std::string_view runtime_id, std::string_view processor);

std::optional<std::filesystem::path> managed_provider_cli(const std::filesystem::path& root,
                                                          std::string_view runtime_id, std::string_view processor);

// The CLI carried by the managed adapter, else "claude" or "codex" on the
// search list.
std::optional<std::filesystem::path> provider_cli_in(std::string_view runtime_id,
                                                     const std::optional<std::filesystem::path>& root,
                                                     const Folders& folders, std::string_view processor);
std::optional<std::filesystem::path> provider_cli(std::string_view runtime_id, const Folders& folders);

// The agent-protocol program of the owner's runtime: cursor-agent for
// "cursor", the Codex adapter for "codex", the Claude adapter otherwise.
std::expected<std::filesystem::path, std::string> adapter_binary(std::string_view runtime_id);

}  // namespace ostrel::runtimes::managed
