#include "desktop/startup/local_model_commands.h"

#include "runtime-connections/ollama_models.h"

namespace ostrel::app {

namespace {

boost::asio::awaitable<CommandReply> list_ollama_models(const CommandCall& call, const Args&) {
  namespace local = runtimes::local;
  const auto& options = call.app.options();
  auto endpoint = local::Endpoint::parse(options.ollama_address.value_or(local::kOllamaAddress));
  if (!endpoint) co_return std::unexpected(local::kFetchModelsFailedText + endpoint.error());
  auto names = co_await local::list_ollama_models(*endpoint, options.local_waits.ollama_models);
  if (!names) co_return std::unexpected(std::move(names.error()));
  co_return Json(*names);
}

}  // namespace

void register_local_model_commands(CommandTable& table) {
  table.serve("list_ollama_models", AsyncBody(list_ollama_models));
}

}  // namespace ostrel::app
