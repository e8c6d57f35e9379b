#include "desktop/assistant/browser_tools/browser_bridge.h"

#include <system_error>
#include <utility>

#include "core/uuid.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/browser_tools/review.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::browser_tools {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The loopback body as the review handler reads it; the server already
// holds it to the review's byte limit and deadline.
BodyReader loopback_body(loopback::Body& body) {
  return [&body](std::size_t max_bytes, Deadline) -> asio::awaitable<std::optional<std::string>> {
    auto text = co_await body.read();
    if (!text || text->size() > max_bytes) co_return std::nullopt;
    co_return std::move(*text);
  };
}

asio::awaitable<loopback::Response> serve(const loopback::Request& request, loopback::Body& body,
                                          app::AppHandle app, std::string owner, std::uint64_t generation,
                                          std::string token) {
  ReviewRequest review_request{request.method, request.target, request.authorization, loopback_body(body)};
  auto answer = co_await review(std::move(review_request), std::move(app), std::move(owner), generation,
                                std::move(token));
  co_return loopback::Response{answer.status, answer_body(answer.allowed)};
}

}  // namespace

fs::path browser_path(const app::AppHandle& app) {
  const auto& configured = app.options().browser_path;
  return configured ? *configured : fs::path(kDefaultBrowserPath);
}

std::expected<BrowserFiles, std::string> browser_files(const app::AppHandle& app) {
  // 1.
  auto node = runtimes::resolve("node", runtimes::search_paths());
  if (!node) return std::unexpected(std::string(kNeedsNodeText));
  // 2.
  if (!is_file(browser_path(app))) return std::unexpected(std::string(kNeedsChromeText));
  // 3.
  auto resources = app.resource_folder();
  if (!resources) return std::unexpected(std::string(kResourcesUnavailableText));
  // 4.
  fs::path script = *resources / kBrowserScript;
  if (!is_file(script) || !is_file(script.parent_path() / kPlaywrightCli)) {
    return std::unexpected(std::string(kNoBrowserToolsText));
  }
  // 5.
  return BrowserFiles{std::move(*node), std::move(script)};
}

bool browser_ready(const app::AppHandle& app) { return browser_files(app).has_value(); }

Json ostrel_web_tools_status(const app::AppHandle& app) {
  auto files = browser_files(app);
  return Json{{"ready", true},
              {"browserReady", files.has_value()},
              {"message", files ? std::string(kReadyMessage) : kUnavailablePrefix + files.error()}};
}

std::expected<std::unique_ptr<BrowserBridge>, std::string> BrowserBridge::start(const app::AppHandle& app,
                                                                               std::string owner,
                                                                               std::uint64_t generation) {
  auto id = uuid::random();
  if (!id) return std::unexpected(std::string(kOpenFailedText));
  std::string token = uuid::hyphenated(*id);

  loopback::ServerOptions options;
  options.path = kReviewPath;
  options.token = token;
  options.refusal = loopback::Response{403, answer_body(false)};
  options.body = {kMaxReviewBodyBytes, ReviewLimits{}.body_wait};
  options.handler = [app, owner = std::move(owner), generation, token](const loopback::Request& request,
                                                                       loopback::Body& body) {
    return serve(request, body, app, owner, generation, token);
  };
  auto server = loopback::Server::start(app.runtime().pool(), std::move(options));
  if (!server) return std::unexpected(std::string(kOpenFailedText));

  std::unique_ptr<BrowserBridge> bridge(new BrowserBridge);
  bridge->url_ = (*server)->url();
  bridge->token_ = std::move(token);
  bridge->server_ = std::move(*server);
  return bridge;
}

BrowserBridge::~BrowserBridge() = default;

std::expected<Json, std::string> BrowserBridge::config(const app::AppHandle& app) const {
  return mcp_server(app, *this);
}

std::expected<Json, std::string> mcp_server(const app::AppHandle& app, const BrowserBridge& bridge) {
  auto files = browser_files(app);
  if (!files) return std::unexpected(std::move(files.error()));
  Json env = Json::array({Json{{"name", "OSTREL_BROWSER_REVIEW_URL"}, {"value", bridge.url()}},
                          Json{{"name", "OSTREL_BROWSER_REVIEW_TOKEN"}, {"value", bridge.token()}}});
  // The script drives Debian's Chromium unless told otherwise.
  if (app.options().browser_path) {
    env.push_back(Json{{"name", "OSTREL_BROWSER_PATH"}, {"value", browser_path(app).string()}});
  }
  return Json{{"name", kBrowserServerName},
              {"command", files->node.string()},
              {"args", Json::array({files->script.string()})},
              {"env", std::move(env)}};
}

void register_commands(app::CommandTable& table) {
  table.serve("ostrel_web_tools_status", app::SyncBody([](const app::CommandCall& call, const app::Args&) {
                return app::CommandReply(ostrel_web_tools_status(call.app));
              }));
}

void attach(const app::AppHandle& app) {
  ostrel_agent::BrowserTools tools;
  tools.ready = [](const app::AppHandle& app) { return browser_ready(app); };
  tools.start = [](const app::AppHandle& app, const std::string& owner,
                   std::uint64_t generation) -> std::expected<std::unique_ptr<ostrel_agent::BrowserToolBridge>, std::string> {
    auto bridge = BrowserBridge::start(app, owner, generation);
    if (!bridge) return std::unexpected(std::move(bridge.error()));
    return std::unique_ptr<ostrel_agent::BrowserToolBridge>(std::move(*bridge));
  };
  app.state<ostrel_agent::AgentState>().services.browser_tools = std::move(tools);
}

}  // namespace ostrel::browser_tools
