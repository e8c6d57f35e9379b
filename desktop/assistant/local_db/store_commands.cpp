#include "desktop/assistant/local_db/store_commands.h"

#include <filesystem>

#include "desktop/assistant/local_db/agent_db.h"
#include "desktop/assistant/local_db/analytics_db.h"
#include "desktop/assistant/local_db/calendar_entries.h"
#include "desktop/assistant/local_db/chat_db.h"
#include "desktop/assistant/local_db/governance_db.h"

namespace ostrel::local_db {

namespace fs = std::filesystem;
using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

namespace {

// The step of a store: resolves the file and runs `init` on it.
app::LocalDatabaseStep step(std::string name, Status (*init)(const fs::path&)) {
  return {std::move(name), [init](const app::AppHandle& app) -> app::Status {
            auto db = get_db_path(app);
            if (!db) return std::unexpected(db.error());
            return init(*db);
          }};
}

CommandReply reply_of(Status done) {
  if (!done) return std::unexpected(done.error());
  return Json(nullptr);
}

template <typename T>
CommandReply reply_of(Result<T> value) {
  if (!value) return std::unexpected(value.error());
  return Json(std::move(*value));
}

// A synchronous body that runs `operation` on the resolved file.
template <typename Operation>
app::SyncBody on_db(Operation operation) {
  return [operation](const CommandCall& call, const Args& args) -> CommandReply {
    auto db = get_db_path(call.app);
    if (!db) return std::unexpected(db.error());
    return reply_of(operation(*db, args));
  };
}

// The same for a body the router runs as a task.
template <typename Operation>
app::AsyncBody on_db_async(Operation operation) {
  return [operation](const CommandCall& call, const Args& args) -> boost::asio::awaitable<CommandReply> {
    auto db = get_db_path(call.app);
    if (!db) co_return std::unexpected(db.error());
    co_return reply_of(operation(*db, args));
  };
}

CalendarEntry entry_of(const Args& args) {
  CalendarEntry e;
  e.title = args.text("title");
  e.description = args.optional_text("description");
  e.location = args.optional_text("location");
  e.start_time = args.text("startTime");
  e.end_time = args.text("endTime");
  e.all_day = args.optional_flag("allDay").value_or(false);
  e.category = args.text("category");
  e.priority = args.optional_text("priority");
  e.is_goal = args.flag("isGoal");
  e.recurrence = args.optional_text("recurrence");
  if (args.has("reminderMinutes")) e.reminder_minutes = static_cast<std::int32_t>(args.int64("reminderMinutes"));
  return e;
}

std::optional<Json> metadata_of(const Args& args) {
  if (!args.has("metadata")) return std::nullopt;
  return args.at("metadata");
}

}  // namespace

std::vector<app::LocalDatabaseStep> database_steps() {
  return {step("analytics", init_analytics_db), step("chat", init_chat_db), step("calendar", init_calendar_db),
          step("agents", init_agent_db), step("governance", init_governance_db)};
}

void register_commands(app::CommandTable& table) {
  using P = const fs::path&;
  using A = const Args&;
  // Analytics events.
  table.serve("log_event", on_db([](P db, A a) { return log_event(db, a.text("eventType"), metadata_of(a)); }));
  table.serve("get_recent_events", on_db([](P db, A a) { return get_recent_events(db, a.int64("limit")); }));
  table.serve("get_dashboard_stats", on_db([](P db, A) { return get_dashboard_stats(db); }));
  table.serve("get_analytics_overview", on_db([](P db, A) { return get_analytics_overview(db); }));
  table.serve("prune_old_events", on_db([](P db, A a) { return prune_old_events(db, a.int64("daysToKeep")); }));
  // Chat history.
  table.serve("create_chat_session",
              on_db([](P db, A a) { return create_chat_session(db, a.text("id"), a.text("title")); }));
  table.serve("list_chat_sessions", on_db([](P db, A) { return list_chat_sessions(db); }));
  table.serve("update_chat_title",
              on_db([](P db, A a) { return update_chat_title(db, a.text("sessionId"), a.text("title")); }));
  table.serve("delete_chat_session", on_db([](P db, A a) { return delete_chat_session(db, a.text("sessionId")); }));
  table.serve("get_chat_messages", on_db([](P db, A a) { return get_chat_messages(db, a.text("sessionId")); }));
  table.serve("save_chat_message", on_db([](P db, A a) {
                return save_chat_message(db, a.text("sessionId"), a.text("role"), a.text("content"));
              }));
  // Calendar entries.
  table.serve("add_calendar_event", on_db([](P db, A a) { return add_calendar_event(db, entry_of(a)); }));
  table.serve("get_calendar_events", on_db([](P db, A) { return get_calendar_events(db); }));
  table.serve("get_events_in_range",
              on_db([](P db, A a) { return get_events_in_range(db, a.text("startDate"), a.text("endDate")); }));
  table.serve("get_upcoming_events", on_db([](P db, A a) { return get_upcoming_events(db, a.int64("limit")); }));
  table.serve("update_calendar_event",
              on_db([](P db, A a) { return update_calendar_event(db, a.int64("id"), entry_of(a)); }));
  table.serve("delete_calendar_event", on_db([](P db, A a) { return delete_calendar_event(db, a.int64("id")); }));
  table.serve("search_calendar_events", on_db([](P db, A a) { return search_calendar_events(db, a.text("query")); }));
  // Governance records.
  table.serve("list_ledger", on_db([](P db, A) { return list_ledger(db); }));
  table.serve("list_compliance_items", on_db([](P db, A) { return list_compliance_items(db); }));
  table.serve("list_legal_documents", on_db([](P db, A) { return list_legal_documents(db); }));
  table.serve("update_compliance_status",
              on_db([](P db, A a) { return update_compliance_status(db, a.int64("id"), a.text("status")); }));
  // Agent profiles.
  table.serve("list_agents", on_db_async([](P db, A) { return list_agents(db); }));
  table.serve("create_agent", on_db_async([](P db, A a) {
                return create_agent(db, NewAgent{a.text("name"), a.text("role"), a.text("model"),
                                                 a.text("systemPrompt"), a.flag("ragEnabled")});
              }));
  table.serve("delete_agent", on_db_async([](P db, A a) { return delete_agent(db, a.text("id")); }));
  table.serve("update_agent_status", on_db_async([](P db, A a) {
                return update_agent_status(db, a.text("id"), a.text("status"), a.optional_text("lastTask"));
              }));
}

}  // namespace ostrel::local_db
