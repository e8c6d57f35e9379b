// One whole agent turn through a runtime's own command line, without the
// Agent Client Protocol: the runtime's program is looked for on the search
// list, its sign-in is checked, the prompt runs once in the turn's private
// working folder, and the folder is removed afterwards when the run left it
// empty.
//
// `run_cli_turn` blocks its thread for the whole run; callers on the
// asynchronous runtime start it on the pool for blocking work. It watches
// the turn's cancel flag through the run and fails with "Turn cancelled"
// once it is set.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime-connections/search_paths.h"

namespace ostrel::ostrel_agent {

inline constexpr char kCheckSignInText[] = "Check the selected runtime's sign-in first";

// The job's input, moved into it.
struct CliTurn {
  std::string runtime;                  // the runtime id, also its program's name
  std::string prompt;                   // the whole prompt text
  std::optional<std::string> model;     // none: the runtime's default
  std::filesystem::path folder;         // the turn's private working folder, already made
  std::shared_ptr<const std::atomic<bool>> cancel;  // the turn's cancel flag; only read here
};

struct CliLimits {
  std::chrono::milliseconds sign_in{8'000};  // the sign-in check
  std::chrono::milliseconds run{180'000};    // the run of the prompt
};

// On the program's own search list.
std::expected<std::string, std::string> run_cli_turn(CliTurn turn);
// On a given search list, which is also the runtime's PATH.
std::expected<std::string, std::string> run_cli_turn_in(const runtimes::Folders& folders, CliTurn turn,
                                                        const CliLimits& limits = {});

// The arguments of the runtime's sign-in check: `login status` for "codex",
// `auth status` for every other runtime.
std::vector<std::string> sign_in_check_arguments(std::string_view runtime);

}  // namespace ostrel::ostrel_agent
