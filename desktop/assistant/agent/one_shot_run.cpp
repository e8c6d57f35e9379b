#include "desktop/assistant/agent/one_shot_run.h"

#include <system_error>
#include <utility>

#include "runtime-connections/chat.h"
#include "runtime-connections/runtime_catalogue.h"

namespace ostrel::ostrel_agent {

namespace fs = std::filesystem;

std::vector<std::string> sign_in_check_arguments(std::string_view runtime) {
  if (runtime == "codex") return {"login", "status"};
  return {"auth", "status"};
}

std::expected<std::string, std::string> run_cli_turn(CliTurn turn) {
  return run_cli_turn_in(runtimes::search_paths(), std::move(turn));
}

std::expected<std::string, std::string> run_cli_turn_in(const runtimes::Folders& folders, CliTurn turn,
                                                        const CliLimits& limits) {
  auto program = runtimes::resolve(turn.runtime, folders);
  if (!program) return std::unexpected(std::string(runtimes::chat::kNotInstalledText));
  if (runtimes::auth_status(*program, sign_in_check_arguments(turn.runtime), folders, limits.sign_in) !=
      runtimes::AuthStatus::SignedIn) {
    return std::unexpected(std::string(kCheckSignInText));
  }

  runtimes::chat::RunOptions options;
  options.cwd = turn.folder;
  options.cancel = turn.cancel.get();
  options.timeout = limits.run;
  std::optional<std::string_view> model;
  if (turn.model) model = *turn.model;
  auto answer = runtimes::chat::run_in(folders, turn.runtime, std::move(turn.prompt), model, options);

  // `remove` takes a folder only when it is empty; whatever the run left
  // stays for the owner to look at.
  std::error_code ignored;
  if (fs::is_empty(turn.folder, ignored)) fs::remove(turn.folder, ignored);
  return answer;
}

}  // namespace ostrel::ostrel_agent
