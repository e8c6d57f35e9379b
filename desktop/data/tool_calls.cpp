#include "desktop/data/tool_calls.h"

#include <cmath>
#include <limits>
#include <optional>

#include "desktop/sign_in/grant_request.h"

namespace ostrel::ostrel_data {

namespace {

using json::Json;

struct CodeSentence {
  std::string_view code;
  std::string_view sentence;
};

constexpr CodeSentence kCodeSentences[] = {
    {"invalid_token", "Ostrel sync authorization expired or was revoked. Reconnect Ostrel sync."},
    {"AUTH_REQUIRED", "Ostrel sync authorization expired or was revoked. Reconnect Ostrel sync."},
    {"Person not found", "This contact no longer exists in Ostrel. Refresh Contacts before linking."},
    {"Account not found", "The saved Instagram account no longer exists in Ostrel. Your pending request is preserved."},
    {"INSUFFICIENT_SCOPE",
     "Ostrel did not grant contact access. Reconnect Ostrel sync and allow contact read and write access."},
    {"insufficient_scope",
     "Ostrel did not grant contact access. Reconnect Ostrel sync and allow contact read and write access."},
    {"request_in_progress",
     "The previous link request is still being processed. Wait a moment, then retry the saved request."},
    {"USER_ACTION_REQUIRED",
     "This contact action is unavailable for the desktop connection on the server. Reconnecting will not fix this."},
};

std::optional<std::string> text_of(const Json& value, const char* key) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The outer `code` when it is a whole number that fits 64 signed bits.
std::optional<std::int64_t> rpc_code(const Json& error) {
  if (!error.is_object()) return std::nullopt;
  auto it = error.find("code");
  if (it == error.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

ToolRoute tool_route(std::string_view tool) {
  if (tool.size() >= 3 && tool.starts_with("qa:")) return {"qa", std::string(tool.substr(3))};
  if (tool == "delete_event") return {"qa", std::string(tool)};
  if (tool == "get_goals" || tool == "create_goal" || tool == "update_goal") return {"goals", std::string(tool)};
  return {"tools", std::string(tool)};
}

Json tool_call_request(const std::string& id, const ToolRoute& route, const Json& arguments) {
  return Json{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", route.name}, {"arguments", arguments}}}};
}

std::expected<Json, std::string> tool_reply(const Json& reply, const std::string& id) {
  if (!reply.is_object()) return std::unexpected(std::string(kNotConfirmedText));
  auto version = text_of(reply, "jsonrpc");
  auto answered = text_of(reply, "id");
  if (version != "2.0" || answered != id) return std::unexpected(std::string(kNotConfirmedText));
  if (auto error = reply.find("error"); error != reply.end()) return std::unexpected(tool_failure(*error));
  auto result = reply.find("result");
  if (result == reply.end() || !result->is_object()) return std::unexpected(std::string(kInvalidToolResponseText));
  auto content = result->find("content");
  if (content == result->end() || !content->is_array()) return std::unexpected(std::string(kInvalidToolResponseText));
  return *result;
}

std::string tool_failure(const Json& error) {
  const Json* detail = &error;
  if (error.is_object()) {
    if (auto data = error.find("data"); data != error.end()) detail = &*data;
  }
  auto code = text_of(*detail, "code");
  if (!code) code = text_of(*detail, "error");
  if (code) {
    for (const auto& row : kCodeSentences) {
      if (row.code == *code) return std::string(row.sentence);
    }
  }
  auto number = rpc_code(error);
  std::string detail_text = number ? "RPC " + std::to_string(*number) : "tool error";
  return "Ostrel did not confirm the contact request (" + detail_text + "). Your saved request is preserved.";
}

boost::asio::awaitable<std::expected<Json, std::string>> mcp(Json arguments, app::AppHandle app,
                                                            std::string expected_owner, std::string request_id,
                                                            std::string tool) {
  ToolRoute route = tool_route(tool);
  Json request = tool_call_request(request_id, route, arguments);
  std::optional<Json> message = std::move(request);
  auto reply = co_await ostrel_account::grant_request(app, expected_owner, route.purpose, std::move(message));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return tool_reply(*reply, request_id);
}

}  // namespace ostrel::ostrel_data
