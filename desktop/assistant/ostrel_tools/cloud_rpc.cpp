#include "desktop/assistant/ostrel_tools/cloud_rpc.h"

#include <optional>
#include <utility>

#include "core/jsonrpc.h"
#include "core/uuid.h"
#include "desktop/sign_in/grant_request.h"

namespace ostrel::ostrel_tools {

namespace {

using json::Json;

constexpr char kQaPurpose[] = "qa";

}  // namespace

Json rpc_request(std::string_view id, std::string_view method, const Json& params) {
  return jsonrpc::request(id, method, params);
}

JsonResult rpc_reply(const Json& reply, std::string_view id) {
  return jsonrpc::result(reply, id, {kNotConfirmedText, kInvalidToolResponseText});
}

boost::asio::awaitable<JsonResult> rpc(Json params, app::AppHandle app, std::string owner, std::string method) {
  auto id = uuid::random();
  if (!id) co_return std::unexpected(std::string(kToolIdFailedText));
  std::string request_id = uuid::hyphenated(*id);
  std::optional<Json> request = rpc_request(request_id, method, params);
  auto reply = co_await ostrel_account::grant_request(app, std::move(owner), kQaPurpose, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return rpc_reply(*reply, request_id);
}

Json catalog_params() { return Json{{"listing", "agent"}}; }

boost::asio::awaitable<JsonResult> catalog(app::AppHandle app, std::string owner) {
  co_return co_await rpc(catalog_params(), std::move(app), std::move(owner), std::string("tools/list"));
}

const Json* catalog_entry(const Json& catalog, std::string_view name) {
  if (!catalog.is_object()) return nullptr;
  auto tools = catalog.find("tools");
  if (tools == catalog.end() || !tools->is_array()) return nullptr;
  for (const auto& tool : *tools) {
    if (!tool.is_object()) continue;
    auto named = tool.find("name");
    if (named != tool.end() && named->is_string() && named->get_ref<const std::string&>() == name) return &tool;
  }
  return nullptr;
}

boost::asio::awaitable<JsonResult> known_tool(app::AppHandle app, std::string owner, std::string name) {
  auto listed = co_await catalog(std::move(app), std::move(owner));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const Json* entry = catalog_entry(*listed, name);
  if (entry == nullptr) co_return std::unexpected(std::string(kNotInCatalogText));
  co_return *entry;
}

}  // namespace ostrel::ostrel_tools
