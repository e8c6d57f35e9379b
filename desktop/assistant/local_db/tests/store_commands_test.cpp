// The plain stores through the command table: the start-up steps in their
// order, the argument checks before a body runs, and a body's values and
// failures as the interface gets them.
#include "desktop/assistant/local_db/store_commands.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/assistant/local_db/tests/store_fixture.h"
#include "testing/fake_shell.h"
#include "testing/program_states.h"

namespace ostrel::local_db {
namespace {

using json::Json;
using testing::StoreFolder;

struct StoreApp {
  StoreFolder s;
  ostrel::testing::FakeShell shell;
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;
  app::CommandTable table;

  explicit StoreApp(bool with_data = true) {
    app::AppOptions options;
    if (with_data) options.data_dir = s.data;
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    ostrel::testing::register_program_states(core->states);
    app = app::AppHandle(core);
    register_commands(table);
  }
  ~StoreApp() { core->shut_down(); }

  // The command's JSON, or its failure text prefixed with "error: ".
  Json call(const char* command, const Json& args = Json::object()) {
    const auto* entry = table.find(command);
    EXPECT_TRUE(entry && entry->served()) << command;
    auto extracted = app::extract_args(command, entry->params, args);
    if (!extracted) return "error: " + extracted.error();
    app::CommandCall call{app, "main"};
    app::CommandReply reply;
    if (entry->sync_body) {
      reply = entry->sync_body(call, *extracted);
    } else {
      auto done = boost::asio::co_spawn(core->runtime.executor(), entry->async_body(call, *extracted),
                                        boost::asio::use_future);
      reply = done.get();
    }
    if (!reply) return "error: " + reply.error();
    return std::get<Json>(*reply);
  }

  void start() {
    for (const auto& step : database_steps()) ASSERT_TRUE(step.init(app)) << step.name;
  }
};

TEST(StoreSteps, MakeTheEightTablesInTheirOrder) {
  StoreApp t;
  std::vector<std::string> names;
  for (const auto& step : database_steps()) names.push_back(step.name);
  EXPECT_EQ(names, (std::vector<std::string>{"analytics", "chat", "calendar", "agents", "governance"}));
  t.start();
  auto connection = sqlite::Database::open(t.s.db.string(), sqlite::OpenMode::ReadOnly);
  auto tables = connection->prepare(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid");
  std::vector<std::string> made;
  while (*tables->step() == sqlite::Step::Row) made.push_back(tables->column_text(0));
  EXPECT_EQ(made, (std::vector<std::string>{"analytics_events", "chat_sessions", "chat_messages", "calendar_events",
                                            "agents", "ledger", "compliance_items", "legal_documents"}));
}

TEST(StoreSteps, WithoutADataFolderTheFirstStepFails) {
  StoreApp t(false);
  auto first = database_steps().front().init(t.app);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), kNoDataFolderText);
  EXPECT_EQ(t.call("list_ledger"), Json("error: " + std::string(kNoDataFolderText)));
}

TEST(StoreCommands, AnswerWithTheStoresValuesAndTexts) {
  StoreApp t;
  t.start();
  struct Case { const char* command; Json args; Json answer; };
  const Case cases[] = {
      {"log_event", {{"eventType", "CAMPAIGN_SCAN"}, {"metadata", {{"campaign_id", "c"}}}}, nullptr},
      {"get_dashboard_stats", Json::object(), Json::array({{{"campaign_id", "c"}, {"scan_count", 1}}})},
      {"get_analytics_overview", Json::object(), {{"total_events", 2}, {"retention_days", 90}}},
      {"prune_old_events", {{"daysToKeep", 30}}, 0},
      {"create_chat_session", {{"id", "s"}, {"title", "T"}}, nullptr},
      {"save_chat_message", {{"sessionId", "s"}, {"role", "user"}, {"content", ""}}, nullptr},
      {"save_chat_message", {{"sessionId", "x"}, {"role", "user"}, {"content", "c"}}, "error: FOREIGN KEY constraint failed"},
      {"add_calendar_event",
       {{"title", "t"}, {"startTime", "2024-01-01"}, {"endTime", "2024-01-02"}, {"category", "Home"}, {"isGoal", true},
        {"reminderMinutes", 10}, {"description", nullptr}},
       1},
      {"update_compliance_status", {{"id", 1}, {"status", "done"}}, nullptr},
      {"delete_agent", {{"id", "nobody"}}, nullptr},
      {"update_agent_status", {{"id", "1"}, {"status", "busy"}}, nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(t.call(c.command, c.args), c.answer) << c.command << " " << c.args;
  auto entries = t.call("get_calendar_events");
  EXPECT_EQ(entries[0]["reminder_minutes"], 10);
  EXPECT_EQ(entries[0]["is_goal"], true);
  EXPECT_EQ(entries[0]["description"], nullptr);
  EXPECT_EQ(t.call("get_chat_messages", {{"sessionId", "s"}}).size(), 1u);
  EXPECT_EQ(t.call("list_agents").size(), 3u);
  EXPECT_EQ(t.call("create_agent", {{"name", "n"}, {"role", "r"}, {"model", "m"}, {"systemPrompt", ""},
                                    {"ragEnabled", true}})
                .get<std::string>()
                .size(),
            36u);
}

TEST(StoreCommands, RefuseMissingOrIllTypedArgumentsBeforeTheStore) {
  StoreApp t;
  t.start();
  const std::pair<const char*, Json> refused[] = {
      {"update_compliance_status", {{"id", 1.5}, {"status", "s"}}},
      {"update_compliance_status", {{"id", 4294967296}, {"status", "s"}}},
      {"add_calendar_event", {{"title", "t"}, {"startTime", "a"}, {"endTime", "b"}, {"category", "c"}}},
      {"create_chat_session", {{"id", "s"}, {"title", nullptr}}},
      {"get_recent_events", {{"limit", "3"}}},
  };
  for (const auto& [command, args] : refused) {
    auto answer = t.call(command, args);
    ASSERT_TRUE(answer.is_string()) << command;
    EXPECT_EQ(answer.get<std::string>().rfind("error: invalid args", 0), 0u) << command << ": " << answer;
  }
  EXPECT_EQ(t.s.count("SELECT COUNT(*) FROM calendar_events"), 0);
  EXPECT_EQ(t.s.count("SELECT COUNT(*) FROM chat_sessions"), 0);
}

}  // namespace
}  // namespace ostrel::local_db
