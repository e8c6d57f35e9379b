#include "desktop/assistant/gmail_tools/gmail_guard.h"

#include <array>

#include "core/jsonrpc.h"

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
  return jsonrpc::request(id, method, params);
}

std::expected<Json, std::string> rpc_result(const Json& reply, std::string_view id) {
  return jsonrpc::result(reply, id, {kNotConfirmedText, kInvalidResponseText});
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
