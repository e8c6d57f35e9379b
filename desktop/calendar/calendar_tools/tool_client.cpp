#include "desktop/calendar/calendar_tools/tool_client.h"

#include <array>
#include <utility>

#include "desktop/local_store/store_bridge.h"
#include "desktop/sign_in/grant_request.h"

namespace ostrel::calendar_tools {

using json::Json;

namespace {

constexpr std::array<std::string_view, 7> kConnectionMarkers = {
    "Connect this Ostrel permission", "Permission belongs to another account", "expired", "revoked",
    "invalid_token", "Authorization was rejected", "Sign in to Ostrel"};

// The first `count` characters of UTF-8 text (a stray byte counts as one).
std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < text.size(); ++n) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return std::string(text.substr(0, at));
}

}  // namespace

Json rpc_request(std::string_view id, std::string_view method, const Json& params) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

CallResult rpc_reply(const Json& reply, std::string_view id) {
  if (!reply.is_object()) return std::unexpected(std::string(kNotConfirmedText));
  auto answered = reply.find("id");
  if (answered == reply.end() || !answered->is_string() || answered->get_ref<const std::string&>() != id ||
      reply.contains("error")) {
    return std::unexpected(std::string(kNotConfirmedText));
  }
  auto result = reply.find("result");
  if (result == reply.end()) return std::unexpected(std::string(kInvalidResponseText));
  return *result;
}

boost::asio::awaitable<CallResult> rpc(app::AppHandle app, std::string owner, std::string purpose,
                                       std::string method, Json params) {
  auto id = local_store::request_id();
  if (!id) co_return std::unexpected(std::move(id.error()));
  Json request = rpc_request(*id, method, params);
  auto reply = co_await ostrel_account::grant_request(std::move(app), std::move(owner), std::move(purpose),
                                                      std::move(request));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return rpc_reply(*reply, *id);
}

Json payload(const Json& result) {
  if (!result.is_object()) return nullptr;
  if (auto structured = result.find("structuredContent"); structured != result.end() && structured->is_object()) {
    return *structured;
  }
  auto content = result.find("content");
  if (content == result.end() || !content->is_array()) return nullptr;
  for (const auto& item : *content) {
    if (!item.is_object()) continue;
    auto text = item.find("text");
    if (text == item.end() || !text->is_string()) continue;
    auto parsed = json::parse_strict(text->get_ref<const std::string&>());
    if (parsed) return std::move(*parsed);
  }
  return nullptr;
}

bool needs_connection(std::string_view error) {
  for (auto marker : kConnectionMarkers) {
    if (error.find(marker) != std::string_view::npos) return true;
  }
  return error.find("INSUFFICIENT_SCOPE: missing") != std::string_view::npos &&
         error.find("context.calendar") != std::string_view::npos;
}

Json transport(std::string_view error) {
  const bool connect = needs_connection(error);
  return {{"isError", true},
          {"transport", true},
          {"needs_connection", connect},
          {"reason", first_characters(error, kReasonCharacters)},
          {"content", Json::array({{{"type", "text"}, {"text", connect ? kNoAccessMessage : kUnreachableMessage}}})}};
}

}  // namespace ostrel::calendar_tools
