#include "desktop/assistant/ostrel_tools/tool_bridge.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::ostrel_tools {

namespace {

namespace asio = boost::asio;
using json::Json;

}  // namespace

// What every connection of one bridge shares: captured once at start, and
// the bridge's cells and maps by reference.
struct ToolBridge::Service {
  app::AppHandle app;
  std::string owner;
  std::uint64_t generation = 0;
  ToolScope scope;
  std::string token;
  std::shared_ptr<const ToolFamilies> families;

  mutable std::mutex run_lock;
  std::string run;  // under `run_lock`

  std::shared_ptr<OperationCache> operations = std::make_shared<OperationCache>();
  std::shared_ptr<RunReceipts> receipts = std::make_shared<RunReceipts>();
  std::shared_ptr<LifeContextCell> life_context = std::make_shared<LifeContextCell>();
  std::shared_ptr<std::atomic<bool>> trusted_edits = std::make_shared<std::atomic<bool>>(false);

  std::string bound_run() const {
    std::lock_guard held(run_lock);
    return run;
  }
};

namespace {

asio::awaitable<loopback::Response> serve(std::shared_ptr<ToolBridge::Service> service, loopback::Body& body) {
  // 2.
  if (ostrel_account::account_generation(service->app) != service->generation) {
    co_return response(403, Json{{"error", kExpiredText}});
  }
  // 3.
  std::string run = service->bound_run();
  auto stop = co_await running_turn(service->app, service->owner, run, service->generation);
  if (!stop) co_return response(403, Json{{"error", kNoActiveTurnText}});
  // 4. The deadline covers reading and parsing together.
  auto started = std::chrono::steady_clock::now();
  auto text = co_await body.read();
  std::expected<Json, std::string> parsed =
      text ? json::parse_strict(*text) : std::unexpected(std::string("unreadable"));
  if (!parsed || std::chrono::steady_clock::now() - started > kRequestDeadline) {
    co_return response(400, Json{{"error", kInvalidRequestText}});
  }
  // 5.
  DispatchContext context{service->app,        service->owner,   service->scope,    std::move(run),
                          service->operations, service->receipts, service->generation, std::move(stop),
                          service->token,      service->life_context, service->trusted_edits};
  JsonResult result = co_await handle(*parsed, context, *service->families);
  // 6.
  co_return response(200, result ? std::move(*result) : tool_error(result.error()));
}

}  // namespace

loopback::Response response(unsigned status, Json value) { return {status, std::move(value)}; }

std::expected<std::unique_ptr<ToolBridge>, std::string> ToolBridge::start(
    const app::AppHandle& app, std::string owner, std::string run, std::uint64_t generation, ToolScope scope,
    std::shared_ptr<const ToolFamilies> families) {
  auto id = uuid::random();
  if (!id || !families) return std::unexpected(std::string(kOpenFailedText));
  auto service = std::make_shared<Service>();
  service->app = app;
  service->owner = std::move(owner);
  service->generation = generation;
  service->scope = scope;
  service->token = uuid::hyphenated(*id);
  service->families = std::move(families);
  service->run = std::move(run);

  loopback::ServerOptions options;
  options.path = kBridgePath;
  options.token = service->token;
  options.refusal = response(403, Json{{"error", kExpiredText}});
  options.body = {kMaxRequestBytes, kRequestDeadline};
  options.handler = [service](const loopback::Request&, loopback::Body& body) { return serve(service, body); };
  auto server = loopback::Server::start(app.runtime().pool(), std::move(options));
  if (!server) return std::unexpected(std::string(kOpenFailedText));

  std::unique_ptr<ToolBridge> bridge(new ToolBridge);
  bridge->url_ = (*server)->url();
  bridge->token_ = service->token;
  bridge->service_ = std::move(service);
  bridge->server_ = std::move(*server);
  return bridge;
}

ToolBridge::~ToolBridge() = default;

void ToolBridge::bind_run(std::string_view run) {
  {
    std::lock_guard held(service_->run_lock);
    service_->run = std::string(run);
  }
  service_->receipts->keep_only(run);
  std::lock_guard held(service_->life_context->lock);
  service_->life_context->value.reset();
}

void ToolBridge::set_trusted_edits(bool trusted) { service_->trusted_edits->exchange(trusted); }

void ToolBridge::bind_life_context(std::string_view run, Json selected) {
  std::lock_guard held(service_->life_context->lock);
  service_->life_context->value.emplace(std::string(run), std::move(selected));
}

std::vector<Json> ToolBridge::receipts(std::string_view run) const { return service_->receipts->of(run); }

std::expected<Json, std::string> ToolBridge::config(const app::AppHandle& app) const {
  return server_entry(app, url_, token_);
}

std::expected<Json, std::string> server_entry(const app::AppHandle& app, std::string_view url,
                                              std::string_view token) {
  // 1.
  auto node = runtimes::resolve("node", runtimes::search_paths());
  if (!node) return std::unexpected(std::string(kNeedsNodeText));
  // 2.
  auto resources = app.resource_folder();
  if (!resources) return std::unexpected(std::string(kToolsUnavailableText));
  // 3.
  std::filesystem::path script = *resources / kServerScript;
  std::error_code error;
  if (!std::filesystem::is_regular_file(script, error)) return std::unexpected(std::string(kScriptMissingText));
  // 4.
  return Json{{"name", kServerName},
              {"command", node->string()},
              {"args", Json::array({script.string()})},
              {"env", Json::array({Json{{"name", "OSTREL_DATA_URL"}, {"value", url}},
                                   Json{{"name", "OSTREL_DATA_TOKEN"}, {"value", token}}})}};
}

}  // namespace ostrel::ostrel_tools
