#include "desktop/agent/runtime_models_commands.h"

#include "desktop/agent/hosted_connectors.h"

namespace ostrel::ostrel_agent {

namespace {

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
  table.serve("ostrel_hosted_connectors", app::AsyncBody(hosted_connectors));
}

}  // namespace ostrel::ostrel_agent
