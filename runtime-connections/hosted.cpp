#include "runtime-connections/hosted.h"

#include <algorithm>

#include "core/ascii.h"
#include "runtime-connections/json_fields.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::runtimes::hosted {

namespace {

const Service kServices[] = {
    {"gmail",
     "Gmail",
     {"Gmail"},
     {"connector_2128aebfecb84f64a069897515042a44"},
     {"gmail"},
     {"search_emails", "search_email_ids", "read_email", "read_email_thread", "batch_read_email",
      "batch_read_email_threads", "read_attachment", "list_labels", "list_drafts", "get_profile"},
     "Gmail",
     {"search_threads", "get_thread", "get_message", "list_labels", "list_drafts"},
     {"send_message", "reply", "forward", "create_draft", "update_draft", "trash_message", "trash_thread",
      "untrash_message", "untrash_thread", "label_message", "label_thread", "unlabel_message", "unlabel_thread",
      "update_message_labels", "create_label", "update_label", "delete_label", "create_filter", "delete_filter",
      "mark_message_spam", "mark_thread_spam", "unmark_message_spam", "unmark_thread_spam",
      "apply_sensitive_message_label", "apply_sensitive_thread_label"}},
    {"google_calendar",
     "Google Calendar",
     {"Google Calendar"},
     {"connector_947e0d954944416db111db556030eea6"},
     {"google_calendar"},
     {"search", "search_events", "fetch", "read_event", "batch_read_event", "list_calendars", "get_availability"},
     "Google Calendar",
     {"list_events", "search_events", "get_event", "list_calendars", "suggest_time"},
     {"create_event", "update_event", "delete_event", "respond_to_event"}},
    {"google_drive",
     "Google Drive",
     {"Google Drive"},
     {},
     {"google_drive"},
     {"search", "fetch", "recent_documents", "get_file_metadata", "list_file_revisions", "fetch_file_revision",
      "get_profile"},
     "Google Drive",
     {"search_files", "read_file_content", "download_file_content", "get_file_metadata", "get_file_permissions",
      "list_recent_files"},
     {"create_file", "update_file", "delete_file", "copy_file", "move_file", "share_file"}},
    {"slack",
     "Slack",
     {"Slack"},
     {},
     {"slack"},
     {"slack_search_public", "slack_search_public_and_private", "slack_read_thread", "slack_read_channel",
      "slack_read_user_profile", "slack_search_users", "slack_search_channels", "slack_list_user_channels",
      "slack_list_user_conversations", "slack_list_workspaces"},
     "Slack",
     {"slack_search_public", "slack_search_public_and_private", "slack_read_thread", "slack_read_channel",
      "slack_read_user_profile", "slack_search_users", "slack_search_channels", "slack_list_user_channels"},
     {"slack_send_message", "slack_send_message_draft", "slack_schedule_message", "slack_create_canvas",
      "slack_update_canvas"}},
    {"outlook",
     "Outlook",
     {"Outlook Email", "Outlook Calendar", "Microsoft Outlook"},
     {},
     {"outlook_email", "outlook_calendar"},
     {"get_profile", "list_messages", "search_messages", "fetch_message", "fetch_messages_batch", "get_recent_emails",
      "find_mail_folder", "list_mail_folders", "list_categories", "search_people", "get_mailbox_settings",
      "list_events", "fetch_event", "find_available_slots", "get_schedule", "list_event_instances"},
     "Microsoft 365",
     {"get_me", "outlook_email_search", "outlook_calendar_search", "read_resource", "outlook_find_available_time",
      "search_people"},
     {"outlook_send_mail", "outlook_send_draft", "outlook_forward_mail", "outlook_create_draft",
      "outlook_create_reply_draft", "outlook_create_reply_all_draft", "outlook_create_event", "outlook_delete_event",
      "outlook_delete_draft", "outlook_batch_delete_messages", "outlook_batch_modify_labels"}},
    {"notion",
     "Notion",
     {"Notion"},
     {},
     {"notion"},
     {"search", "fetch"},
     "Notion",
     {"notion-search", "notion-fetch"},
     {"notion-create-pages", "notion-update-page", "notion-move-pages", "notion-duplicate-page",
      "notion-create-database", "notion-update-database", "notion-create-comment"}},
};

constexpr std::string_view kClaudeProvider = "Claude";
constexpr std::string_view kCodexProvider = "ChatGPT";
constexpr std::string_view kClaudeToolPrefix = "mcp__claude_ai_";
constexpr std::string_view kCodexAppsTitle = "mcp.codex_apps.";

bool contains(const std::vector<std::string_view>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

bool is_true(const json::Json& value, const char* key) {
  auto it = value.find(key);
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

std::vector<Detected> all_not_connected() {
  std::vector<Detected> out;
  for (const auto& s : kServices) out.push_back({{}, &s, Status::NotConnected});
  return out;
}

// A connection state of the Claude listing; "none" is no state at all.
enum class ClaudeState { None, Connected, Pending, NeedsAuth, Failed };

ClaudeState heading_state(std::string_view key) {
  if (key == "connected") return ClaudeState::Connected;
  if (key == "connecting") return ClaudeState::Pending;
  if (key == "needs authentication") return ClaudeState::NeedsAuth;
  if (key == "failed") return ClaudeState::Failed;
  return ClaudeState::None;
}

std::string_view strip_stars(std::string_view text) {
  while (!text.empty() && text.front() == '*') text.remove_prefix(1);
  while (!text.empty() && text.back() == '*') text.remove_suffix(1);
  return text;
}

struct ClaudeEntry {
  std::string name;
  ClaudeState state;
};

// The connector named by a bullet line "- `claude.ai Name`…", without
// backslashes, with the rest of the line after the name.
std::optional<std::pair<std::string, std::string_view>> bullet_entry(std::string_view line) {
  if (!line.starts_with("- `")) return std::nullopt;
  std::string_view rest = line.substr(3);
  auto close = rest.find('`');
  if (close == std::string_view::npos) return std::nullopt;
  std::string text;
  for (char c : rest.substr(0, close)) {
    if (c != '\\') text.push_back(c);
  }
  if (!text.starts_with(kClaudeAccountPrefix)) return std::nullopt;
  std::string name = text.substr(kClaudeAccountPrefix.size());
  if (name.empty() || name.size() > kMaxConnectorNameBytes) return std::nullopt;
  return std::pair{std::move(name), rest.substr(close)};
}

std::vector<ClaudeEntry> claude_entries(std::string_view listing, bool& pending) {
  std::vector<ClaudeEntry> entries;
  ClaudeState current = ClaudeState::None;
  std::size_t lines = 0;
  while (!listing.empty() && lines < kMaxListingLines) {
    auto end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    ++lines;
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    std::string_view t = local::trim_white_space(line);
    if (t.size() < 2) continue;
    if (t.starts_with("**")) {
      if (t.starts_with("**MCP")) continue;
      current = heading_state(ascii_lower(local::trim_white_space(strip_stars(t))));
      continue;
    }
    auto entry = bullet_entry(t);
    if (!entry) continue;
    ClaudeState state = entry->second.find("disabled") != std::string_view::npos ? ClaudeState::None : current;
    if (state == ClaudeState::Pending) pending = true;
    entries.push_back({std::move(entry->first), state});
  }
  return entries;
}

// The text at "/_meta/claudeCode/toolName".
std::optional<std::string> tool_name_meta(const json::Json& call) {
  const json::Json* value = &call;
  for (const char* key : {"_meta", "claudeCode"}) {
    auto it = value->find(key);
    if (it == value->end() || !it->is_object()) return std::nullopt;
    value = &*it;
  }
  return text_at(*value, "toolName");
}

bool claude_tool_form(const std::optional<std::string>& name) {
  return name && name->size() >= kClaudeToolPrefix.size() && name->starts_with(kClaudeToolPrefix);
}

HostedCall classify_claude(std::string_view n) {
  HostedCall call{{}, kClaudeProvider, nullptr, false};
  for (const auto& s : kServices) {
    std::string prefix = claude_prefix(s.claude_name);
    if (n.starts_with(prefix)) {
      call.service = &s;
      call.tool = n.substr(prefix.size());
      call.read = contains(s.claude_read_tools, call.tool);
      return call;
    }
  }
  auto last = n.rfind("__");
  call.tool = n.substr(last + 2);
  return call;
}

HostedCall classify_codex(std::string_view n) {
  HostedCall call{{}, kCodexProvider, nullptr, false};
  for (const auto& s : kServices) {
    for (auto prefix : s.codex_prefixes) {
      if (n.size() > prefix.size() && n.starts_with(prefix) && (n[prefix.size()] == '_' || n[prefix.size()] == '.')) {
        call.service = &s;
        call.tool = n.substr(prefix.size() + 1);
        call.read = contains(s.codex_read_tools, call.tool);
        return call;
      }
    }
  }
  call.tool = n;
  return call;
}

std::string_view verb(const HostedCall& call) {
  if (!call.read) return "Using";
  std::string tool = ascii_lower(call.tool);
  if (tool.find("search") != std::string::npos || tool.find("find") != std::string::npos) return "Searching";
  if (tool.starts_with("list")) return "Checking";
  for (std::string_view part : {"profile", "availab", "schedule", "suggest"}) {
    if (tool.find(part) != std::string::npos) return "Checking";
  }
  if (tool == "get_me") return "Checking";
  return "Reading";
}

}  // namespace

std::span<const Service> services() { return kServices; }

std::optional<std::string_view> provider(std::string_view runtime_id) {
  if (runtime_id == "claude") return kClaudeProvider;
  if (runtime_id == "codex") return kCodexProvider;
  return std::nullopt;
}

const Service* service(std::string_view id) {
  for (const auto& s : kServices) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

std::expected<std::vector<const Service*>, std::string> parse(const std::vector<std::string>& ids) {
  if (ids.size() > kMaxChosen) return std::unexpected(std::string(kTooManyText));
  std::vector<const Service*> chosen;
  for (const auto& id : ids) {
    const Service* s = service(id);
    if (s == nullptr) return std::unexpected(std::string(kUnsupportedText));
    if (std::find(chosen.begin(), chosen.end(), s) == chosen.end()) chosen.push_back(s);
  }
  return chosen;
}

bool valid_app_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxAppIdBytes) return false;
  if (!id.starts_with("connector_") && !id.starts_with("asdk_app_")) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return ascii_alnum(c) || c == '_'; });
}

