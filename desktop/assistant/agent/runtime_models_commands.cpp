#include "desktop/assistant/agent/runtime_models_commands.h"

#include <atomic>

#include "desktop/assistant/agent/hosted_connectors.h"

namespace ostrel::ostrel_agent {

namespace fs = std::filesystem;
using json::Json;

std::expected<Json, std::string> agent_models(std::string_view runtime, const std::optional<fs::path>& data_dir,
                                              const ModelsLimits& limits) {
  if (runtime != "claude" && runtime != "cursor" && runtime != "codex") {
    return std::unexpected(std::string(kChooseAssistantText));
  }
  auto setup = check_setup(runtime, data_dir, kModelFolder, kModelFolderText);
  if (!setup) return std::unexpected(std::move(setup.error()));

  // Nothing cancels the check; its time limits bound every wait.
  std::atomic<bool> cancel{false};
  auto client = runtimes::acp::spawn_with_tools(setup->program, runtime, setup->folder, {}, cancel, false, false, limits.client);
  if (!client) return std::unexpected(std::move(client.error()));
  if (auto chosen = client->select_chat_model(runtime, std::nullopt, std::nullopt, cancel); !chosen) {
    return std::unexpected(std::move(chosen.error()));
  }
  runtimes::acp::probe_efforts(*client, cancel, limits.probe);
  Json models = Json::array();
  for (const auto& model : client->models) models.push_back(runtimes::acp::to_json(model));
  return Json{{"current", client->current_model ? Json(*client->current_model) : Json(nullptr)},
              {"models", std::move(models)}};
}

namespace {

boost::asio::awaitable<app::CommandReply> list_models(const app::CommandCall& call, const app::Args& args) {
  std::string runtime = args.text("runtimeId");
  auto data_dir = call.app.options().data_dir;
  // The work refers to this frame, which outlives it.
  auto work = [&runtime, &data_dir]() -> app::CommandReply {
    auto models = agent_models(runtime, data_dir);
    if (!models) return std::unexpected(std::move(models.error()));
    return std::move(*models);
  };
  co_return co_await call.app.runtime().blocking(work);
}

boost::asio::awaitable<app::CommandReply> hosted_connectors(const app::CommandCall& call, const app::Args& args) {
  std::string runtime = args.text("runtimeId");
  if (runtime != "claude" && runtime != "codex") {
    co_return std::unexpected(std::string(runtimes::acp::kChooseConnectorRuntimeText));
  }
  auto found = co_await hosted_report(call.app, runtime, args.optional_flag("refresh").value_or(false));
  if (!found) co_return std::unexpected(std::move(found.error()));
  co_return runtimes::hosted::to_json(*found);
}

}  // namespace

void register_runtime_model_commands(app::CommandTable& table) {
  table.serve("ostrel_agent_models", app::AsyncBody(list_models));
  table.serve("ostrel_hosted_connectors", app::AsyncBody(hosted_connectors));
}

}  // namespace ostrel::ostrel_agent
