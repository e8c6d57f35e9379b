// The agent runtimes the assistant can work with, and how their sign-in
// state is asked. Runtimes are outside programs found on the search list
// (search_paths.h); a status command runs under a cleared environment as
// the leader of its own process group, is polled against a hard time limit
// and is killed with everything it started when it overruns.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime-connections/search_paths.h"

namespace ostrel::runtimes {

struct Runtime {
  std::string_view id;
  std::string_view label;
  std::string_view binary;
  std::vector<std::string_view> setup_args;
  std::vector<std::string_view> status_args;
  std::string_view docs_url;
  std::string_view connection_label;
};

// The supported runtimes, in the order of every discovery list.
extern const std::array<Runtime, 7> RUNTIMES;

inline constexpr char kUnknownRuntimeText[] = "Unknown runtime";
std::expected<const Runtime*, std::string> runtime(std::string_view id);

enum class AuthStatus { SignedIn, SignInNeeded, Unverified, CheckFailed, NotInstalled };
std::string_view to_string(AuthStatus status);

struct ProviderCli {
  std::filesystem::path program;
  std::vector<std::string> status_args;
  std::vector<std::string> setup_args;
};

// The runtime's own program on the search folders, or else, for "claude"
// and "codex", the provider command line carried by the adapter given.
std::optional<ProviderCli> provider_cli(const Runtime& runtime, const Folders& folders,
                                        const std::optional<std::filesystem::path>& adapter);

// Runs the status command: exit 0 is signed in, 1 sign-in needed, anything
// else (no start, a signal, another code, the time limit) check failed. No
// arguments means unverified, and nothing is run. Blocks its thread.
AuthStatus auth_status(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const Folders& folders, std::chrono::milliseconds limit);

// The environment of status commands: each named variable of the program's
// own environment that is set, then PATH set to the search folders (unset
// when they cannot be joined).
std::vector<std::string> probe_environment(const std::vector<std::string_view>& names, const Folders& folders);

// One word for a POSIX shell, whatever the text holds.
std::string quote(std::string_view text);

}  // namespace ostrel::runtimes
