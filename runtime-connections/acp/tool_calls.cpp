#include "runtime-connections/acp/tool_calls.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/ascii.h"
#include "runtime-connections/acp/approvals.h"
#include "runtime-connections/cursor.h"
#include "runtime-connections/json_fields.h"

namespace ostrel::runtimes::acp {

namespace {

constexpr std::size_t kMaxShownChars = 40;

const json::Json* member(const json::Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> claude_tool_name(const json::Json& call) {
  auto meta = member(call, "_meta");
  auto code = meta == nullptr ? nullptr : member(*meta, "claudeCode");
  return code == nullptr ? std::nullopt : text_at(*code, "toolName");
}

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return text;
}

// The first 40 characters and "…" when the text is longer.
std::string shorten(std::string_view text) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == kMaxShownChars) return std::string(text.substr(0, i)) + "…";
  }
  return std::string(text);
}

std::string call_name(const json::Json& call) {
  auto input = member(call, "rawInput");
  std::optional<std::string> candidates[] = {input == nullptr ? std::nullopt : text_at(*input, "tool"),
                                             claude_tool_name(call), text_at(call, "title")};
  for (const auto& candidate : candidates)
    if (candidate && !trim(*candidate).empty()) return std::string(trim(*candidate));
  return {};
}

std::string call_key(std::string_view name) {
  if (auto last = name.find_last_of(".:"); last != std::string_view::npos) name.remove_prefix(last + 1);
  constexpr std::string_view kDataPrefix = "mcp__ostrel_data__";
  while (name.starts_with(kDataPrefix)) name.remove_prefix(kDataPrefix.size());
  if (auto last = name.rfind("__"); last != std::string_view::npos) name.remove_prefix(last + 2);
  return std::string(name);
}

std::optional<std::string> person(const json::Json& call) {
  auto input = member(call, "rawInput");
  if (input == nullptr) return std::nullopt;
  auto arguments = member(*input, "arguments");
  const auto& args = arguments != nullptr && arguments->is_object() ? *arguments : *input;
  for (const char* key : {"person_or_handle", "person", "name", "handle"}) {
    auto text = text_at(args, key);
    if (!text) continue;
    auto trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return shorten(trimmed);
  }
  return std::nullopt;
}

std::optional<std::string> table_status(std::string_view key, const json::Json& call) {
  static const std::array<std::pair<std::string_view, std::string_view>, 28> kTexts = {{
      {"Read", "Reading files"},
      {"Glob", "Reading files"},
      {"Grep", "Reading files"},
      {"Edit", "Editing files"},
      {"Write", "Editing files"},
      {"MultiEdit", "Editing files"},
      {"NotebookEdit", "Editing files"},
      {"WebFetch", "Reading a web page"},
      {"WebSearch", "Searching the web"},
      {"web_search", "Searching the web"},
      {"get_events", "Reading your calendar"},
      {"log_event", "Adding to your calendar"},
      {"update_event", "Updating your calendar"},
      {"search_gmail", "Searching Gmail"},
      {"list_gmail_accounts", "Searching Gmail"},
      {"read_gmail_message", "Reading an email"},
      {"read_gmail_attachment", "Reading an email"},
      {"local_search_messages", "Searching your messages"},
      {"get_pending_replies", "Checking replies you owe"},
      {"create_pending_reply", "Drafting a reply"},
      {"update_pending_reply", "Drafting a reply"},
      {"resolve_pending_reply", "Updating a reply"},
      {"local_get_artifact", "Opening your artifacts"},
      {"local_list_artifacts", "Opening your artifacts"},
      {"local_get_invitation", "Checking invitations"},
      {"local_list_invitations", "Checking invitations"},
      {"local_send_invitation", "Preparing an invitation"},
      {"local_last_contact", ""},
  }};
  auto found = std::find_if(kTexts.begin(), kTexts.end(), [&](const auto& row) { return row.first == key; });
  if (found == kTexts.end()) return std::nullopt;
  if (key == "local_last_contact") {
    auto who = person(call);
    return who ? "Checking when you last messaged " + *who : std::string("Checking your message history");
  }
  return std::string(found->second);
}

std::string running(const std::optional<std::string>& title) {
  std::string_view command = title ? std::string_view(*title) : std::string_view();
  while (command.starts_with("Run ")) command.remove_prefix(4);
  command = trim(command);
  if (command.empty()) return "Running a command";
  return "Running " + shorten(command);
}

bool begins_with_read_prefix(std::string_view name) {
  return name.starts_with("get_") || name.starts_with("search_") || name.starts_with("list_");
}

template <std::size_t N>
bool named(const std::optional<std::string>& tool, const std::array<std::string_view, N>& names) {
  return tool && std::find(names.begin(), names.end(), *tool) != names.end();
}

}  // namespace