std::string_view to_string(Status status) {
  switch (status) {
    case Status::Connected: return "connected";
    case Status::NeedsAuth: return "needs_auth";
    case Status::NotConnected: return "not_connected";
  }
  return "not_connected";
}

json::Json to_json(const Detected& d) {
  return {{"id", d.service->id}, {"name", d.service->name}, {"status", to_string(d.status)}};
}

json::Json to_json(const Discovery& discovery) {
  json::Json connectors = json::Json::array();
  for (const auto& d : discovery.connectors) connectors.push_back(to_json(d));
  return {{"provider", discovery.provider}, {"connectors", std::move(connectors)}};
}

Discovery codex_discovery(const json::Json& result) {
  Discovery discovery{kCodexProvider, all_not_connected(), {}};
  if (!result.is_object()) return discovery;
  auto apps = result.find("apps");
  if (apps == result.end() || !apps->is_array()) return discovery;
  for (auto& detected : discovery.connectors) {
    const Service& s = *detected.service;
    for (const auto& app : *apps) {
      if (!app.is_object() || !is_true(app, "enabled") || !is_true(app, "callable")) continue;
      auto id = text_at(app, "id");
      if (!id || !valid_app_id(*id)) continue;
      std::string runtime_name(local::trim_white_space(text_at(app, "runtimeName").value_or("")));
      bool known = contains(s.codex_app_ids, *id);
      bool named = std::any_of(s.codex_names.begin(), s.codex_names.end(),
                               [&](std::string_view n) { return equal_ignoring_ascii_case(n, runtime_name); });
      if (known || named) detected.apps.push_back(*id);
    }
    detected.status = detected.apps.empty() ? Status::NotConnected : Status::Connected;
  }
  return discovery;
}

