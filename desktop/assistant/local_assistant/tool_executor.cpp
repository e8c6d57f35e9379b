#include "desktop/assistant/local_assistant/tool_executor.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "desktop/assistant/folder_index/knowledge.h"
#include "desktop/assistant/local_assistant/workspace_path.h"
#include "desktop/assistant/local_db/calendar_entries.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::local_assistant {

namespace fs = std::filesystem;
using json::Json;
using boost::asio::awaitable;

namespace {

constexpr char kInvalidUtf8Text[] = "stream did not contain valid UTF-8";
constexpr std::int64_t kDefaultUpcoming = 5;
constexpr char kUntitled[] = "Untitled";
constexpr std::size_t kReadBlock = 65'536;

// Parameters, read by the rules of the tool-call format: only an object's
// members count, each only with a value of its own kind.
struct Params {
  const Json& p;

  const Json* member(std::string_view key) const {
    if (!p.is_object()) return nullptr;
    auto it = p.find(std::string(key));
    return it == p.end() ? nullptr : &*it;
  }
  std::optional<std::string> text(std::string_view key) const {
    const Json* v = member(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }
  // A JSON integer that fits a signed 64-bit number, narrowed to its low 32
  // bits; a larger one counts as missing. The reader keeps numbers above
  // INT64_MAX as unsigned, which also count as integers, so that case is
  // asked first.
  std::optional<std::int32_t> integer(std::string_view key) const {
    const Json* v = member(key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) {
      std::uint64_t u = v->get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(u));
    }
    if (v->is_number_integer()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v->get<std::int64_t>()));
    return std::nullopt;
  }
  std::optional<bool> flag(std::string_view key) const {
    const Json* v = member(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
  }
  std::optional<std::vector<std::string>> texts(std::string_view key) const {
    const Json* v = member(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *v) {
      if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
  }
};

// ---- File tools ----

ToolResult read_file(const Params& params, const fs::path& root) {
  auto where = workspace_path(root, params.text("path").value_or(""), false);
  if (!where) return ToolResult::failed(where.error());
  auto fd = open_beneath(*where, O_RDONLY);
  if (!fd) return ToolResult::failed("Failed to read file: " + fd.error());
  std::string content;
  char block[kReadBlock];
  for (;;) {
    ssize_t n = ::read(fd->get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ToolResult::failed("Failed to read file: " + os_error_text(errno));
    }
    if (n == 0) break;
    content.append(block, static_cast<std::size_t>(n));
  }
  if (!runtimes::local::valid_utf8(content)) return ToolResult::failed(std::string("Failed to read file: ") + kInvalidUtf8Text);
  return ToolResult::ok(std::move(content));
}

ToolResult write_file(const Params& params, const fs::path& root) {
  const std::string path = params.text("path").value_or("");
  const std::string content = params.text("content").value_or("");
  auto where = workspace_path(root, path, true);
  if (!where) return ToolResult::failed(where.error());
  if (where->path.has_parent_path()) {
    if (auto made = make_parents_beneath(*where); !made) {
      if (made.error() == kOutsideWorkspaceText) return ToolResult::failed(made.error());
      return ToolResult::failed("Failed to create parent directory: " + made.error());
    }
  }
  auto fd = open_beneath(*where, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (!fd) {
    if (fd.error() == kOutsideWorkspaceText) return ToolResult::failed(fd.error());
    return ToolResult::failed("Failed to write file: " + fd.error());
  }
  std::string_view rest = content;
  while (!rest.empty()) {
    ssize_t n = ::write(fd->get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return ToolResult::failed("Failed to write file: " + os_error_text(errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return ToolResult::ok("Successfully wrote to " + path);
}

ToolResult list_directory(const Params& params, const fs::path& root) {
  auto where = workspace_path(root, params.text("path").value_or("."), false);
  if (!where) return ToolResult::failed(where.error());
  auto fd = open_beneath(*where, O_RDONLY | O_DIRECTORY);
  if (!fd) return ToolResult::failed("Failed to list directory: " + fd.error());
  DIR* dir = ::fdopendir(fd->get());
  if (!dir) return ToolResult::failed("Failed to list directory: " + os_error_text(errno));
  fd->release();
  std::string out;
  bool first = true;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!runtimes::local::valid_utf8(name)) continue;
    struct stat st{};
    // A link to a folder counts as a folder.
    bool folder = ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    if (!first) out += '\n';
    first = false;
    out += std::string(name) + (folder ? " (dir)" : " (file)");
  }
  ::closedir(dir);
  return ToolResult::ok(std::move(out));
}

// ---- Calendar tools ----

local_db::CalendarEntry entry_of(const Params& params) {
  local_db::CalendarEntry e;
  e.title = params.text("title").value_or(kUntitled);
  e.description = params.text("description");
  e.location = params.text("location");
  e.start_time = params.text("start_time").value_or("");
  e.end_time = params.text("end_time").value_or(e.start_time);
  e.all_day = params.flag("all_day").value_or(false);
  e.category = params.text("category").value_or(local_db::kDefaultCategory);
  e.priority = params.text("priority");
  e.is_goal = params.flag("is_goal").value_or(false);
  e.recurrence = params.text("recurrence");
  e.reminder_minutes = params.integer("reminder_minutes");
  return e;
}

std::string goal_mark(const Json& event) { return event["is_goal"].get<bool>() ? " | 🎯 GOAL" : ""; }

ToolResult calendar_tool(const std::string& name, const Params& params, const fs::path& db) {
  if (name == "get_calendar_events" || name == "list_calendar_events") {
    auto events = local_db::get_calendar_events(db);
    if (!events) return ToolResult::failed("Failed to fetch events: " + events.error());
    if (events->empty()) return ToolResult::ok("No calendar events found.");
    std::string out = "📅 Calendar Events:\n\n";
    for (const auto& e : *events) {
      std::string location = e["location"].is_string() ? e["location"].get<std::string>() : "No location";
      out += "• **" + e["title"].get<std::string>() + "** (ID: " + std::to_string(e["id"].get<std::int32_t>()) +
             ")\n  📆 " + e["start_time"].get<std::string>() + " to " + e["end_time"].get<std::string>() + "\n  📍 " +
             location + "\n  🏷️ " + e["category"].get<std::string>() + " | Priority: " + e["priority"].get<std::string>() +
             goal_mark(e) + "\n\n";
    }
    return ToolResult::ok(std::move(out));
  }
  if (name == "get_upcoming_events") {
    std::int64_t limit = params.integer("limit").value_or(kDefaultUpcoming);
    auto events = local_db::get_upcoming_events(db, limit);
    if (!events) return ToolResult::failed("Failed to fetch upcoming events: " + events.error());
    if (events->empty()) return ToolResult::ok("No upcoming events.");
    std::string out = "📅 Upcoming Events:\n\n";
    for (const auto& e : *events) {
      out += "• **" + e["title"].get<std::string>() + "** - " + e["start_time"].get<std::string>() + "\n  " +
             e["category"].get<std::string>() + goal_mark(e) + "\n\n";
    }
    return ToolResult::ok(std::move(out));
  }
  if (name == "add_calendar_event") {
    auto entry = entry_of(params);
    auto id = local_db::add_calendar_event(db, entry);
    if (!id) return ToolResult::failed("Failed to create event: " + id.error());
    return ToolResult::ok("Successfully created event '" + entry.title + "' (ID: " + std::to_string(*id) +
                          ") scheduled for " + entry.start_time + ".");
  }
  if (name == "update_calendar_event") {
    std::int32_t id = params.integer("id").value_or(0);
    auto entry = entry_of(params);
    if (auto done = local_db::update_calendar_event(db, id, entry); !done) {
      return ToolResult::failed("Failed to update event: " + done.error());
    }
    return ToolResult::ok("Successfully updated event '" + entry.title + "' (ID: " + std::to_string(id) + ").");
  }
  if (name == "delete_calendar_event") {
    std::int32_t id = params.integer("id").value_or(0);
    if (auto done = local_db::delete_calendar_event(db, id); !done) {
      return ToolResult::failed("Failed to delete event: " + done.error());
    }
    return ToolResult::ok("Successfully deleted event with ID: " + std::to_string(id) + ".");
  }
  // search_calendar_events
  const std::string query = params.text("query").value_or("");
  auto events = local_db::search_calendar_events(db, query);
  if (!events) return ToolResult::failed("Failed to search events: " + events.error());
  if (events->empty()) return ToolResult::ok("No events found matching '" + query + "'.");
  std::string out = "🔍 Search results for '" + query + "':\n\n";
  for (const auto& e : *events) {
    out += "• **" + e["title"].get<std::string>() + "** (ID: " + std::to_string(e["id"].get<std::int32_t>()) + ") - " +
           e["start_time"].get<std::string>() + "\n";
  }
  return ToolResult::ok(std::move(out));
}

ToolResult result_of(const folder_index::Result<std::string>& outcome) {
  return outcome ? ToolResult::ok(*outcome) : ToolResult::failed(outcome.error());
}

bool is_calendar_tool(std::string_view name) {
  for (std::string_view t : {"get_calendar_events", "list_calendar_events", "get_upcoming_events", "add_calendar_event",
                             "update_calendar_event", "delete_calendar_event", "search_calendar_events"}) {
    if (name == t) return true;
  }
  return false;
}

// The knowledge tools scan, load and fetch the model and embed: minutes of
// blocking work that must not hold a task thread.
awaitable<void> off_task(const ToolEnv& env, const std::function<void()>& work) {
  if (!env.blocking) {
    work();
    co_return;
  }
  co_await env.blocking(work);
}

}  // namespace

awaitable<ToolResult> execute_tool(const ToolCall& call, const fs::path& workspace_root, const ToolEnv& env) {
  const Params params{call.parameters};
  const std::string& name = call.name;
  if (name == "read_file") co_return read_file(params, workspace_root);
  if (name == "write_file") co_return write_file(params, workspace_root);
  if (name == "list_directory") co_return list_directory(params, workspace_root);
  if (name == "index_knowledge") {
    const std::string path = params.text("path").value_or("");
    if (path.empty()) co_return ToolResult::failed("Path cannot be empty");
    auto where = workspace_path(workspace_root, path, false);
    if (!where) co_return ToolResult::failed(where.error());
    if (!env.store) co_return ToolResult::failed(kKnowledgeUnavailableText);
    std::string folder = runtimes::local::lossy_utf8(where->path.string());
    folder_index::Result<std::string> outcome = std::unexpected(std::string());
    std::function<void()> work = [&] {
      outcome = folder_index::index_knowledge(*env.store, env.indexers, folder, folder_index::pdf_text, env.stopped);
    };
    co_await off_task(env, work);
    co_return result_of(outcome);
  }
  if (name == "research_knowledge") {
    std::string query = params.text("query").value_or("");
    if (query.empty()) co_return ToolResult::failed("Query cannot be empty");
    if (!env.store) co_return ToolResult::failed(kKnowledgeUnavailableText);
    const auto filter = params.texts("filter_paths");
    folder_index::Result<std::string> outcome = std::unexpected(std::string());
    std::function<void()> work = [&] {
      outcome = folder_index::research_knowledge(*env.store, env.indexers, query, filter);
    };
    co_await off_task(env, work);
    co_return result_of(outcome);
  }
  if (is_calendar_tool(name)) {
    if (!env.db) co_return ToolResult::failed(env.db_error);
    co_return calendar_tool(name, params, *env.db);
  }
  co_return ToolResult::failed("Unknown tool: " + name);
}

}  // namespace ostrel::local_assistant
