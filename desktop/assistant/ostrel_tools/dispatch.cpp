#include "desktop/assistant/ostrel_tools/dispatch.h"

#include "desktop/assistant/agent/life_context_tool.h"
#include "desktop/assistant/ostrel_tools/local_calls.h"
#include "desktop/assistant/ostrel_tools/tool_catalog.h"

namespace ostrel::ostrel_tools {

namespace {

namespace asio = boost::asio;
using json::Json;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

bool calendar_tool(std::string_view name) {
  return name == "get_events" || name == "log_event" || name == "update_event";
}

ToolFamilies::Call unavailable(std::string area) {
  return [area = std::move(area)](const DispatchContext&, std::string, Json) -> asio::awaitable<JsonResult> {
    co_return std::unexpected(area + " is not available yet");
  };
}

// The families' checks of rows 2, 5 and 6: the stop flag first, then the
// running turns.
asio::awaitable<bool> still_running(const DispatchContext& context) {
  if (context.stop && context.stop->load()) co_return false;
  co_return co_await active(context.app, context.owner, context.run, context.generation);
}

asio::awaitable<JsonResult> call_tool(const DispatchContext& context, const ToolFamilies& families, std::string name,
                                      Json arguments) {
  const ToolScope scope = context.scope;
  // 1.
  if (calendar_tool(name)) {
    if (name != "get_events" && !scope.calendar_writes()) co_return refuse(kCalendarReadOnlyText);
    co_return co_await families.calendar(context, std::move(name), std::move(arguments));
  }
  // 2.
  if (families.is_gmail_read_tool && families.is_gmail_read_tool(name)) {
    if (!co_await still_running(context)) co_return refuse(kTurnCancelledText);
    co_return co_await families.gmail(context, std::move(name), std::move(arguments));
  }
  // 3.
  if (name == "local_last_contact" || name == "local_search_messages") {
    co_return co_await families.messages(context, std::move(name), std::move(arguments));
  }
  // 4.
  if (name == "local_list_artifacts" || name == "local_get_artifact") {
    co_return co_await families.artifacts(context, std::move(name), std::move(arguments));
  }
  // 5.
  if (name == chat_context::kLifeContextToolName) {
    if (!co_await still_running(context)) co_return refuse(kTurnCancelledText);
    co_return co_await life_context_call(local_call(context), std::move(arguments));
  }
  // 6.
  if (name == "get_ai_usage") {
    if (scope.kind == ToolScope::Inbox) co_return refuse(kAiUsageInboxText);
    if (!co_await still_running(context)) co_return refuse(kTurnCancelledText);
    co_return co_await families.ai_usage(context, std::move(name), std::move(arguments));
  }
  // 7.
  if (scope.has_cloud()) {
    if (name.starts_with("local_")) {
      if (scope.kind != ToolScope::Agent) co_return refuse(kInvitationsAgentOnlyText);
      co_return co_await families.invitations(context, std::move(name), std::move(arguments));
    }
    co_return co_await families.cloud(context, std::move(name), std::move(arguments));
  }
  // 8.
  co_return refuse(kCalendarOnlyText);
}

}  // namespace

ToolFamilies missing_families() {
  ToolFamilies families;
  families.gmail_catalog = [](const DispatchContext&) -> asio::awaitable<Json> { co_return Json::array(); };
  families.is_gmail_read_tool = [](std::string_view) { return false; };
  auto nothing = [](const DispatchContext&) { return Json::array(); };
  families.calendar_catalog = nothing;
  families.invitation_catalog = nothing;
  families.message_catalog = nothing;
  families.artifact_catalog = nothing;
  families.ai_usage_catalog = nothing;
  families.calendar = unavailable("The calendar");
  families.gmail = unavailable("Gmail");
  families.messages = unavailable("Message lookup");
  families.artifacts = unavailable("The artifact library");
  families.ai_usage = unavailable("AI usage");
  families.invitations = unavailable("Invitation handling");
  families.cloud = unavailable("The Ostrel cloud catalog");
  return families;
}

asio::awaitable<JsonResult> handle(const Json& request, const DispatchContext& context, const ToolFamilies& families) {
  const Json* method = request.is_object() && request.contains("method") ? &request["method"] : nullptr;
  // 1.
  if (method != nullptr && *method == "tools/list") co_return co_await list_tools(context, families);
  // 2.
  if (method == nullptr || *method != "tools/call") co_return refuse(kUnsupportedMethodText);
  // 3.
  auto params = request.find("params");
  if (params == request.end() || !params->is_object()) co_return refuse(kChooseToolText);
  auto name = params->find("name");
  if (name == params->end() || !name->is_string()) co_return refuse(kChooseToolText);
  // A conditional of temporaries inside a co_await is destroyed twice by g++ 12.
  Json arguments = params->contains("arguments") ? (*params)["arguments"] : Json(nullptr);
  std::string tool = name->get<std::string>();
  // 4.
  co_return co_await call_tool(context, families, std::move(tool), std::move(arguments));
}

asio::awaitable<bool> active(const app::AppHandle& app, const std::string& owner, const std::string& run,
                             std::uint64_t generation) {
  co_return co_await running_turn(app, owner, run, generation) != nullptr;
}

asio::awaitable<bool> turn_live(const DispatchContext& context) {
  co_return co_await live_turn(context.app, context.owner, context.run, context.generation, context.stop);
}

LocalCallContext local_call(const DispatchContext& context) {
  LocalCallContext call;
  call.app = context.app;
  call.owner = context.owner;
  call.run = context.run;
  call.generation = context.generation;
  call.stop = context.stop;
  call.token = context.token;
  call.purpose = std::string(calendar_grant(context.scope));
  call.operations = context.operations;
  call.receipts = context.receipts;
  call.life_context = context.life_context;
  call.active = [app = context.app, owner = context.owner, run = context.run,
                 generation = context.generation]() -> asio::awaitable<bool> {
    co_return co_await running_turn(app, owner, run, generation) != nullptr;
  };
  return call;
}

}  // namespace ostrel::ostrel_tools
