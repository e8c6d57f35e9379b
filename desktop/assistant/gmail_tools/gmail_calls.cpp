#include "desktop/assistant/gmail_tools/gmail_calls.h"

#include <optional>

#include "core/uuid.h"
#include "desktop/account/grants.h"
#include "desktop/assistant/gmail_tools/gmail_guard.h"
#include "desktop/sign_in/grant_request.h"

namespace ostrel::gmail_tools {

using json::Json;

namespace {

constexpr char kMailPurpose[] = "mail";

}  // namespace

boost::asio::awaitable<GmailResult> rpc(app::AppHandle app, std::string owner, std::string method, Json params) {
  auto id = uuid::random();
  if (!id) co_return std::unexpected(std::move(id.error()));
  std::string request_id = uuid::hyphenated(*id);
  std::optional<Json> request = rpc_request(request_id, method, params);
  auto reply = co_await ostrel_account::grant_request(app, std::move(owner), kMailPurpose, std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return rpc_result(*reply, request_id);
}

boost::asio::awaitable<GmailResult> call(app::AppHandle app, std::string owner, std::string name, Json arguments) {
  auto ready = ostrel_account::mail_grant_ready(app, owner);
  if (!ready) co_return std::unexpected(std::move(ready.error()));
  if (!*ready) co_return permission_notice_result();
  if (arguments.is_null()) arguments = Json::object();
  if (!arguments.is_object()) co_return std::unexpected(std::string(kInvalidFieldsText));
  Json params = {{"name", std::move(name)}, {"arguments", std::move(arguments)}};
  auto result = co_await rpc(std::move(app), std::move(owner), "tools/call", std::move(params));
  if (!result) co_return result;
  co_return mark_untrusted(std::move(*result));
}

}  // namespace ostrel::gmail_tools
