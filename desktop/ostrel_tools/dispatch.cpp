#include "desktop/ostrel_tools/dispatch.h"

#include "desktop/account/owner_guard.h"
#include "desktop/agent/agent_state.h"
#include "desktop/agent/life_context_tool.h"
#include "desktop/ostrel_tools/tool_catalog.h"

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

// Row 5: the selected records only while the run they belong to is bound.
Json life_context(const DispatchContext& context, const Json& arguments) {
  std::optional<Json> selected;
  if (context.life_context) {
    std::lock_guard held(context.life_context->lock);
    const auto& cell = context.life_context->value;
    if (cell && cell->first == context.run) selected = cell->second;
  }
  return chat_context::life_context_result(selected ? &*selected : nullptr, arguments);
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
    co_return life_context(context, arguments);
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

void BridgeReceipts::append(const std::string& run, Json receipt) {
  std::lock_guard held(lock_);
  runs_[run].push_back(std::move(receipt));
}

std::vector<Json> BridgeReceipts::of(std::string_view run) const {
  std::lock_guard held(lock_);
  auto found = runs_.find(run);
  return found == runs_.end() ? std::vector<Json>{} : found->second;
}

void BridgeReceipts::keep_only(std::string_view run) {
  std::lock_guard held(lock_);
  std::erase_if(runs_, [run](const auto& entry) { return entry.first != run; });
}

ToolFamilies missing_families() {
  ToolFamilies families;
  families.gmail_catalog = [](const DispatchContext&) -> asio::awaitable<Json> { co_return Json::array(); };
  families.is_gmail_read_tool = [](std::string_view) { return false; };
  auto nothing = [] { return Json::array(); };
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
  auto* agents = app.try_state<ostrel_agent::AgentState>();
  if (agents == nullptr) co_return false;
  auto held = co_await agents->jobs_lock.lock();
  auto job = agents->jobs.find(run);
  co_return job != agents->jobs.end() && job->second.owner == owner && job->second.generation == generation &&
      !job->second.cancelled->load();
}

asio::awaitable<bool> turn_live(const DispatchContext& context) {
  if (context.stop && context.stop->load()) co_return false;
  if (ostrel_account::account_generation(context.app) != context.generation) co_return false;
  co_return co_await active(context.app, context.owner, context.run, context.generation);
}

}  // namespace ostrel::ostrel_tools