ClaudeListing claude_discovery(std::string_view listing) {
  ClaudeListing out{{kClaudeProvider, all_not_connected(), {}}, false};
  auto entries = claude_entries(listing, out.pending);
  for (auto& detected : out.discovery.connectors) {
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [&](const ClaudeEntry& e) { return e.name == detected.service->claude_name; });
    if (entry == entries.end()) continue;
    if (entry->state == ClaudeState::Connected) detected.status = Status::Connected;
    if (entry->state == ClaudeState::NeedsAuth) detected.status = Status::NeedsAuth;
  }
  for (const auto& e : entries) {
    if (e.state != ClaudeState::None) out.discovery.listed.push_back(e.name);
  }
  return out;
}

Selection Selection::resolve(const std::vector<const Service*>& chosen, const Discovery& discovery) {
  Selection selection;
  for (const Service* s : chosen) {
    auto detected = std::find_if(discovery.connectors.begin(), discovery.connectors.end(),
                                 [&](const Detected& d) { return d.service == s; });
    if (detected == discovery.connectors.end() || detected->status != Status::Connected) continue;
    selection.services.push_back(s);
    std::vector<std::string> apps = detected->apps;
    for (auto known : s->codex_app_ids) {
      if (std::find(apps.begin(), apps.end(), known) == apps.end()) apps.emplace_back(known);
    }
    selection.apps.emplace_back(std::string(s->id), std::move(apps));
  }
  for (const auto& name : discovery.listed) {
    bool in_force = std::any_of(selection.services.begin(), selection.services.end(),
                                [&](const Service* s) { return s->claude_name == name; });
    if (!in_force) selection.blocked.push_back(name);
  }
  return selection;
}

