#include "desktop/calendar/invitation_tools/invitation_calls.h"

#include <ctime>
#include <exception>
#include <utility>

#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/browser_tools/review.h"
#include "desktop/calendar/invitation_tools/catalog.h"
#include "desktop/calendar/invitation_tools/invitation_sending.h"
#include "desktop/calendar/invitation_tools/reply_checks.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::invitation_tools {

using json::Json;

namespace {

std::string local_today() {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  localtime_r(&now, &parts);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &parts);
  return day;
}

const Json* schema_fields(const Json& tools, std::string_view name) {
  for (const auto& tool : tools) {
    if (tool.value("name", "") != name) continue;
    return &tool["inputSchema"]["properties"];
  }
  return nullptr;
}

Json list_action(std::int64_t now) { return {{"command", "invitation_list"}, {"now", now}}; }
Json get_action(const std::string& campaign, std::int64_t now) {
  return {{"command", "invitation_get"}, {"campaign", campaign}, {"now", now}};
}
Json create_action(const Json& plan, std::int64_t now) {
  return {{"command", "invitation_create"}, {"plan", plan}, {"now", now}};
}
Json response_action(const std::string& campaign, const std::string& person, const std::string& response,
                     std::int64_t now) {
  return {{"command", "invitation_response"}, {"campaign", campaign}, {"person", person}, {"response", response},
          {"now", now}};
}
Json create_summary(const Json& plan) { return {{"plan", plan}, {"notice", kCreateNotice}}; }
Json response_summary(const std::string& campaign, const std::string& person, const Json& guest,
                      const std::string& response) {
  return {{"campaign", campaign}, {"person_id", person}, {"name", guest.value("name", Json())}, {"response", response}};
}
Json review_body(const std::string& tool, const std::string& run, const Json& summary) {
  return {{"tool", "ostrel_" + tool}, {"runId", run}, {"arguments", summary}};
}

// The flow of one tool after the common steps; `direct` is set when the
// value goes back without the last turn check.
Async<Json> dispatch(const std::string& tool, const Json& arguments, const Turn& turn, const Services& services,
                     std::int64_t now, bool& direct) {
  if (tool == "local_list_invitations") co_return co_await store(turn, services, list_action(now));
  if (tool == "local_get_invitation") {
    auto campaign = field(arguments, "campaign");
    if (!campaign) co_return std::unexpected(std::move(campaign.error()));
    co_return co_await store(turn, services, get_action(*campaign, now));
  }
  if (tool == "local_create_invitation") {
    auto reviewed = co_await review(turn, services, tool, create_summary(arguments));
    if (!reviewed) co_return std::unexpected(std::move(reviewed.error()));
    auto live = co_await active(turn);
    if (!live) co_return std::unexpected(std::move(live.error()));
    co_return co_await store(turn, services, create_action(arguments, now));
  }

  auto campaign = field(arguments, "campaign");
  if (!campaign) co_return std::unexpected(std::move(campaign.error()));
  auto person = field(arguments, "person_id");
  if (!person) co_return std::unexpected(std::move(person.error()));
  auto plan = co_await store(turn, services, get_action(*campaign, now));
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  auto invited = guest(*plan, *person);
  if (!invited) co_return std::unexpected(std::move(invited.error()));

  if (tool == "local_send_invitation") {
    co_return co_await send_invitation(turn, services, arguments, now, *campaign, *person, *plan, *invited, direct);
  }
  if (tool == "local_check_invitation_replies") {
    co_return co_await check_replies(turn, services, *campaign, *person, *invited);
  }
  if (tool == "local_set_invitation_response") {
    auto response = field(arguments, "response");
    if (!response) co_return std::unexpected(std::move(response.error()));
    auto reviewed = co_await review(turn, services, tool, response_summary(*campaign, *person, *invited, *response));
    if (!reviewed) co_return std::unexpected(std::move(reviewed.error()));
    auto live = co_await active(turn);
    if (!live) co_return std::unexpected(std::move(live.error()));
    co_return co_await store(turn, services, response_action(*campaign, *person, *response, now));
  }
  co_return std::unexpected(std::string(kUnknownToolText));
}

}  // namespace

