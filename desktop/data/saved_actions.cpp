#include "desktop/data/saved_actions.h"

#include "core/worker_commands.h"
#include "desktop/account/owner_guard.h"
#include "desktop/data/action_validation.h"
#include "desktop/data/data_owner.h"
#include "desktop/data/data_state.h"
#include "desktop/data/tool_calls.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::ostrel_data {

namespace {

using json::Json;

bool calendar_tool(std::string_view tool) {
  std::string name = calendar_name(tool);
  return name == "log_event" || name == "update_event";
}

}  // namespace

std::string calendar_name(std::string_view tool) {
  while (tool.starts_with("qa:")) tool.remove_prefix(3);
  return std::string(tool);
}

boost::asio::awaitable<std::expected<Json, std::string>> execute_desktop_action(app::AppHandle app,
                                                                               std::string expected_owner,
                                                                               std::string operation) {
  auto& state = app.state<DataState>();
  if (!state.lock.try_lock()) co_return std::unexpected(std::string(kDataBusyText));
  app::AsyncLock::Guard permit(&state.lock);

  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json read = {{"command", worker_commands::action}, {"operation", operation}};
  auto saved = co_await local_store::request(app, *generation, expected_owner, std::move(read));
  if (!saved) co_return std::unexpected(std::move(saved.error()));

  const Json* request = saved->is_object() && saved->contains("request") ? &(*saved)["request"] : nullptr;
  if (request == nullptr || !request->is_object() || !request->contains("tool") || !(*request)["tool"].is_string()) {
    co_return std::unexpected(std::string(kInvalidSavedActionText));
  }
  std::string tool = (*request)["tool"].get<std::string>();
  Json recorded = saved->value("result", Json(nullptr));
  if (calendar_tool(tool)) {
    // Calendar log and update belong to the calendar tools, which read the
    // event back before they record anything, and record it themselves.
    if (!state.execute_saved_calendar) co_return std::unexpected(std::string(kActionUnavailableText));
    std::function<bool()> live = [app, captured = *generation] {
      return ostrel_account::account_generation(app) == captured;
    };
    auto execute = state.execute_saved_calendar;
    auto executed = co_await execute(app, expected_owner, *generation, operation, live);
    if (!executed) co_return std::unexpected(std::move(executed.error()));
    if (executed->is_object() && executed->value("transport", Json()) == Json(true)) {
      auto reason = executed->find("reason");
      if (reason != executed->end() && reason->is_string()) co_return std::unexpected(reason->get<std::string>());
      co_return std::unexpected(std::string(kNotConfirmedText));
    }
    co_return std::move(*executed);
  }
  if (!recorded.is_null()) co_return recorded;

  Json arguments = request->value("args", Json(nullptr));
  if (!tool.starts_with("qa:")) {
    if (auto valid = validate_action(tool, arguments); !valid) co_return std::unexpected(std::move(valid.error()));
  } else {
    // Tools of the personal endpoint have no field check here: the owner's
    // cloud catalogue must still offer them.
    if (!state.known_tool) co_return std::unexpected(std::string(kActionUnavailableText));
    auto known_tool = state.known_tool;
    std::string name = tool.substr(3);
    auto offered = co_await known_tool(app, expected_owner, name);
    if (!offered) co_return std::unexpected(std::move(offered.error()));
  }
  arguments["request_id"] = operation;

  auto result = co_await mcp(std::move(arguments), app, expected_owner, operation, tool);
  if (!result) co_return std::unexpected(std::move(result.error()));
  if (auto flag = result->find("isError"); flag != result->end() && *flag == Json(true)) co_return std::move(*result);

  Json finish = {{"command", worker_commands::finish_action}, {"operation", operation}, {"result", *result}};
  auto finished = co_await local_store::request(app, *generation, expected_owner, std::move(finish));
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  co_return std::move(*result);
}

}  // namespace ostrel::ostrel_data
