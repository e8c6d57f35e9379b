// `install_ostrel_assistant`: refuses unknown runtimes and a missing data
// folder before anything starts, then runs one installation at a time under
// the install lock, off the runtime's threads, and tells the interface how
// far it has come.
#include <boost/asio/awaitable.hpp>

#include "desktop/assistant/runtime_install/install_lock.h"
#include "desktop/assistant/runtime_install/runtime_install.h"

namespace ostrel::runtime_install {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

namespace {

constexpr char kChooseText[] = "Choose Claude Code or Codex to install";
constexpr char kNoStorageText[] = "Ostrel's app storage is unavailable";

Report reporter(const app::AppHandle& app, const std::string& runtime_id) {
  return [app, runtime_id](std::string_view stage, std::optional<double> fraction, const std::string& message) {
    app.emit(kInstallEvent, Json{{"runtimeId", runtime_id},
                                 {"stage", std::string(stage)},
                                 {"fraction", fraction ? Json(*fraction) : Json(nullptr)},
                                 {"message", message}});
  };
}

asio::awaitable<CommandReply> install_assistant(const CommandCall& call, const Args& args, const Catalogue& catalogue) {
  const app::AppHandle& app = call.app;
  std::string runtime_id = args.text("runtimeId");
  auto connection = catalogue(runtime_id);
  if (!connection) co_return std::unexpected(std::string(kChooseText));
  auto folder = root(app);
  if (!folder) co_return std::unexpected(std::string(kNoStorageText));

  auto guard = co_await app.state<InstallLock>().lock.lock();
  Report report = reporter(app, runtime_id);
  InstallSettings settings = settings_for(app);
  auto installed = co_await app.runtime().blocking([&] { return install(*folder, *connection, settings, report); });
  if (!installed) {
    report("error", std::nullopt, installed.error());
    co_return std::unexpected(installed.error());
  }
  report("done", 1.0, connection->label + " connection installed");
  co_return Json{{"runtimeId", runtime_id},
                 {"version", connection->version},
                 {"nodeVersion", runtimes::managed::kNodeVersion}};
}

}  // namespace

std::optional<std::filesystem::path> root(const app::AppHandle& app) {
  if (!app.options().data_dir) return std::nullopt;
  return *app.options().data_dir / kManagedRuntimeFolder;
}

InstallSettings settings_for(const app::AppHandle& app) {
  InstallSettings settings;
  const auto& options = app.options();
  if (options.node_distribution) settings.node_distribution = *options.node_distribution;
  if (options.npm_registry) settings.npm_registry = *options.npm_registry;
  settings.node_sha256 = options.node_archive_sha256;
  settings.stopped = app.runtime().stop_test();
  return settings;
}

void serve_install_assistant(app::CommandTable& table, Catalogue catalogue) {
  table.serve("install_ostrel_assistant",
              app::AsyncBody([catalogue = std::move(catalogue)](const CommandCall& call, const Args& args) {
                return install_assistant(call, args, catalogue);
              }));
}

}  // namespace ostrel::runtime_install
