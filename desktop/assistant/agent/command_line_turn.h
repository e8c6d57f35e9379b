// The back end of an agent turn that runs on a runtime's one-shot command
// line (no local model, no Agent Client Protocol): the whole prompt goes to
// one blocking run in a private folder of its own, "runtime-turns/<run id>"
// in the application's cache folder, both with mode 0700. A run folder that
// exists already is refused, so two turns never share one. Nothing is kept
// between turns and no usage is recorded.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "desktop/assistant/agent/one_shot_run.h"
#include "desktop/assistant/agent/turn_watch.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_agent {

inline constexpr char kRunFoldersName[] = "runtime-turns";
inline constexpr char kCacheUnavailableText[] = "App cache unavailable";
inline constexpr char kPrepareWorkspaceText[] = "Could not prepare runtime workspace";
inline constexpr char kProtectWorkspaceText[] = "Could not protect runtime workspace";
inline constexpr char kRuntimeWorkerText[] = "Runtime worker unavailable";
inline constexpr std::string_view kWaitingText = "Waiting for your assistant…";

// The blocking job; the program runs `run_cli_turn`, tests a stand-in.
using CliRunner = std::function<std::expected<std::string, std::string>(CliTurn)>;

struct CommandLineTurn {
  std::string run_id;
  std::string runtime;
  std::optional<std::string> model;
  TurnWatch watch;
};

// Makes "runtime-turns" (with its parents) and the run's own folder in the
// cache folder, each with mode 0700.
std::expected<std::filesystem::path, std::string> prepare_run_folder(
    const std::optional<std::filesystem::path>& cache_folder, std::string_view run_id);

// Runs the turn: its folder, the waiting message, the blocking job with
// `prompt` (the finished whole prompt), then the answer or the job's error.
boost::asio::awaitable<std::expected<std::string, std::string>> command_line_turn(app::AppHandle app,
                                                                                  CommandLineTurn turn,
                                                                                  std::string prompt, TurnEmit emit,
                                                                                  CliRunner runner = run_cli_turn);

}  // namespace ostrel::ostrel_agent
