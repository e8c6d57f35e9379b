// The agent runtimes the assistant can work with, and how their sign-in
// state is asked. Runtimes are outside programs found on the search list
// (search_paths.h); a status command runs under a cleared environment with a
// hard time limit and is killed with everything it started when it overruns.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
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
std::span<const Runtime> catalogue();

inline constexpr char kUnknownRuntimeText[] = "Unknown runtime";
std::expected<const Runtime*, std::string> runtime(std::string_view id);

enum class AuthStatus { SignedIn, SignInNeeded, Unverified, CheckFailed, NotInstalled };
std::string_view to_string(AuthStatus status);

struct ProviderCli {
  std::filesystem::path program;
  std::vector<std::string> status_args;
  std::vector<std::string> setup_args;
};

// The runtime's own program on the search folders, or else the provider
// command line carried by its protocol adapter.
std::optional<ProviderCli> provider_cli(const Runtime& runtime, const Folders& folders,
                                        const std::optional<std::filesystem::path>& adapter);

// The adapter's pass-through prefix: "--cli" for claude, "cli" for codex.
std::vector<std::string> bundled_cli_args(std::string_view runtime_id, const std::vector<std::string>& args);

inline constexpr std::chrono::seconds kStatusTimeLimit{8};

// Runs the status command: exit 0 is signed in, 1 sign-in needed, anything
// else (no start, a signal, another code, the time limit) check failed. No
// arguments means unverified, and nothing is run.
AuthStatus auth_status(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const Folders& folders, std::chrono::milliseconds limit = kStatusTimeLimit);

// The environment of status commands: a fixed list of the program's own
// variables, then PATH set to the search folders.
std::vector<std::string> probe_environment(const std::vector<std::string_view>& names, const Folders& folders);

// One word for a POSIX shell, whatever the text holds.
std::string quote(std::string_view text);

}  // namespace ostrel::runtimes
