// The tool executor: the workspace guard (a link swapped in after the check
// included), the file tools and the calendar tools' texts.
#include "desktop/assistant/local_assistant/tool_executor.h"
#include "desktop/assistant/local_assistant/workspace_path.h"

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/app/runtime.h"
#include "desktop/assistant/local_db/analytics_db.h"
#include "desktop/assistant/local_db/calendar_entries.h"
#include "testing/temp_folder.h"

namespace ostrel::local_assistant {
namespace {

namespace fs = std::filesystem;
using json::Json;

struct Workspace {
  ostrel::testing::TempFolder folder{"workspace"};
  fs::path root = folder.path() / "root";
  fs::path outside = folder.path() / "outside";
  ToolEnv env;

  Workspace() {
    fs::create_directories(root / "sub");
    fs::create_directories(outside);
    std::ofstream(root / "a.txt") << "alpha";
    std::ofstream(outside / "secret.txt") << "secret";
    fs::create_directory_symlink(outside, root / "away");
    env.db = folder.path() / "data" / "ostrel.db";
    EXPECT_TRUE(local_db::init_analytics_db(*env.db));
    EXPECT_TRUE(local_db::init_calendar_db(*env.db));
  }

  ToolResult run(const std::string& name, Json params = Json::object()) {
    boost::asio::io_context io;
    ToolCall call{name, std::move(params)};
    auto done = boost::asio::co_spawn(io, execute_tool(call, root, env), boost::asio::use_future);
    io.run();
    return done.get();
  }
};

std::string shown(const ToolResult& r) { return (r.success ? "ok: " : "error: ") + r.result.value_or(r.error.value_or("")); }

TEST(WorkspaceGuard, KeepsEveryPathInsideTheRoot) {
  Workspace w;
  struct Case { const char* requested; bool allow_missing; std::string outcome; };
  const Case cases[] = {
      {"a.txt", false, "root/a.txt"},
      {"", false, "root"},
      {"../x", false, kOutsideWorkspaceText},
      {"sub/../a.txt", false, kOutsideWorkspaceText},
      {"away/secret.txt", false, kOutsideWorkspaceText},
      {"missing.txt", false, "No such file or directory (os error 2)"},
      {"new/deeper/file.txt", true, "root/new/deeper/file.txt"},
      {"away/new.txt", true, kOutsideWorkspaceText},
  };
  for (const auto& c : cases) {
    auto resolved = workspace_path(w.root, c.requested, c.allow_missing);
    std::string outcome = resolved ? resolved->path.lexically_relative(fs::canonical(w.folder.path())).string() : resolved.error();
    EXPECT_EQ(outcome, c.outcome) << c.requested;
  }
  auto absolute_inside = workspace_path(w.root, (w.root / "a.txt").string(), false);
  EXPECT_TRUE(absolute_inside);
  EXPECT_EQ(workspace_path(w.root, (w.outside / "secret.txt").string(), false).error(), kOutsideWorkspaceText);
  EXPECT_EQ(workspace_path(w.root, (w.root.string() + "2"), true).error(), kOutsideWorkspaceText);
  EXPECT_EQ(workspace_path(w.folder.path() / "nowhere", "a", false).error(),
            "Invalid workspace: No such file or directory (os error 2)");
}

TEST(WorkspaceGuard, ALinkSwappedInAfterTheCheckIsRefusedAtTheOpen) {
  Workspace w;
  auto checked = workspace_path(w.root, "sub/file.txt", true);
  ASSERT_TRUE(checked);
  auto read_checked = workspace_path(w.root, "sub", false);
  ASSERT_TRUE(read_checked);
  // The folder is replaced by a link to the outside between check and use.
  fs::remove(w.root / "sub");
  fs::create_directory_symlink(w.outside, w.root / "sub");
  EXPECT_EQ(make_parents_beneath(*checked).error(), kOutsideWorkspaceText);
  EXPECT_EQ(open_beneath(*checked, O_WRONLY | O_CREAT, 0600).error(), kOutsideWorkspaceText);
  EXPECT_EQ(open_beneath(*read_checked, O_RDONLY | O_DIRECTORY).error(), kOutsideWorkspaceText);
  EXPECT_FALSE(fs::exists(w.outside / "file.txt"));
}

TEST(FileTools, ReadWriteAndListInsideTheWorkspace) {
  Workspace w;
  EXPECT_EQ(shown(w.run("read_file", {{"path", "a.txt"}})), "ok: alpha");
  EXPECT_EQ(shown(w.run("read_file", {{"path", "../outside/secret.txt"}})), "error: Path must be within workspace");
  EXPECT_EQ(shown(w.run("read_file", {{"path", "nope"}})), "error: No such file or directory (os error 2)");
  EXPECT_EQ(shown(w.run("read_file", {{"path", "sub"}})), "error: Failed to read file: Is a directory (os error 21)");
  std::ofstream(w.root / "bin") << std::string("\xff\xfe", 2);
  EXPECT_EQ(shown(w.run("read_file", {{"path", "bin"}})), "error: Failed to read file: stream did not contain valid UTF-8");

  EXPECT_EQ(shown(w.run("write_file", {{"path", "new/deeper/file.txt"}, {"content", "x"}})),
            "ok: Successfully wrote to new/deeper/file.txt");
  EXPECT_EQ(shown(w.run("read_file", {{"path", "new/deeper/file.txt"}})), "ok: x");
  EXPECT_EQ(shown(w.run("write_file", {{"path", "away/evil.txt"}, {"content", "x"}})),
            "error: Path must be within workspace");
  EXPECT_FALSE(fs::exists(w.outside / "evil.txt"));

  fs::create_directory(w.root / "empty");
  EXPECT_EQ(shown(w.run("list_directory", {{"path", "empty"}})), "ok: ");
  auto listed = w.run("list_directory");
  ASSERT_TRUE(listed.success);
  for (const char* line : {"a.txt (file)", "sub (dir)", "away (dir)", "new (dir)"}) {
    EXPECT_NE(listed.result->find(line), std::string::npos) << line;
  }
  EXPECT_EQ(shown(w.run("Read_File")), "error: Unknown tool: Read_File");
  EXPECT_EQ(shown(w.run("index_knowledge")), "error: Path cannot be empty");
  EXPECT_EQ(shown(w.run("research_knowledge", {{"query", ""}})), "error: Query cannot be empty");
  EXPECT_EQ(shown(w.run("research_knowledge", {{"query", "q"}})), std::string("error: ") + kKnowledgeUnavailableText);
  w.env.store = folder_index::VectorStore(w.folder.path() / "data");
  EXPECT_EQ(shown(w.run("research_knowledge", {{"query", "q"}})),
            "error: Failed to init indexer: The text-embedding model is not installed");
}

// Loading (or first downloading) the text-embedding model takes minutes:
// four knowledge calls at once must leave the task threads to the other
// commands, Quick Ask's among them.
TEST(KnowledgeTools, ASlowModelLoadHoldsNoTaskThread) {
  using namespace std::chrono_literals;
  Workspace w;
  w.env.store = folder_index::VectorStore(w.folder.path() / "data");
  std::atomic<int> loading{0};
  w.env.indexers = [&]() -> folder_index::Result<std::unique_ptr<folder_index::Indexer>> {
    ++loading;
    std::this_thread::sleep_for(1500ms);
    return std::unexpected(std::string("The text-embedding model is not installed"));
  };
  app::Runtime runtime;
  w.env.blocking = [&runtime](const std::function<void()>& work) -> boost::asio::awaitable<void> {
    auto run = [&work] {
      work();
      return true;
    };
    co_await runtime.blocking(run);
  };
  const ToolCall call{"research_knowledge", Json{{"query", "budget"}}};
  std::vector<std::future<ToolResult>> calls;
  for (std::size_t i = 0; i < app::Runtime::kTaskThreads; ++i) {
    calls.push_back(boost::asio::co_spawn(runtime.executor(), execute_tool(call, w.root, w.env), boost::asio::use_future));
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (loading < static_cast<int>(app::Runtime::kTaskThreads) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(loading, static_cast<int>(app::Runtime::kTaskThreads));
  const auto asked = std::chrono::steady_clock::now();
  auto unrelated = boost::asio::co_spawn(
      runtime.executor(), []() -> boost::asio::awaitable<int> { co_return 1; }, boost::asio::use_future);
  EXPECT_EQ(unrelated.get(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 750ms) << "the unrelated command waited for the model";
  for (auto& done : calls) {
    EXPECT_EQ(shown(done.get()), "error: Failed to init indexer: The text-embedding model is not installed");
  }
  runtime.stop();
}

TEST(CalendarTools, AnswerInTheirFixedTexts) {
  Workspace w;
  EXPECT_EQ(shown(w.run("list_calendar_events")), "ok: No calendar events found.");
  EXPECT_EQ(shown(w.run("get_upcoming_events")), "ok: No upcoming events.");
  EXPECT_EQ(shown(w.run("add_calendar_event", {{"title", "Dentist"}, {"start_time", "2099-05-01T10:00:00Z"},
                                               {"location", "Main St"}, {"is_goal", true}})),
            "ok: Successfully created event 'Dentist' (ID: 1) scheduled for 2099-05-01T10:00:00Z.");
  EXPECT_EQ(shown(w.run("get_calendar_events")),
            "ok: 📅 Calendar Events:\n\n• **Dentist** (ID: 1)\n  📆 2099-05-01T10:00:00Z to 2099-05-01T10:00:00Z\n  "
            "📍 Main St\n  🏷️ Work | Priority: medium | 🎯 GOAL\n\n");
  EXPECT_EQ(shown(w.run("get_upcoming_events", {{"limit", 1}})),
            "ok: 📅 Upcoming Events:\n\n• **Dentist** - 2099-05-01T10:00:00Z\n  Work | 🎯 GOAL\n\n");
  // Seven events, so that a limit read as missing (five) shows.
  for (int day = 2; day <= 7; ++day) {
    ASSERT_TRUE(w.run("add_calendar_event", {{"title", "Meeting " + std::to_string(day)},
                                            {"start_time", "2099-06-0" + std::to_string(day) + "T09:00:00Z"}})
                    .success);
  }
  auto listed = [&](const Json& limit) {
    ToolResult r = w.run("get_upcoming_events", {{"limit", limit}});
    std::string text = r.result.value_or("");
    long bullets = 0;
    for (std::size_t at = text.find("• "); at != std::string::npos; at = text.find("• ", at + 1)) ++bullets;
    return bullets;
  };
  EXPECT_EQ(listed(7), 7);
  EXPECT_EQ(listed(3), 3);
  // Not integers that fit 64 bits: the default of five.
  for (const Json& missing : {Json("7"), Json(7.0), Json::parse("9223372036854775808"),
                              Json::parse("18446744073709551615")}) {
    EXPECT_EQ(listed(missing), 5) << missing.dump();
  }
  EXPECT_EQ(shown(w.run("search_calendar_events", {{"query", "dent"}})),
            "ok: 🔍 Search results for 'dent':\n\n• **Dentist** (ID: 1) - 2099-05-01T10:00:00Z\n");
  EXPECT_EQ(shown(w.run("update_calendar_event", {{"id", 1}, {"title", "Renamed"}})),
            "ok: Successfully updated event 'Renamed' (ID: 1).");
  auto events = local_db::get_calendar_events(*w.env.db);
  EXPECT_EQ((*events)[0]["category"], "Work");
  EXPECT_EQ((*events)[0]["start_time"], "") << "a field left out takes its default";
  EXPECT_EQ((*events)[0]["location"], nullptr);
  EXPECT_EQ(shown(w.run("search_calendar_events", {{"query", "zzz"}})), "ok: No events found matching 'zzz'.");
  EXPECT_EQ(shown(w.run("delete_calendar_event", {{"id", 1}})), "ok: Successfully deleted event with ID: 1.");
}

}  // namespace
}  // namespace ostrel::local_assistant
