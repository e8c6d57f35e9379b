#include "desktop/assistant/local_assistant/assistant_commands.h"

#include "desktop/assistant/local_assistant/agent_missions.h"
#include "desktop/assistant/local_assistant/chat_loop.h"
#include "desktop/assistant/local_assistant/workspace_files.h"
#include "runtime-connections/ollama_models.h"

namespace ostrel::local_assistant {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using boost::asio::awaitable;
using json::Json;

namespace {

awaitable<CommandReply> ask(const CommandCall& call, const Args& args, std::optional<std::string> model) {
  auto pick = [&] { return chat_folder(args.text("workspaceRoot"), call.app.options().data_dir); };
  auto folder = co_await call.app.runtime().blocking(pick);
  if (!folder) co_return std::unexpected(folder.error());
  ChatEnv env = chat_env(call.app);
  ChatQuestion question{args.text("prompt"), args.text("sessionId"), std::move(*folder), std::nullopt,
                        std::move(model), std::nullopt};
  auto answer = co_await query_ollama_agent(env, std::move(question));
  if (!answer) co_return std::unexpected(answer.error());
  co_return Json(*answer);
}

awaitable<CommandReply> ask_ai(const CommandCall& call, const Args& args) {
  co_return co_await ask(call, args, args.optional_text("model"));
}

awaitable<CommandReply> ask_ai_agent(const CommandCall& call, const Args& args) {
  co_return co_await ask(call, args, std::nullopt);
}

awaitable<CommandReply> list_ollama_models(const CommandCall& call, const Args&) {
  namespace local = runtimes::local;
  const auto& options = call.app.options();
  auto endpoint = local::Endpoint::parse(options.ollama_address.value_or(local::kOllamaAddress));
  if (!endpoint) co_return std::unexpected(local::kFetchModelsFailedText + endpoint.error());
  auto names = co_await local::list_ollama_models(*endpoint, options.local_waits.ollama_models);
  if (!names) co_return std::unexpected(std::move(names.error()));
  co_return Json(*names);
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("ask_ai", app::AsyncBody(ask_ai));
  table.serve("ask_ai_agent", app::AsyncBody(ask_ai_agent));
  table.serve("list_ollama_models", app::AsyncBody(list_ollama_models));
  register_workspace_file_commands(table);
  register_mission_commands(table);
}

}  // namespace ostrel::local_assistant
