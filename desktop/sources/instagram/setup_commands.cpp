#include "desktop/sources/instagram/setup_commands.h"

#include <cstdlib>
#include <filesystem>

#include <sys/stat.h>

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/app/terminal_opener.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/operation.h"
#include "desktop/sources/instagram/session_store.h"
#include "desktop/sources/instagram/worker_run.h"

namespace ostrel::instagram {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;
using Result = std::expected<Json, std::string>;

// The sign-in launcher's search path: the folders the tools are looked for
// in and the system's own.
constexpr char kLauncherPath[] = "PATH=/usr/local/bin:/usr/bin:/bin";

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

asio::awaitable<Result> set_up(app::AppHandle app) {
  auto folder = base(app);
  if (!folder) co_return fail(folder.error());
  const fs::path venv_python = *folder / kVenvPython;
  std::error_code error;
  if (!fs::is_regular_file(venv_python, error)) {
    auto interpreter = python(app);
    if (!interpreter) co_return fail(interpreter.error());
    WorkerCommand make = command(*interpreter);
    make.args = {"-m", "venv", (*folder / "venv").string()};
    auto made = co_await run(app, std::move(make), kVenvTimeout);
    if (!made) co_return fail(made.error());
    if (made->status != 0) co_return fail(kVenvFailedText);
  }
  WorkerCommand install = command(venv_python);
  install.args = {"-m", "pip", "install", "--disable-pip-version-check", kClientRequirement};
  auto installed = co_await run(app, std::move(install), kInstallTimeout);
  if (!installed) co_return fail(installed.error());
  if (installed->status != 0) co_return fail(kInstallFailedText);
  auto script = write_script(*folder);
  if (!script) co_return fail(script.error());
  co_return Json(nullptr);
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

asio::awaitable<Result> instagram_setup(app::AppHandle app) {
  auto& state = app.state<InstagramState>();
  if (!state.operation.try_lock()) co_return fail(kSetupBusyText);
  app::AsyncLock::Guard held(&state.operation);
  co_return co_await set_up(std::move(app));
}

asio::awaitable<Result> instagram_sign_in(app::AppHandle app, std::string expected_owner, std::string username) {
  if (!valid_username(username)) co_return fail(kEnterUsernameText);
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return fail(status.error());
  if (!*status) co_return fail(ostrel_account::kSignInFirstText);
  const std::string owner = (*status)->sub;
  if (owner != expected_owner || ostrel_account::account_generation(app) != generation) {
    co_return fail(ostrel_account::kAccountChangedText);
  }
  auto& state = app.state<InstagramState>();
  if (!state.operation.try_lock()) co_return fail(kSignInBusyText);
  app::AsyncLock::Guard held(&state.operation);

  auto root = account_root(app, owner);
  if (!root) co_return fail(root.error());
  auto folder = base(app);
  if (!folder) co_return fail(folder.error());
  const fs::path venv_python = *folder / kVenvPython;
  std::error_code error;
  if (!fs::is_regular_file(venv_python, error)) co_return fail(kSetUpFirstText);
  if (session_present(app, owner, *root)) co_return fail(kConnectedAlreadyText);
  auto script = write_script(*folder);
  if (!script) co_return fail(script.error());

  const char* home = std::getenv("HOME");
  if (home == nullptr || !session::valid_utf8(home)) co_return fail(kNoHomeText);
  for (const auto& path : {venv_python.string(), script->string(), root->string()}) {
    if (!session::valid_utf8(path)) co_return fail(kBadPathText);
  }
  const std::string launcher_text = "#!/bin/sh\n/usr/bin/env -i HOME=" + shell_quote(home) + " " + kLauncherPath +
                                    " PYTHONUNBUFFERED=1 " + shell_quote(venv_python.string()) + " " +
                                    shell_quote(script->string()) + " --root " + shell_quote(root->string()) +
                                    " --action login --handle " + shell_quote(username) + "\n";
  auto id = uuid::random();
  if (!id) co_return fail(kOpenSignInText);
  const fs::path launcher = *root / ("instagram-sign-in-" + uuid::hyphenated(*id) + ".command");
  if (auto written = write_private(launcher, launcher_text); !written) co_return fail(written.error());
  if (::chmod(launcher.c_str(), 0700) != 0) co_return fail(kProtectLauncherText);
  if (ostrel_account::account_generation(app) != generation) co_return fail(ostrel_account::kAccountChangedText);

  const auto& terminal = app.options().terminal_opener;
  if (!terminal) co_return fail(kOpenSignInText);
  auto opened = co_await app.runtime().blocking([&] { return terminal->open(launcher); });
  if (!opened) co_return fail(kOpenSignInText);
  co_return Json(nullptr);
}

}  // namespace ostrel::instagram
