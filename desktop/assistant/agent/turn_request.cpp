#include "core/unix_time.h"
#include "desktop/assistant/agent/turn_request.h"

#include <chrono>
#include <utility>

#include "desktop/account/chat_preferences.h"
#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/agent/turn_runner.h"
#include "desktop/assistant/chat_artifacts/image_validation.h"
#include "desktop/local_store/store_bridge.h"
#include "runtime-connections/acp/approvals.h"
#include "runtime-connections/hosted.h"
#include "runtime-connections/modes.h"

namespace ostrel::ostrel_agent {

namespace {

namespace asio = boost::asio;
using runtimes::ChatMode;
using runtimes::acp::Approvals;
using Started = std::expected<std::string, std::string>;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }
std::unexpected<std::string> pre_turn(std::string_view text) { return std::unexpected(kPreTurn + std::string(text)); }

bool supported_runtime(std::string_view runtime) {
  return runtime == "claude" || runtime == "cursor" || runtime == "codex" || runtime == "local";
}

template <typename T>
std::optional<T> get_optional(const app::Args& args, std::string_view key) {
  if (!args.has(key)) return std::nullopt;
  return args.at(key).get<T>();
}

// The worker record of the new turn.
json::Json start_turn_action(const TurnRequest& request, const std::string& run_id, ChatMode mode) {
  return {
      {"command", "start_turn"},
      {"turn",
       {{"runId", run_id},
        {"question", request.question},
        {"images", request.images},
        {"runtime", request.runtime_id},
        {"sections", request.sections},
        {"createdAt", unix_ms()},
        {"state", "running"},
        {"answer", nullptr},
        {"mode", mode.text()},
        {"auto", request.auto_mode}}},
  };
}

// Steps 1 to 14: everything the request alone decides, before the account
// is looked at.
asio::awaitable<std::expected<TurnSetup, std::string>> checked_setup(const RequestChecks& checks,
                                                                     const TurnRequest& request) {
  TurnSetup setup;
  // 1.
  setup.agent_name = clean_agent_name(request.agent_name);
  // 2.
  if (!supported_runtime(request.runtime_id)) co_return refuse(kUnsupportedAssistantText);
  setup.runtime = request.runtime_id;
  bool local = setup.runtime == "local";
  // 3.
  if (local) {
    if (request.model && !request.model->empty()) setup.model = request.model;
  } else {
    if (!checks.model || !checks.effort) co_return refuse(kTurnsUnavailableText);
    auto model = checks.model(request.model);
    if (!model) co_return pre_turn(model.error());
    auto effort = checks.effort(request.effort, model->has_value());
    if (!effort) co_return pre_turn(effort.error());
    setup.model = std::move(*model);
    setup.effort = std::move(*effort);
  }
  // 4.
  auto mode = ChatMode::parse(request.mode);
  if (!mode) co_return pre_turn(mode.error());
  setup.requested_mode = *mode;
  setup.mode = local && (*mode == ChatMode::Agent || *mode == ChatMode::Inbox) ? ChatMode(ChatMode::Ask) : *mode;
  // 5.
  if (auto refused = chat_artifacts::validate_images(request.images)) co_return pre_turn(*refused);
  // 6.
  if (local) {
    if (!request.images.empty()) co_return refuse(kLocalImagesText);
    if (!checks.local_target) co_return refuse(kTurnsUnavailableText);
    auto target = co_await checks.local_target(request.local_endpoint, setup.model);
    if (!target) co_return pre_turn(target.error());
    setup.local_target = std::move(*target);
  }
  // 7.
  setup.use_acp = request.acp.value_or(true) && !local;
  if (!setup.use_acp && !request.images.empty()) co_return refuse(kImagesNeedConnectionText);
  // 8.
  setup.computer_access =
      request.computer_access && setup.mode == ChatMode::Agent && !local && setup.runtime != "cursor";
  auto approvals = Approvals::parse(request.approvals);
  if (!approvals) co_return pre_turn(approvals.error());
  setup.approvals = setup.computer_access ? *approvals : Approvals{};
  if (setup.computer_access) {
    if (!checks.project_directory) co_return refuse(kTurnsUnavailableText);
    auto folder = checks.project_directory(request.project_directory);
    if (!folder) co_return pre_turn(folder.error());
    setup.project_directory = std::move(*folder);
  }
  // 9.
  setup.web_access = request.web_access && setup.mode != ChatMode::Inbox && !local;
  setup.data_tools =
      request.data_tools && (setup.mode == ChatMode::Agent || setup.mode == ChatMode::Inbox) && !local;
  setup.trusted_edits = setup.data_tools && request.trusted_edits;
  setup.linear_tools = request.linear_tools && setup.mode == ChatMode::Agent && !local;
  // 10.
  auto hosted = runtimes::hosted::parse(request.hosted_connectors);
  if (!hosted) co_return pre_turn(hosted.error());
  if (setup.use_acp && setup.mode != ChatMode::Build && runtimes::hosted::provider(setup.runtime)) {
    for (const auto* service : *hosted) setup.hosted_connectors.emplace_back(service->id);
  }
  // 11.
  if (!setup.use_acp && (setup.computer_access || setup.web_access || setup.data_tools || setup.linear_tools)) {
    co_return refuse(kToolsNeedConnectionText);
  }
  // 12. to 14. These texts go to the owner as they are.
  if (!checks.sections || !checks.page || !checks.prompt) co_return refuse(kTurnsUnavailableText);
  auto sections = checks.sections(request.sections);
  if (!sections) co_return refuse(sections.error());
  setup.context_sections = std::move(*sections);
  auto page = checks.page(request.page_context.value_or(json::Json(nullptr)), request.sections);
  if (!page) co_return refuse(page.error());
  setup.page = std::move(*page);
  if (auto refused = checks.prompt(request.question, request.history)) co_return refuse(*refused);

  setup.question = request.question;
  setup.history = request.history;
  setup.images = json::Json(request.images);
  setup.sections = request.sections;
  setup.local_app_access = request.local_app_access;
  co_return setup;
}

}  // namespace