std::vector<std::string> Selection::ids() const {
  std::vector<std::string> out;
  for (const Service* s : services) out.emplace_back(s->id);
  return out;
}

json::Json Selection::codex_apps() const {
  json::Json out = json::Json::object();
  out["_default"] = {{"enabled", false}, {"destructive_enabled", false}};
  for (std::size_t i = 0; i < services.size() && i < apps.size(); ++i) {
    json::Json tools = json::Json::object();
    for (auto tool : services[i]->codex_read_tools) tools[std::string(tool)] = {{"enabled", true}, {"approval_mode", "auto"}};
    for (const auto& id : apps[i].second) {
      if (!valid_app_id(id)) continue;
      out[id] = {{"enabled", true}, {"default_tools_enabled", false}, {"destructive_enabled", false}, {"tools", tools}};
    }
  }
  return out;
}

std::vector<std::string> Selection::claude_allowed() const {
  std::vector<std::string> out;
  for (const Service* s : services) {
    std::string prefix = claude_prefix(s->claude_name);
    for (auto tool : s->claude_read_tools) out.push_back(prefix + std::string(tool));
  }
  return out;
}

std::vector<std::string> Selection::claude_denied() const {
  std::vector<std::string> out;
  for (const Service* s : services) {
    std::string prefix = claude_prefix(s->claude_name);
    for (auto tool : s->claude_write_tools) out.push_back(prefix + std::string(tool));
  }
  for (const auto& name : blocked) out.push_back(claude_prefix(name) + "*");
  return out;
}

std::string claude_prefix(std::string_view connector_name) {
  std::string out(kClaudeToolPrefix);
  for (std::size_t i = 0; i < connector_name.size(); ++i) {
    char c = connector_name[i];
    if (ascii_alnum(c)) {
      out.push_back(c);
      continue;
    }
    out.push_back('_');
    // The continuation bytes of a character of several bytes belong to its one "_".
    while (i + 1 < connector_name.size() && (static_cast<unsigned char>(c) & 0xC0) == 0xC0 &&
           (static_cast<unsigned char>(connector_name[i + 1]) & 0xC0) == 0x80) {
      ++i;
    }
  }
  out += "__";
  return out;
}

std::optional<HostedCall> classify(const json::Json& call) {
  if (!call.is_object()) return std::nullopt;
  auto title = text_at(call, "title");
  auto tool_name = tool_name_meta(call);
  if (claude_tool_form(tool_name)) return classify_claude(*tool_name);
  if (claude_tool_form(title)) return classify_claude(*title);

  // The server the input names is the one that runs the call: a call of
  // any other server, or one whose tool is not the one the title names, is
  // no call of the apps' server, whatever its title says.
  std::optional<std::string> titled;
  if (title && title->starts_with(kCodexAppsTitle)) titled = title->substr(kCodexAppsTitle.size());
  auto raw = call.find("rawInput");
  if (raw != call.end() && raw->is_object() && raw->contains("server")) {
    if (text_at(*raw, "server") != "codex_apps") return std::nullopt;
    auto tool = text_at(*raw, "tool");
    if (!tool || (titled && *titled != *tool)) return std::nullopt;
    return classify_codex(*tool);
  }
  if (titled) return classify_codex(*titled);
  return std::nullopt;
}

std::optional<std::string> status(const json::Json& call) {
  auto hosted = classify(call);
  if (!hosted || hosted->service == nullptr) return std::nullopt;
  return std::string(verb(*hosted)) + " " + std::string(hosted->service->name) + " via " + std::string(hosted->provider);
}

}  // namespace ostrel::runtimes::hosted
