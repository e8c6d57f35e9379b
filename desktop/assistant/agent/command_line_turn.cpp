#include "desktop/assistant/agent/command_line_turn.h"

#include <exception>
#include <system_error>
#include <utility>

namespace ostrel::ostrel_agent {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

constexpr fs::perms kPrivate = fs::perms::owner_all;

// The run id names a folder: it must be one plain name.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

std::expected<fs::path, std::string> prepare_run_folder(const std::optional<fs::path>& cache_folder,
                                                        std::string_view run_id) {
  if (!cache_folder || cache_folder->empty()) return std::unexpected(std::string(kCacheUnavailableText));
  if (!plain_name(run_id)) return std::unexpected(std::string(kPrepareWorkspaceText));
  std::error_code error;
  const fs::path runs = *cache_folder / kRunFoldersName;
  fs::create_directories(runs, error);
  if (error) return std::unexpected(std::string(kPrepareWorkspaceText));
  fs::permissions(runs, kPrivate, fs::perm_options::replace, error);
  if (error) return std::unexpected(std::string(kProtectWorkspaceText));
  // `create_directory` reports an existing folder as not created: that run
  // folder belongs to another turn.
  const fs::path folder = runs / std::string(run_id);
  if (!fs::create_directory(folder, error) || error) return std::unexpected(std::string(kPrepareWorkspaceText));
  fs::permissions(folder, kPrivate, fs::perm_options::replace, error);
  if (error) return std::unexpected(std::string(kProtectWorkspaceText));
  return folder;
}

asio::awaitable<std::expected<std::string, std::string>> command_line_turn(app::AppHandle app, CommandLineTurn turn,
                                                                           std::string prompt, TurnEmit emit,
                                                                           CliRunner runner) {
  auto folder = prepare_run_folder(app.options().cache_dir, turn.run_id);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  emit("thinking", kWaitingText);

  CliTurn job{turn.runtime, std::move(prompt), turn.model, *folder, turn.watch.cancel};
  std::expected<std::string, std::string> answer = std::unexpected(std::string(kRuntimeWorkerText));
  try {
    answer = co_await app.runtime().blocking([&runner, &job] { return runner(std::move(job)); });
  } catch (const std::exception&) {
    co_return std::unexpected(std::string(kRuntimeWorkerText));
  }
  if (!answer) co_return answer;
  if (turn.watch.cancelled()) co_return std::unexpected(std::string(kTurnCancelledText));
  co_return answer;
}

}  // namespace ostrel::ostrel_agent