TurnRequest TurnRequest::from_args(const app::Args& args) {
  TurnRequest r;
  r.expected_owner = args.text("expectedOwner");
  r.runtime_id = args.text("runtimeId");
  r.question = args.text("question");
  if (args.has("images")) r.images = args.at("images").get<std::vector<json::Json>>();
  r.sections = args.at("sections").get<std::vector<std::string>>();
  r.history = args.at("history");
  r.acp = args.optional_flag("acp");
  r.computer_access = args.optional_flag("computerAccess").value_or(false);
  r.project_directory = args.optional_text("projectDirectory");
  r.web_access = args.optional_flag("webAccess").value_or(false);
  r.data_tools = args.optional_flag("dataTools").value_or(false);
  r.linear_tools = args.optional_flag("linearTools").value_or(false);
  if (args.has("hostedConnectors")) r.hosted_connectors = args.at("hostedConnectors").get<std::vector<std::string>>();
  r.page_context = get_optional<json::Json>(args, "pageContext");
  r.local_app_access = get_optional<json::Json>(args, "localAppAccess");
  r.model = args.optional_text("model");
  r.approvals = args.optional_text("approvals");
  r.mode = args.optional_text("mode");
  r.effort = args.optional_text("effort");
  r.local_endpoint = args.optional_text("localEndpoint");
  r.auto_mode = args.optional_flag("autoMode").value_or(false);
  r.agent_name = args.optional_text("agentName");
  r.trusted_edits = args.optional_flag("trustedEdits").value_or(false);
  return r;
}