std::optional<std::string> bridge_tool(const json::Json& call, std::string_view server) {
  auto input = member(call, "rawInput");
  if (auto tool_name = claude_tool_name(call)) {
    auto prefix = "mcp__" + std::string(server) + "__";
    if (!tool_name->starts_with(prefix)) return std::nullopt;
    auto tool = tool_name->substr(prefix.size());
    if (tool.empty() || tool.find("__") != std::string::npos) return std::nullopt;
    if (input == nullptr || !input->is_object()) return std::nullopt;
    return tool;
  }
  if (input == nullptr) return std::nullopt;
  auto tool = text_at(*input, "tool");
  auto arguments = member(*input, "arguments");
  if (!tool || tool->empty() || text_at(*input, "server") != server || arguments == nullptr ||
      !arguments->is_object())
    return std::nullopt;
  if (text_at(call, "title") != "mcp." + std::string(server) + "." + *tool) return std::nullopt;
  return tool;
}

bool ostrel_bridge_tool(const json::Json& call) {
  return bridge_tool(call, "ostrel_data") || bridge_tool(call, "ostrel_browser") || bridge_tool(call, "linear");
}

bool native_calendar_permission(const json::Json& call) {
  static constexpr std::array<std::string_view, 3> kNames = {"get_events", "log_event", "update_event"};
  return named(bridge_tool(call, "ostrel_data"), kNames);
}

bool native_gmail_read_permission(const json::Json& call) {
  static constexpr std::array<std::string_view, 4> kNames = {"search_gmail", "read_gmail_message",
                                                             "list_gmail_accounts", "read_gmail_attachment"};
  return named(bridge_tool(call, "ostrel_data"), kNames);
}

bool native_local_message_permission(const json::Json& call) {
  static constexpr std::array<std::string_view, 2> kNames = {"local_last_contact", "local_search_messages"};
  return named(bridge_tool(call, "ostrel_data"), kNames);
}

bool native_record_read_permission(const json::Json& call) {
  static constexpr std::array<std::string_view, 4> kNames = {"local_get_artifact", "local_list_artifacts",
                                                             "local_get_invitation", "local_list_invitations"};
  auto tool = bridge_tool(call, "ostrel_data");
  if (!tool) return false;
  if (tool->starts_with("local_")) return named(tool, kNames);
  return begins_with_read_prefix(*tool);
}

bool native_trusted_edit_permission(const json::Json& call) {
  auto tool = bridge_tool(call, "ostrel_data");
  return tool && trusted_edit_tool(*tool);
}

bool hosted_allows(std::string_view runtime, const hosted::Selection& hosted, const hosted::HostedCall& call) {
  if (!call.read || call.service == nullptr) return false;
  bool own_provider =
      (runtime == "codex" && call.provider == "ChatGPT") || (runtime == "claude" && call.provider == "Claude");
  if (!own_provider) return false;
  return std::find(hosted.services.begin(), hosted.services.end(), call.service) != hosted.services.end();
}

json::Json permission_details(std::string_view runtime, const json::Json& params, const ToolCalls& calls) {
  static const json::Json kNone;
  auto request_call = member(params, "toolCall");
  if (request_call != nullptr) {
    if (auto id = text_at(*request_call, "toolCallId")) {
      auto recorded = calls.find(*id);
      if (recorded != calls.end()) return permission_details(runtime, params, recorded->second);
    }
  }
  return permission_details(runtime, params, kNone);
}

json::Json permission_details(std::string_view runtime, const json::Json& params, const json::Json& recorded) {
  json::Json details = recorded.is_object() ? recorded : json::Json::object();
  auto request_call = member(params, "toolCall");
  if (request_call != nullptr && request_call->is_object())
    for (const auto& [name, value] : request_call->items())
      if (!value.is_null()) details[name] = value;
  if (runtime == "cursor") cursor::normalize(details);
  return details;
}

std::string tool_status(const json::Json& call) {
  if (auto hosted_text = hosted::status(call)) return *hosted_text;
  auto key = call_key(call_name(call));
  if (auto text = table_status(key, call)) return *text;

  auto title = text_at(call, "title");
  auto lower_title = title ? ascii_lower(*title) : std::string();
  auto input = member(call, "rawInput");
  auto raw_tool = input == nullptr ? std::nullopt : text_at(*input, "tool");
  if (lower_title.find("ostrel_browser") != std::string::npos || (raw_tool && raw_tool->starts_with("browser_")))
    return "Using the browser";
  if (lower_title.find("linear") != std::string::npos) return "Checking Linear";
  if (begins_with_read_prefix(key)) return "Reading your Ostrel records";
  auto kind = text_at(call, "kind");
  if (kind == "read") return "Reading files";
  if (kind == "edit" || kind == "move" || kind == "delete") return "Editing files";
  if (kind == "search") return "Searching";
  if (kind == "fetch") return "Searching the web";
  if (kind == "execute") return running(title);
  return "Working";
}

}  // namespace ostrel::runtimes::acp
