#include "desktop/startup/builtin_commands.h"

#include <exception>

#include "desktop/assistant/ai_usage/local_address.h"
#include "runtime-connections/local_servers.h"
#include "runtime-connections/runtime_discovery.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::app {

namespace {

CommandReply greet(const CommandCall&, const Args& args) { return Json(greeting(args.text("name"))); }

boost::asio::awaitable<CommandReply> discover_agent_runtimes(const CommandCall& call, const Args&) {
  try {
    // Detection starts programs and reads files: it runs where blocking is allowed.
    Json records = co_await call.app.runtime().blocking([] {
      return runtimes::to_json(runtimes::discover(runtimes::search_paths()));
    });
    co_return records;
  } catch (const std::exception&) {
    co_return std::unexpected(std::string(kRuntimeChecksFailedText));
  }
}

boost::asio::awaitable<CommandReply> ostrel_local_models(const CommandCall& call, const Args& args) {
  const auto& options = call.app.options();
  runtimes::local::Machine machine;
  if (options.home) machine.home = *options.home;
  machine.search_paths = runtimes::search_paths();
  std::optional<std::string> endpoint = args.optional_text("endpoint");
  auto servers = co_await runtimes::local::detect(endpoint, machine);
  if (!servers) co_return std::unexpected(std::move(servers.error()));
  // The address checked out as one on this computer: AI usage counts it too.
  (void)ai_usage::remember_local_address(call.app, endpoint);
  co_return runtimes::local::to_json(*servers);
}

}  // namespace

std::string greeting(const std::string& name) {
  return "Hello, " + name + "! You've been greeted from the Ostrel back end.";
}

void register_builtin_commands(CommandTable& table) {
  table.serve("greet", SyncBody(greet));
  table.serve("discover_agent_runtimes", AsyncBody(discover_agent_runtimes));
  table.serve("ostrel_local_models", AsyncBody(ostrel_local_models));
}

}  // namespace ostrel::app