asio::awaitable<Started> start_ostrel_turn(app::AppHandle app, TurnRequest request) {
  auto& agent = app.state<AgentState>();
  auto checked = co_await checked_setup(agent.services.checks, request);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  TurnSetup setup = std::move(*checked);

  // 15. and 16.
  std::uint64_t generation = ostrel_account::account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return refuse(kSignInText);
  if ((*status)->sub != request.expected_owner || ostrel_account::account_generation(app) != generation) {
    co_return refuse(kStartNewTurnText);
  }
  // 17. The generation of the Linear connection the turn is started for.
  if (setup.linear_tools) {
    const LinearTools& linear = agent.services.linear_tools;
    if (!linear.status || !linear.start) co_return refuse(kToolsUnavailableText);
    auto status = co_await linear.status(app, request.expected_owner);
    if (!status) co_return refuse(kLinearUnavailableText);
    const json::Json* connected = status->is_object() ? &(*status)["connected"] : nullptr;
    if (connected == nullptr || !connected->is_boolean() || !connected->get<bool>()) {
      co_return refuse(kConnectLinearText);
    }
    const json::Json& generation_value = (*status)["generation"];
    if (!generation_value.is_number_integer() || generation_value.get<std::int64_t>() < 0) {
      co_return refuse(kLinearUnavailableText);
    }
    setup.linear_generation = generation_value.get<std::uint64_t>();
  }
  // 18. The catalogue's own failure text is not shown.
  if (setup.data_tools) {
    const DataTools& tools = agent.services.data_tools;
    if (!tools.start || !tools.catalog) co_return refuse(kToolsUnavailableText);
    auto catalog = co_await tools.catalog(app, request.expected_owner);
    if (!catalog) co_return refuse(kCatalogUnreachableText);
    auto listed = catalog->is_object() ? catalog->find("tools") : catalog->end();
    if (!catalog->is_object() || listed == catalog->end() || !listed->is_array()) co_return refuse(kNoCatalogText);
    if (ostrel_account::account_generation(app) != generation) co_return refuse(kAccountChangedText);
  }

  // 19.
  auto run_id = local_store::request_id();
  if (!run_id) co_return std::unexpected(std::move(run_id.error()));
  auto [decisions, decision_receiver] = channel::bounded<runtimes::acp::Decision>(kDecisionRoom);
  auto [steers, steer_receiver] = channel::bounded<runtimes::acp::Steer>(kSteerRoom);
  setup.app = app;
  setup.run_id = *run_id;
  setup.owner = request.expected_owner;
  setup.generation = generation;
  setup.decisions.emplace(std::move(decision_receiver));
  setup.steers.emplace(std::move(steer_receiver));

  {
    // 20. to 22.
    auto control = co_await agent.control_lock.lock();
    if (ostrel_account::account_generation(app) != generation) co_return refuse(kAccountChangedText);
    agent.control.bind(setup.owner, generation);
    if (agent.control.stopped) co_return refuse(kAgentStoppedText);
    auto jobs = co_await agent.jobs_lock.lock();
    if (!agent.jobs.empty()) co_return refuse(kTurnRunningText);
    // 23.
    auto recorded = co_await local_store::request(app, generation, setup.owner,
                                                  start_turn_action(request, setup.run_id, setup.mode));
    if (!recorded) co_return std::unexpected(std::move(recorded.error()));
    // 24.
    agent.jobs.emplace(setup.run_id, AgentJob{setup.owner, setup.cancelled, std::move(decisions), std::move(steers),
                                              setup.steering, generation, 0, setup.permissions});
    setup.turn_number = ++agent.current_turn;
    // `jobs` goes before `control`.
    jobs.release();
  }

  // 25.
  TurnTask task = agent.services.task;
  if (!task) {
    task = [](TurnSetup&, TurnSlots&) -> asio::awaitable<TurnResult> {
      co_return std::unexpected(std::string(kTurnsUnavailableText));
    };
  }
  std::string started = setup.run_id;
  app.runtime().spawn(turn_runner(std::move(setup), std::move(task)));
  co_return started;
}

}  // namespace ostrel::ostrel_agent