Services program_services() {
  Services services;
  services.worker = [](const Turn& turn, Json action) -> Async<Json> {
    co_return co_await local_store::request(turn.app, turn.generation, turn.owner, std::move(action));
  };
  services.review_handler = [](const Turn& turn, std::string body) -> Async<std::string> {
    browser_tools::ReviewRequest request;
    request.method = "POST";
    request.target = "/review";
    request.authorization = "Bearer " + turn.token;
    request.body = browser_tools::given_body(std::move(body));
    auto answer = co_await browser_tools::review(std::move(request), turn.app, turn.owner, turn.generation, turn.token);
    co_return json::dump(browser_tools::answer_body(answer.allowed));
  };
  services.messages = program_message_actions();
  services.today = local_today;
  return services;
}

Json wrap(const Json& value) {
  return {{"content", Json::array({{{"type", "text"}, {"text", json::dump(value)}}})}, {"structuredContent", value}};
}

Async<void> active(const Turn& turn) {
  auto failed = [] { return std::unexpected(std::string(kTurnCancelledText)); };
  auto* agent = turn.app.try_state<ostrel_agent::AgentState>();
  if (agent == nullptr) co_return failed();
  auto held = co_await agent->jobs_lock.lock();
  if (turn.cancel && turn.cancel->load()) co_return failed();
  const std::uint64_t current = ostrel_account::account_generation(turn.app);
  if (current != turn.generation) co_return failed();
  auto job = agent->jobs.find(turn.run);
  if (job == agent->jobs.end()) co_return failed();
  if (job->second.owner != turn.owner || job->second.generation != current ||
      (job->second.cancelled && job->second.cancelled->load())) {
    co_return failed();
  }
  co_return std::expected<void, std::string>{};
}

Async<Json> store(const Turn& turn, const Services& services, Json action) {
  std::expected<Json, std::string> result = std::unexpected(std::string(kStoreText));
  try {
    result = co_await services.worker(turn, std::move(action));
  } catch (const std::exception&) {
    result = std::unexpected(std::string(kStoreText));
  }
  if (!result) co_return std::unexpected(std::string(kStoreText));
  co_return std::move(*result);
}

Async<void> review(const Turn& turn, const Services& services, const std::string& tool, Json summary) {
  std::string body;
  try {
    body = json::dump(review_body(tool, turn.run, summary));
  } catch (const std::exception&) {
    co_return std::unexpected(std::string(kReviewUnavailableText));
  }
  auto answered = co_await services.review_handler(turn, std::move(body));
  if (!answered) co_return std::unexpected(std::string(kReviewUnavailableText));
  auto parsed = json::parse_strict(*answered);
  if (!parsed) co_return std::unexpected(std::string(kReviewUnavailableText));
  if (!parsed->is_object() || parsed->value("allowed", Json()) != Json(true)) {
    co_return std::unexpected(std::string(kNotApprovedText));
  }
  co_return std::expected<void, std::string>{};
}

Async<Json> call(std::string tool, Json arguments, Turn turn, const Services& services) {
  auto live = co_await active(turn);
  if (!live) co_return std::unexpected(std::move(live.error()));
  if (!arguments.is_object()) co_return std::unexpected(std::string(kInvalidFieldsText));
  const Json tools = catalog();
  const Json* fields = schema_fields(tools, tool);
  if (fields == nullptr) co_return std::unexpected(std::string(kUnknownToolText));
  for (const auto& [key, value] : arguments.items()) {
    if (!fields->contains(key)) co_return std::unexpected(std::string(kUnsupportedFieldsText));
  }
  const std::int64_t now = services.messages.now();

  bool direct = false;
  auto value = co_await dispatch(tool, arguments, turn, services, now, direct);
  if (!value) co_return std::unexpected(std::move(value.error()));
  if (!direct) {
    auto still = co_await active(turn);
    if (!still) co_return std::unexpected(std::move(still.error()));
  }
  co_return wrap(*value);
}

}  // namespace ostrel::invitation_tools
