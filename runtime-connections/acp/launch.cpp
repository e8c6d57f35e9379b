// Starting a runtime and opening its session.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "runtime-connections/acp/client.h"
#include "runtime-connections/acp/runs_on.h"
#include "runtime-connections/cursor.h"
#include "runtime-connections/json_fields.h"
#include "runtime-connections/search_paths.h"
#include "runtime-connections/text_bytes.h"

namespace ostrel::runtimes::acp {

namespace fs = std::filesystem;
using json::Json;

namespace {

// The program's own variables a runtime gets, in this order, when set.
constexpr const char* kKeptVariables[] = {"HOME",       "USER",       "LOGNAME",           "TMPDIR",         "LANG",
                                          "SHELL",      "CODEX_HOME", "CLAUDE_CONFIG_DIR", "XDG_CONFIG_HOME"};

constexpr std::string_view kNoWorkingFolderText = "Choose a working folder whose name is readable text";

const Json* at_pointer(const Json& value, const char* pointer) {
  const Json* at = &value;
  std::string_view rest(pointer);
  while (!rest.empty()) {
    rest.remove_prefix(1);
    auto end = rest.find('/');
    std::string key(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    if (!at->is_object()) return nullptr;
    auto found = at->find(key);
    if (found == at->end()) return nullptr;
    at = &*found;
  }
  return at;
}

bool true_at(const Json& value, const char* pointer) {
  const Json* at = at_pointer(value, pointer);
  return at && at->is_boolean() && at->get<bool>();
}

void set_variable(std::vector<std::string>& environment, std::string_view name, std::string_view value) {
  std::string prefix = std::string(name) + "=";
  std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
  environment.push_back(prefix + std::string(value));
}

std::optional<std::string> own_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// The integer 1 exactly, not 1.0 or "1".
bool version_one(const Json& answer) {
  if (!answer.is_object()) return false;
  auto version = answer.find("protocolVersion");
  return version != answer.end() && version->is_number_integer() && *version == 1;
}

Json server_env(const Json& entry) {
  Json env = Json::object();
  auto list = entry.find("env");
  if (list == entry.end() || !list->is_array()) return env;
  for (const auto& element : *list) {
    auto name = text_at(element, "name");
    if (!name) continue;
    auto value = element.find("value");
    env[*name] = value == element.end() ? Json() : *value;
  }
  return env;
}

Json member_or_null(const Json& entry, const char* name) {
  auto found = entry.find(name);
  return found == entry.end() ? Json() : *found;
}

bool offers_mode(const Json& answer, std::string_view id) {
  const Json* modes = at_pointer(answer, "/modes/availableModes");
  if (!modes || !modes->is_array()) return false;
  for (const auto& mode : *modes) {
    if (text_at(mode, "id") == id) return true;
  }
  return false;
}

// The id of Codex's collaboration setting when it offers "plan".
std::optional<std::string> plan_setting(const Json& answer) {
  auto options = answer.is_object() ? answer.find("configOptions") : answer.end();
  if (!answer.is_object() || options == answer.end() || !options->is_array()) return std::nullopt;
  for (const auto& option : *options) {
    if (text_at(option, "category") != "collaboration_mode") continue;
    auto values = option.find("options");
    if (values == option.end() || !values->is_array()) continue;
    for (const auto& value : *values) {
      if (text_at(value, "value") == "plan") return text_at(option, "id");
    }
  }
  return std::nullopt;
}

// Whether `folder` is `work` or below it, by name or once their links are
// followed.
bool inside_working_folder(const fs::path& folder, const fs::path& work) {
  auto below = [](const fs::path& path, const fs::path& base) {
    auto [end, at] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
    return end == base.end();
  };
  std::error_code error;
  fs::path real_folder = fs::weakly_canonical(folder, error);
  if (error) real_folder = folder.lexically_normal();
  fs::path real_work = fs::weakly_canonical(work, error);
  if (error) real_work = work.lexically_normal();
  return below(folder.lexically_normal(), work.lexically_normal()) || below(real_folder, real_work);
}

// The runtime's PATH: the program's folder, then the search list, with no
// folder inside the working folder, where a repository's own `bin/cat`
// would stand in for the system's in every command the runtime runs.
std::optional<std::string> runtime_path(const fs::path& program, const fs::path& cwd) {
  Folders folders = {program.parent_path()};
  auto searched = search_paths();
  folders.insert(folders.end(), searched.begin(), searched.end());
  std::erase_if(folders, [&](const fs::path& folder) { return inside_working_folder(folder, cwd); });
  return join_path(folders);
}

}  // namespace

ClientParts::ClientParts(Channel channel, ClientLimits limits)
    : channel(std::move(channel)),
      limits(limits),
      steer_wait(limits.steer_wait),
      idle_limit(limits.idle),
      total_limit(limits.total) {}

Client::Client(Channel channel, ClientLimits limits) : ClientParts(std::move(channel), limits) {}

Client::Client(Client&& other) : ClientPlace(std::move(other)), ClientParts(std::move(other)) { idle.rejoin(*this); }

void Client::begin_ending() {
  if (holder.holds && !ending_key) ending_key = mark_folder_ending(cwd.native());
}

Client::~Client() {
  // Out of the idle ones before the channel ends: another conversation
  // reading it meanwhile is waited for.
  (void)idle.leave();
  if (!holder.holds) return;
  begin_ending();
  // The runtime may report a call after its last answer, as late as while
  // it is stopped: what it wrote until it ended is noted as a turn notes
  // it, before its calls are left to the folder.
  channel.end();
  try {
    catch_up();
  } catch (...) {
    session_calls.unfinished_unnamed = true;
  }
  session_calls.client_ended(cwd.native());
  if (ending_key) unmark_folder_ending(*ending_key);
}

std::expected<void, std::string> Client::cancel_session() {
  return channel.write(
      Json{{"jsonrpc", "2.0"}, {"method", "session/cancel"}, {"params", Json{{"sessionId", session_id}}}});
}

process::SpawnOptions runtime_command(const fs::path& program, const fs::path& cwd) {
  process::SpawnOptions command;
  command.argv = {program.native()};
  command.working_directory = cwd.native();
  for (const char* name : kKeptVariables) {
    if (auto value = own_variable(name)) command.environment.push_back(std::string(name) + "=" + *value);
  }
  if (auto path = runtime_path(program, cwd)) command.environment.push_back("PATH=" + *path);
  command.new_process_group = true;
  command.discard_stderr = true;
  return command;
}

json::Json codex_config(bool workspace_write, bool web, const hosted::Selection& hosted) {
  bool apps = !hosted.services.empty();
  Json features = {
      {"shell_tool", workspace_write}, {"unified_exec", workspace_write}, {"apps", apps},
      {"plugins", false},              {"computer_use", false},           {"browser_use", false},
      {"view_image", false},           {"image_generation", false},       {"code_mode_host", false},
      {"multi_agent", false},          {"multi_agent_v2", false},         {"skill_search", false},
      {"tool_suggest", false},         {"skip_host_skill_discovery", true},
  };
  Json config = {
      {"approval_policy", "on-request"},
      {"sandbox_mode", workspace_write ? "workspace-write" : "read-only"},
      {"mcp_servers", Json::object()},
      {"web_search", web ? "live" : "disabled"},
      {"features", std::move(features)},
  };
  if (apps) config["apps"] = hosted.codex_apps();
  return config;
}

json::Json claude_options(const std::vector<json::Json>& mcp_servers, bool workspace_write, bool web,
                          const hosted::Selection& hosted, bool discovery, ChatMode mode) {
  Json options = {
      {"settingSources", Json::array()},
      {"persistSession", false},
      {"strictMcpConfig", true},
      {"mcpServers", Json::object()},
      {"plugins", Json::array()},
      {"settings", Json{{"disableAllHooks", true}}},
      {"extraArgs", Json{{"disable-slash-commands", nullptr}}},
      {"disallowedTools", Json::array({"mcp__*"})},
  };
  if (!mcp_servers.empty()) {
    options["disallowedTools"] = Json::array();
    Json servers = Json::object();
    for (const auto& entry : mcp_servers) {
      auto name = text_at(entry, "name");
      if (!name) continue;
      servers[*name] = Json{{"command", member_or_null(entry, "command")},
                            {"args", member_or_null(entry, "args")},
                            {"env", server_env(entry)}};
    }
    options["mcpServers"] = std::move(servers);
  }
  if (!workspace_write) options["tools"] = web ? Json::array({"WebSearch", "WebFetch"}) : Json::array();
  if (!hosted.services.empty() || discovery) {
    options["strictMcpConfig"] = false;
    Json& denied = options["disallowedTools"];
    if (denied.is_array()) {
      Json kept = Json::array();
      for (const auto& tool : denied) {
        if (tool != "mcp__*") kept.push_back(tool);
      }
      for (const auto& tool : hosted.claude_denied()) kept.push_back(tool);
      denied = std::move(kept);
    }
    if (auto allowed = hosted.claude_allowed(); !allowed.empty()) options["allowedTools"] = allowed;
  }
  if (discovery) {
    options["extraArgs"] = Json::object();
    options["disallowedTools"] = Json::array({"mcp__*"});
    options["tools"] = Json::array();
  }
  if (mode == ChatMode::Plan && options["disallowedTools"].is_array()) {
    options["disallowedTools"].push_back("ExitPlanMode");
  }
  return options;
}

std::optional<std::string> wanted_mode(std::string_view runtime, bool workspace_write, Approvals approvals,
                                       ChatMode mode) {
  if (runtime == "codex") {
    if (!workspace_write) return "read-only";
    return approvals.value == Approvals::Project ? "agent" : "workspace-write";
  }
  if (runtime == "claude") {
    if (mode == ChatMode::Plan) return "plan";
    if (workspace_write && approvals.value == Approvals::Project) return "acceptEdits";
    return std::nullopt;
  }
  if (runtime == "cursor") {
    bool agent = mode == ChatMode::Agent || mode == ChatMode::Inbox;
    return agent ? "agent" : "ask";
  }
  return std::nullopt;
}

std::expected<Client, std::string> spawn_inner(const fs::path& program, std::string_view runtime, const fs::path& cwd,
                                               const std::vector<json::Json>& mcp_servers,
                                               const hosted::Selection& hosted, const std::atomic<bool>& cancel,
                                               bool computer_access, bool web, bool discovery, Approvals approvals,
                                               ChatMode mode, const ClientLimits& limits) {
  bool cursor = runtime == "cursor";
  bool workspace_write = mode == ChatMode::Agent && computer_access && !cursor;
  Approvals in_force = workspace_write ? approvals : Approvals{};
  if (!valid_utf8(cwd.native())) return std::unexpected(std::string(kNoWorkingFolderText));

  std::optional<cursor::Session> session;
  process::SpawnOptions command;
  if (cursor) {
    auto made = cursor::new_session();
    if (!made) return std::unexpected(made.error());
    session.emplace(std::move(*made));
    auto confined = cursor::runtime_command(program, *session);
    if (!confined) return std::unexpected(confined.error());
    // Said before the start: a sandbox that cannot start would only look
    // like a runtime that disconnected.
    if (auto problem = cursor::sandbox_problem(*own_variable("HOME"))) return std::unexpected(*problem);
    command = runtime_command(cursor::kSandboxProgram, session->dir());
    command.argv = std::move(confined->argv);
    // Its commands run in the owner's working folder, not in the session's.
    std::erase_if(command.environment, [](const std::string& entry) { return entry.starts_with("PATH="); });
    if (auto path = runtime_path(cursor::kSandboxProgram, cwd)) command.environment.push_back("PATH=" + *path);
  } else {
    command = runtime_command(program, cwd);
  }
  bool api_key = false;
  if (cursor) {
    if (auto key = own_variable("CURSOR_API_KEY"); key && !key->empty()) {
      set_variable(command.environment, "CURSOR_API_KEY", *key);
      api_key = true;
    }
    set_variable(command.environment, "NO_OPEN_BROWSER", "1");
    cursor::configure(command, *session);
  }
  if (runtime == "codex") {
    set_variable(command.environment, "CODEX_CONFIG", json::dump(codex_config(workspace_write, web, hosted)));
  }

  auto child = process::Child::spawn(command);
  if (!child) return std::unexpected(std::string(kStartFailedText));
  // From here on dropping the client ends the child and removes the folder.
  Client client(Channel(std::move(*child), std::move(session), limits.channel), limits);
  client.cwd = cwd;
  client.home = own_variable("HOME").value_or("/var/empty");
  for (const auto& entry : command.environment)
    if (entry.starts_with("PATH=")) client.shell.path = entry.substr(5);
  client.shell.work = client.cwd.native();
  client.shell.home = client.home.native();
  client.runtime = std::string(runtime);
  client.session_calls.runtime = client.runtime;
  if (runtime == "claude" || runtime == "codex") client.hosted = hosted;
  client.workspace_write = workspace_write;
  client.web = web;
  client.approvals = in_force;

  Json info = {{"protocolVersion", 1},
               {"clientCapabilities", Json::object()},
               {"clientInfo", Json{{"name", "ostrel"}, {"version", "0.1.0"}}}};
  auto initialized = client.channel.rpc("initialize", std::move(info), limits.request, cancel);
  if (!initialized) return std::unexpected(initialized.error());
  if (!version_one(*initialized)) return std::unexpected(std::string(kNeedsUpdateText));

  if (cursor && !api_key) {
    const Json* methods = at_pointer(*initialized, "/authMethods");
    bool login = false;
    if (methods && methods->is_array()) {
      for (const auto& method : *methods) login = login || text_at(method, "id") == "cursor_login";
    }
    if (login) {
      auto signed_in =
          client.channel.rpc("authenticate", Json{{"methodId", "cursor_login"}}, limits.authenticate, cancel);
      if (!signed_in) return std::unexpected(signed_in.error());
    }
  }
  client.images = true_at(*initialized, "/agentCapabilities/promptCapabilities/image");
  client.steering = true_at(*initialized, "/_meta/steering/supported");

  Json params = {{"cwd", cwd.native()}, {"mcpServers", mcp_servers}};
  if (runtime == "claude") {
    params["_meta"] = Json{
        {"claudeCode",
         Json{{"options", claude_options(mcp_servers, workspace_write, web, hosted, discovery, mode)}}}};
  }
  auto opened = client.channel.rpc("session/new", std::move(params), limits.session_new, cancel);
  if (!opened) return std::unexpected(cursor ? std::string(kCursorSignInText) : opened.error());
  auto id = text_at(*opened, "sessionId");
  if (!id || id->empty() || id->size() > kMaxSessionIdBytes) return std::unexpected(std::string(kNoConversationText));
  client.session_id = std::move(*id);

  client.read_models(*opened);

  if (auto wanted = wanted_mode(runtime, workspace_write, in_force, mode)) {
    if (!offers_mode(*opened, *wanted)) return std::unexpected(std::string(kNoProtectedModeText));
    auto set = client.channel.rpc("session/set_mode", Json{{"sessionId", client.session_id}, {"modeId", *wanted}},
                                  limits.request, cancel);
    if (!set) return std::unexpected(set.error());
    if (mode == ChatMode::Plan) {
      if (runtime == "claude") {
        client.plan = true;
      } else if (runtime == "codex") {
        if (auto setting = plan_setting(*opened)) {
          auto planned = client.channel.rpc(
              "session/set_config_option",
              Json{{"sessionId", client.session_id}, {"configId", *setting}, {"value", "plan"}}, limits.request,
              cancel);
          if (!planned) return std::unexpected(planned.error());
          client.read_config(*planned);
          client.plan = true;
        }
      }
    }
  }
  // Until a turn of its own reads the channel, another conversation about
  // to judge or answer a request reads what the runtime reports, and what
  // it reported while it started is noted now, its tasks' texts read
  // against the folders its shell finds programs in.
  client.session_calls.owner_programs = task_program_folders(client.home, client.shell.path);
  client.catch_up();
  client.idle.enter(client);
  return client;
}

std::expected<Client, std::string> spawn_with_connectors(const fs::path& program, std::string_view runtime,
                                                         const fs::path& cwd, const std::vector<json::Json>& mcp_servers,
                                                         const hosted::Selection& hosted,
                                                         const std::atomic<bool>& cancel, bool computer_access,
                                                         bool web, Approvals approvals, ChatMode mode,
                                                         const ClientLimits& limits) {
  return spawn_inner(program, runtime, cwd, mcp_servers, hosted, cancel, computer_access, web, false, approvals, mode,
                     limits);
}

std::expected<Client, std::string> spawn_with_tools(const fs::path& program, std::string_view runtime,
                                                    const fs::path& cwd, const std::vector<json::Json>& mcp_servers,
                                                    const std::atomic<bool>& cancel, bool computer_access, bool web,
                                                    const ClientLimits& limits) {
  return spawn_with_connectors(program, runtime, cwd, mcp_servers, hosted::Selection{}, cancel, computer_access, web,
                               Approvals{}, ChatMode::Agent, limits);
}

}  // namespace ostrel::runtimes::acp
