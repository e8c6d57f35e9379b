#include "desktop/assistant/linear/linear_bridge.h"

#include <exception>
#include <utility>

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/browser_tools/review.h"
#include "desktop/assistant/linear/authorization.h"
#include "desktop/assistant/linear/connection.h"
#include "desktop/assistant/linear/connection_status.h"
#include "desktop/assistant/linear/record.h"
#include "desktop/assistant/linear/worker_run.h"
#include "runtime-connections/managed_resolution.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::linear {

namespace {

namespace asio = boost::asio;
using json::Json;

constexpr char kReviewWrite[] = "review_write";
constexpr char kAuthorize[] = "authorize";
constexpr char kCredentials[] = "credentials";
constexpr char kSaveCredentials[] = "save_credentials";
constexpr char kOpenAuthorization[] = "open_authorization";

loopback::Response refusal() { return response(403, Json{{"error", kExpiredText}}); }

// Neither the account nor the Linear connection has moved since the bridge
// started.
bool current(const BridgeContext& context) {
  return ostrel_account::account_generation(context.app) == context.account_generation &&
         context.app.state<LinearState>().generation.load() == context.linear_generation;
}

std::optional<std::string> bound_run(const BridgeContext& context) {
  std::lock_guard held(context.cells->run_lock);
  return context.cells->run_id;
}

// A turn bridge answers only while its run is going for its owner and
// account generation and is not being cancelled.
asio::awaitable<bool> turn_running(const BridgeContext& context) {
  auto run = bound_run(context);
  if (!run) co_return false;
  auto* agents = context.app.try_state<ostrel_agent::AgentState>();
  if (agents == nullptr) co_return false;
  auto held = co_await agents->jobs_lock.lock();
  auto job = agents->jobs.find(*run);
  co_return job != agents->jobs.end() && job->second.owner == context.owner &&
      job->second.generation == context.account_generation && !job->second.cancelled->load();
}

const Json* member(const Json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(name);
  return found == value.end() ? nullptr : &*found;
}

// The owner's review of one Linear change, asked of the review handler in
// process as the browser tool server would ask it. The review's own answer
// is the result, whatever its status.
asio::awaitable<std::optional<Json>> review_write(const BridgeContext& context, const Json& params) {
  // 1. and 2.
  auto run = bound_run(context);
  if (!run) co_return std::nullopt;
  const Json* tool = member(params, "tool");
  if (tool == nullptr || !tool->is_string() || !reviewable_tool(tool->get_ref<const std::string&>())) {
    co_return std::nullopt;
  }
  // 3. and 4.
  const Json* arguments = member(params, "arguments");
  Json review = {{"tool", kReviewToolPrefix + tool->get<std::string>()},
                 {"runId", *run},
                 {"arguments", arguments != nullptr ? *arguments : Json(nullptr)},
                 {"notice", kReviewNotice}};
  std::string text;
  try {
    text = json::dump(review);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  browser_tools::ReviewRequest request{"POST", browser_tools::kReviewPath, "Bearer " + context.token,
                                       browser_tools::given_body(std::move(text))};
  auto answer = co_await browser_tools::review(std::move(request), context.app, context.owner,
                                               context.account_generation, context.token);
  // 5. The owner may have thought while the connection or account moved.
  if (!current(context)) co_return std::nullopt;
  co_return browser_tools::answer_body(answer.allowed);
}

// "authorize", "credentials", "save_credentials" and "open_authorization",
// with the store lock held.
std::optional<Json> stored_method(const BridgeContext& context, const BridgeCall& call) {
  const bool turn = !context.connect_mode;
  auto saved = [&]() -> std::optional<Record> {
    auto loaded = load(context.app, context.owner);
    if (!loaded || !*loaded) return std::nullopt;
    return std::move(**loaded);
  };
  if (call.method == kAuthorize) {
    auto record = saved();
    if (!record || record->access != kReadWrite) return std::nullopt;
    auto run = bound_run(context);
    return Json{{"source", record->source},
                {"binding", record->binding},
                {"runId", run ? Json(*run) : Json(nullptr)}};
  }
  if (call.method == kCredentials) {
    if (!turn) {
      std::lock_guard held(context.cells->pending_lock);
      return context.cells->pending_credentials;
    }
    auto record = saved();
    if (!record) return std::nullopt;
    return record->credentials;
  }
  if (call.method == kSaveCredentials) {
    if (!call.params.is_object()) return std::nullopt;
    if (!turn) {
      std::lock_guard held(context.cells->pending_lock);
      context.cells->pending_credentials = call.params;
      return Json{{"saved", true}};
    }
    auto record = saved();
    if (!record || record->source != kDirect) return std::nullopt;
    record->credentials = call.params;
    if (!save(context.app, context.owner, *record)) return std::nullopt;
    return Json{{"saved", true}};
  }
  if (call.method == kOpenAuthorization && !turn) {
    const Json* url = member(call.params, "url");
    if (url == nullptr || !url->is_string()) return std::nullopt;
    const auto& address = url->get_ref<const std::string&>();
    if (!authorization_url(linear_host(context.app), address)) return std::nullopt;
    if (!context.app.open_link(address)) return std::nullopt;
    return Json{{"opened", true}};
  }
  return std::nullopt;
}

}  // namespace

loopback::Response response(unsigned status, Json value) { return {status, std::move(value)}; }

asio::awaitable<loopback::Response> handle(const loopback::Request& request, loopback::Body& body,
                                           std::shared_ptr<const BridgeContext> context) {
  // 1. and 2.
  if (!loopback::passes_gate(request, kBridgePath, context->token)) co_return refusal();
  // 3. and 4.
  if (!current(*context)) co_return refusal();
  if (!context->connect_mode) {
    auto running = co_await turn_running(*context);
    if (!running) co_return refusal();
  }
  // 5. The deadline covers reading and parsing together.
  auto started = std::chrono::steady_clock::now();
  auto text = co_await body.read();
  if (!text) co_return refusal();
  auto call = read_call(*text);
  if (!call || std::chrono::steady_clock::now() - started > kRequestDeadline) co_return refusal();
  // 6.
  if (call->method == kReviewWrite) {
    if (context->connect_mode) co_return refusal();
    auto result = co_await review_write(*context, call->params);
    if (!result) co_return refusal();
    co_return response(200, std::move(*result));
  }
  // 7. and 8.
  auto& state = context->app.state<LinearState>();
  auto held = co_await state.store.lock();
  if (!current(*context)) co_return refusal();
  auto result = stored_method(*context, *call);
  if (!result) co_return refusal();
  co_return response(200, std::move(*result));
}

std::expected<std::unique_ptr<LinearBridge>, std::string> LinearBridge::start(const app::AppHandle& app,
                                                                             std::string owner,
                                                                             std::uint64_t account_generation,
                                                                             std::optional<std::string> run_id,
                                                                             bool connect) {
  auto id = uuid::random();
  if (!id) return std::unexpected(std::string(kBridgeUnavailableText));
  auto context = std::make_shared<BridgeContext>();
  context->app = app;
  context->owner = std::move(owner);
  context->token = uuid::hyphenated(*id);
  context->cells = std::make_shared<BridgeCells>();
  context->cells->run_id = std::move(run_id);
  context->account_generation = account_generation;
  context->linear_generation = app.state<LinearState>().generation.load();
  context->connect_mode = connect;

  loopback::ServerOptions options;
  options.path = kBridgePath;
  options.token = context->token;
  options.refusal = refusal();
  options.body = {kMaxRequestBytes, kRequestDeadline};
  std::shared_ptr<const BridgeContext> shared = context;
  options.handler = [shared](const loopback::Request& request, loopback::Body& body) {
    return handle(request, body, shared);
  };
  auto server = loopback::Server::start(app.runtime().pool(), std::move(options));
  if (!server) return std::unexpected(std::string(kBridgeUnavailableText));

  std::unique_ptr<LinearBridge> bridge(new LinearBridge);
  bridge->url_ = (*server)->url();
  bridge->context_ = std::move(context);
  bridge->server_ = std::move(*server);
  return bridge;
}

LinearBridge::~LinearBridge() = default;

Json LinearBridge::pending_credentials() const {
  std::lock_guard held(context_->cells->pending_lock);
  return context_->cells->pending_credentials;
}

void LinearBridge::bind_run(std::string_view run_id) {
  std::lock_guard held(context_->cells->run_lock);
  context_->cells->run_id = std::string(run_id);
}

std::expected<Json, std::string> LinearBridge::config(const app::AppHandle& app) const {
  auto launcher = worker(app);
  if (!launcher) return std::unexpected(std::move(launcher.error()));
  Json env = Json::array({Json{{"name", "OSTREL_LINEAR_URL"}, {"value", url_}},
                          Json{{"name", "OSTREL_LINEAR_TOKEN"}, {"value", context_->token}}});
  if (auto codex = runtimes::managed::provider_cli("codex", runtimes::search_paths())) {
    env.push_back(Json{{"name", "OSTREL_CODEX_PATH"}, {"value", codex->string()}});
  }
  return Json{{"name", kLinearServerName},
              {"command", launcher->node.string()},
              {"args", Json::array({launcher->script.string()})},
              {"env", std::move(env)}};
}

void attach(const app::AppHandle& app) {
  {
    auto& bridges = app.state<LinearState>().bridges;
    std::lock_guard held(bridges.lock);
    bridges.value = [](const app::AppHandle& app, const std::string& owner,
                       std::uint64_t account_generation)
        -> std::expected<std::unique_ptr<ConnectionBridge>, std::string> {
      auto bridge = LinearBridge::start(app, owner, account_generation, std::nullopt, true);
      if (!bridge) return std::unexpected(std::move(bridge.error()));
      return std::unique_ptr<ConnectionBridge>(std::move(*bridge));
    };
  }
  ostrel_agent::LinearTools tools;
  tools.status = [](app::AppHandle app, std::string owner) { return linear_status(std::move(app), std::move(owner)); };
  tools.start = [](const app::AppHandle& app, const std::string& owner, std::uint64_t account_generation,
                   const std::string& run_id) -> std::expected<std::unique_ptr<ostrel_agent::LinearToolBridge>, std::string> {
    auto bridge = LinearBridge::start(app, owner, account_generation, run_id, false);
    if (!bridge) return std::unexpected(std::move(bridge.error()));
    return std::unique_ptr<ostrel_agent::LinearToolBridge>(std::move(*bridge));
  };
  app.state<ostrel_agent::AgentState>().services.linear_tools = std::move(tools);
}

}  // namespace ostrel::linear
