#include "desktop/gmail_tools/gmail_guard.h"

#include <array>

namespace ostrel::gmail_tools {

using json::Json;

namespace {

constexpr std::array<std::string_view, 4> kReadTools = {
    "search_gmail", "read_gmail_message", "list_gmail_accounts", "read_gmail_attachment"};

Json text_item(std::string_view text) { return Json{{"type", "text"}, {"text", std::string(text)}}; }

}  // namespace

bool is_read_tool(std::string_view name) {
  for (auto tool : kReadTools) {
    if (tool == name) return true;
  }
  return false;
}

Json rpc_request(const std::string& id, std::string_view method, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}, {"params", params}};
}

std::expected<Json, std::string> rpc_result(const Json& reply, std::string_view id) {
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

Json mark_untrusted(Json value) {
  if (!value.is_object()) return value;
  auto content = value.find("content");
  if (content != value.end() && content->is_array()) {
    content->insert(content->begin(), text_item(kUntrustedNotice));
  } else {
    value["content"] = Json::array({text_item(kUntrustedNotice)});
  }
  return value;
}

Json permission_notice_result() {
  return Json{{"content", Json::array({text_item(kPermissionNotice)})}, {"isError", true}};
}

}  // namespace ostrel::gmail_tools
