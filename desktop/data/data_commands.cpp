#include "desktop/data/data_commands.h"

#include "core/worker_commands.h"
#include "desktop/account/owner_guard.h"
#include "desktop/data/action_validation.h"
#include "desktop/data/data_owner.h"
#include "desktop/data/saved_actions.h"
#include "desktop/data/tool_calls.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::ostrel_data {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

boost::asio::awaitable<CommandReply> prepare_desktop_action(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  const std::string tool = args.text("tool");
  const Json fields = args.at("args");
  auto generation = co_await owner(call.app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  if (auto valid = validate_action(tool, fields); !valid) co_return std::unexpected(std::move(valid.error()));
  auto id = local_store::request_id();
  if (!id) co_return std::unexpected(std::move(id.error()));
  Json action = {{"command", worker_commands::prepare_action}, {"operation", *id}, {"tool", tool}, {"args", fields}};
  auto saved = co_await local_store::request(call.app, *generation, expected_owner, std::move(action));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return Json{{"owner", expected_owner}, {"id", *id}, {"tool", tool}, {"args", fields}};
}

boost::asio::awaitable<CommandReply> execute_command(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  const std::string operation = args.text("operation");
  co_return co_await execute_desktop_action(call.app, expected_owner, operation);
}

boost::asio::awaitable<CommandReply> desktop_saved_actions(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  auto generation = co_await owner(call.app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json action = {{"command", worker_commands::actions}};
  co_return co_await local_store::request(call.app, *generation, expected_owner, std::move(action));
}

boost::asio::awaitable<CommandReply> desktop_find_records(const CommandCall& call, const Args& args) {
  const std::string expected_owner = args.text("expectedOwner");
  const std::string kind = args.text("kind");
  const std::string query = args.text("query");
  auto generation = co_await owner(call.app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  if (query.size() > kMaxSearchBytes) co_return std::unexpected(std::string(kShortenSearchText));
  std::string tool;
  Json arguments;
  if (kind == "people") {
    tool = "get_people";
    arguments = {{"query", query}, {"limit", kSearchLimit}};
  } else if (kind == "events") {
    tool = "get_events";
    arguments = {{"query", query}, {"range", "all"}, {"limit", kSearchLimit}};
  } else {
    co_return std::unexpected(std::string(kUnsupportedSearchText));
  }
  auto id = local_store::request_id();
  if (!id) co_return std::unexpected(std::move(id.error()));
  auto result = co_await mcp(std::move(arguments), call.app, expected_owner, *id, tool);
  if (!result) co_return std::unexpected(std::move(result.error()));
  if (ostrel_account::account_generation(call.app) != *generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  co_return std::move(*result);
}

}  // namespace

void register_action_commands(app::CommandTable& table) {
  table.serve("prepare_desktop_action", app::AsyncBody(prepare_desktop_action));
  table.serve("execute_desktop_action", app::AsyncBody(execute_command));
  table.serve("desktop_saved_actions", app::AsyncBody(desktop_saved_actions));
  table.serve("desktop_find_records", app::AsyncBody(desktop_find_records));
}

}  // namespace ostrel::ostrel_data
