#include "desktop/calendar/calendar_tools/calendar_request.h"

#include <utility>

#include "core/worker_commands.h"
#include "desktop/account/owner_guard.h"
#include "desktop/calendar/calendar_tools/readback.h"
#include "desktop/calendar/calendar_tools/receipts.h"
#include "desktop/calendar/calendar_tools/saved_execution.h"
#include "desktop/data/data_state.h"
#include "desktop/data/saved_actions.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::calendar_tools {

using json::Json;

namespace {

const Json& member(const Json& value, const char* key) {
  static const Json missing;
  if (!value.is_object()) return missing;
  auto it = value.find(key);
  return it == value.end() ? missing : *it;
}

boost::asio::awaitable<app::CommandReply> request_body(const app::CommandCall& call, const app::Args& args) {
  co_return co_await desktop_calendar_request(call.app, args.text("expectedOwner"), args.text("operation"),
                                              args.flag("retry"));
}

}  // namespace

Json report_only(const Json& attempts) {
  if (!needs_precheck(attempts, Json::array())) return {{"isError", true}, {"transport", true}};
  return Json::object();
}

boost::asio::awaitable<std::expected<Json, std::string>> desktop_calendar_request(app::AppHandle app,
                                                                                  std::string expected_owner,
                                                                                  std::string operation, bool retry) {
  if (!is_id(Json(operation))) co_return std::unexpected(std::string(kChooseRequestText));
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return std::unexpected(std::string(ostrel_account::kSignInFirstText));
  if ((*status)->sub != expected_owner || ostrel_account::account_generation(app) != generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }

  Json read = {{"command", worker_commands::action}, {"operation", operation}};
  auto saved = co_await local_store::request(app, generation, expected_owner, std::move(read));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  const Json& request = member(*saved, "request");
  const Json& saved_tool = member(request, "tool");
  if (!saved_tool.is_string()) co_return std::unexpected(std::string(kInvalidSavedActionText));
  const std::string tool = service_tool(saved_tool.get<std::string>());
  if (tool != "log_event" && tool != "update_event") co_return std::unexpected(std::string(kChooseRequestText));
  const Json arguments = member(request, "args");

  Json result;
  if (!retry) {
    const Json& recorded = member(*saved, "result");
    result = recorded.is_null() ? report_only(member(*saved, "attempts")) : recorded;
  } else {
    auto& data = app.state<ostrel_data::DataState>();
    if (!data.lock.try_lock()) co_return std::unexpected(std::string(ostrel_data::kDataBusyText));
    app::AsyncLock::Guard permit(&data.lock);
    auto live = [app, generation] { return ostrel_account::account_generation(app) == generation; };
    auto executed = co_await execute_saved(app, expected_owner, generation, operation, live);
    result = executed ? std::move(*executed) : transport(executed.error());
  }
  co_return Json{{"owner", expected_owner}, {"receipt", receipt(tool, operation, arguments, result)}};
}

void register_commands(app::CommandTable& table) {
  table.serve("desktop_calendar_request", app::AsyncBody(request_body));
}

}  // namespace ostrel::calendar_tools
