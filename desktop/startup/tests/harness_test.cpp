// The command harness, driven as later integration tests drive it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/json.h"
#include "core/process.h"
#include "desktop/app/command_list.h"
#include "desktop/app/command_table.h"
#include "desktop/assistant/local_assistant/agent_missions.h"
#include "desktop/startup/entry.h"
#include "testing/bin_dir.h"
#include "testing/fake_model_server.h"
#include "testing/text_models.h"

namespace {

namespace fs = std::filesystem;
using ostrel::json::Json;

struct HarnessRun {
  int status = -1;
  std::vector<Json> lines;
  std::string error;
};

HarnessRun run_harness(const std::vector<std::string>& extra, const std::string& input,
                       const std::vector<std::string>& environment = {}) {
  char pattern[] = "/tmp/ostrel-harness-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  std::vector<std::string> argv = {::ostrel::testing::bin_dir().string() + "/ostrel-desktop-harness"};
  if (std::find(extra.begin(), extra.end(), "--data-dir") == extra.end()) {
    argv.push_back("--data-dir");
    argv.push_back(data.string());
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::vector<std::string> env = {"HOME=" + data.string()};
  env.insert(env.end(), environment.begin(), environment.end());
  auto child = ostrel::process::Child::spawn({.argv = argv, .environment = env});
  EXPECT_TRUE(child);
  HarnessRun run;
  auto deadline = ostrel::process::Clock::now() + std::chrono::seconds(30);
  EXPECT_TRUE(child->write_stdin(input, deadline));
  child->close_stdin();
  while (true) {
    auto line = child->read_line(1 << 20, deadline);
    if (line.status != ostrel::process::LineStatus::Line) break;
    run.lines.push_back(Json::parse(line.line));
  }
  run.status = child->wait(deadline).value_or(-1);
  run.error = child->stderr_text();
  fs::remove_all(data);
  return run;
}

// A command whose area serves no body yet, with its arguments filled in
// from its signature; none once every area is built.
std::optional<ostrel::app::CommandSpec> unbuilt_command() {
  ostrel::app::CommandTable table;
  ostrel::app::register_all_commands(table);
  for (const auto& listed : ostrel::app::command_list()) {
    if (!table.find(std::string(listed.name))->served() && std::string_view(listed.signature) == "expectedOwner:text") {
      return listed;
    }
  }
  return std::nullopt;
}

TEST(Harness, AnswersEachLineInOrderAndEndsWithItsInput) {
  auto unbuilt = unbuilt_command();
  std::string unbuilt_line;
  if (unbuilt) {
    unbuilt_line = Json{{"command", unbuilt->name}, {"args", {{"expectedOwner", "owner-1"}}}}.dump() + "\n";
  }
  auto run = run_harness({}, R"({"label":"main","command":"greet","args":{"name":"Ada"}}
{"command":"greet "}
{"command":"greet","args":{"name":7}}
{"label":"shared-web","command":"greet","args":{"name":"Ada"}}
{"command":"ostrel_local_models","args":{"endpoint":"http://192.168.1.5:11434"}}
not json
)" + unbuilt_line);
  EXPECT_EQ(run.status, 0) << run.error;
  ASSERT_EQ(run.lines.size(), unbuilt ? 7u : 6u) << run.error;
  EXPECT_EQ(run.lines[0], Json({{"ok", "Hello, Ada! You've been greeted from the Ostrel back end."}}));
  EXPECT_EQ(run.lines[1], Json({{"error", "Command greet  not found"}}));
  EXPECT_EQ(run.lines[2], Json({{"error", "invalid args `name` for command `greet`: invalid type: integer `7`, expected a string"}}));
  EXPECT_EQ(run.lines[3], Json({{"error", "Native commands are unavailable in shared web screens"}}));
  EXPECT_EQ(run.lines[4], Json({{"error", "Use a server on this computer: http://127.0.0.1:<port> or http://localhost:<port>"}}));
  EXPECT_TRUE(run.lines[5].contains("error"));
  if (unbuilt) {
    EXPECT_EQ(run.lines[6], Json({{"error", ostrel::app::not_available_text(unbuilt->area)}}));
  }
}

TEST(Harness, RefusesABadCommandLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"account service elsewhere", {"--account-service", "https://example.com"}},
      {"unknown option", {"--verbose", "1"}},
      {"value missing", {"--home"}},
  };
  for (const auto& c : cases) {
    auto run = run_harness(c.args, "");
    EXPECT_EQ(run.status, 2) << c.name;
  }
  auto loopback = run_harness({"--account-service", "http://127.0.0.1:9"}, "");
  EXPECT_EQ(loopback.status, 0) << loopback.error;
}

// The interface fixes no address of its own: at start it asks where the
// account service is, as the program was told or, by default, the built-in one.
TEST(Harness, TellsTheInterfaceWhereTheAccountServiceIs) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Json answer;
  };
  const Case cases[] = {
      {"built in", {}, {{"origin", "https://ostrel.app"}, {"host", "ostrel.app"}, {"launched", false}}},
      {"on this computer", {"--account-service", "http://localhost:41234/"},
       {{"origin", "http://localhost:41234"}, {"host", "localhost"}, {"launched", false}}},
  };
  for (const auto& c : cases) {
    auto run = run_harness(c.args, R"({"label":"main","command":"ostrel_account_service","args":{}})" "\n");
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.error;
    ASSERT_EQ(run.lines.size(), 1u) << c.name << ": " << run.error;
    EXPECT_EQ(run.lines[0], Json({{"ok", c.answer}})) << c.name;
  }
}

TEST(Harness, ListsOllamaModelsWithinItsLimit) {
  ostrel::testing::FakeModelServer listing, silent;
  listing.answer_json("/api/tags", R"({"models":[{"name":"llama3:8b","modified_at":"t","size":1},
      {"name":"nomic-embed-text","modified_at":"t","size":2}]})");
  silent.stay_silent("/api/tags");
  const std::string line = R"({"command":"list_ollama_models"})" "\n";

  auto listed = run_harness({"--ollama", listing.address()}, line);
  ASSERT_EQ(listed.lines.size(), 1u) << listed.error;
  EXPECT_EQ(listed.lines[0], Json({{"ok", {"llama3:8b", "nomic-embed-text"}}}));

  auto started = std::chrono::steady_clock::now();
  auto waited = run_harness({"--ollama", silent.address(), "--ollama-wait-ms", "400"}, line);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(waited.lines.size(), 1u) << waited.error;
  EXPECT_EQ(waited.lines[0], Json({{"error", "Failed to fetch models: The local model timed out. Try a shorter question or a "
                                             "smaller model."}}));
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST(Harness, ServesTheLocalAssistantFromItsPlainStoresAndLocalModel) {
  ostrel::testing::FakeModelServer ollama;
  ollama.stream("/api/chat", {R"({"message":{"role":"assistant","content":"Hi."},"done":true})" "\n"},
                ostrel::testing::FakeModelServer::Framing::UntilClose);
  auto run = run_harness({"--ollama", ollama.address()}, R"({"command":"create_chat_session","args":{"id":"s","title":"T"}}
{"command":"ask_ai","args":{"prompt":"hello","sessionId":"s","workspaceRoot":""}}
{"command":"get_chat_messages","args":{"sessionId":"s"}}
{"command":"list_agents"}
{"command":"update_compliance_status","args":{"id":1,"status":"done"}}
{"command":"init_vector_db"}
{"command":"get_indexable_extensions"}
{"command":"search_codebase","args":{"query":"x"}}
)");
  EXPECT_EQ(run.status, 0) << run.error;
  // The answers, apart from the events the chat sends on the way.
  std::vector<Json> answers, events;
  for (const auto& line : run.lines) (line.contains("ok") || line.contains("error") ? answers : events).push_back(line);
  EXPECT_EQ(events.size(), 2u) << "one chunk and the end of the stream";
  run.lines = answers;
  ASSERT_EQ(run.lines.size(), 8u) << run.error;
  EXPECT_EQ(run.lines[0], Json({{"ok", nullptr}}));
  EXPECT_EQ(run.lines[1], Json({{"ok", "Hi."}}));
  ASSERT_EQ(run.lines[2]["ok"].size(), 1u) << run.lines[2];
  EXPECT_EQ(run.lines[2]["ok"][0]["content"], "Hi.");
  EXPECT_EQ(run.lines[3]["ok"].size(), 3u) << run.lines[3];
  EXPECT_EQ(run.lines[4], Json({{"ok", nullptr}}));
  EXPECT_EQ(run.lines[5]["ok"]["connected"], true) << run.lines[5];
  EXPECT_EQ(run.lines[5]["ok"]["num_vectors"], 0);
  EXPECT_EQ(run.lines[6]["ok"].size(), 29u);
  EXPECT_EQ(run.lines[7], Json({{"error", "The text-embedding model is not installed"}}));
  ASSERT_EQ(ollama.requests().size(), 1u);
  EXPECT_EQ(Json::parse(ollama.requests()[0].body)["model"], "mistral:latest");
}

// `ask_ai` with a null model asks exactly as `ask_ai_agent` does.
TEST(Harness, AskWithANullModelIsTheAgentsAsk) {
  ostrel::testing::FakeModelServer ollama;
  ollama.stream("/api/chat", {R"({"message":{"role":"assistant","content":"Hi."},"done":true})" "\n"},
                ostrel::testing::FakeModelServer::Framing::UntilClose);
  auto run = run_harness({"--ollama", ollama.address()}, R"({"command":"create_chat_session","args":{"id":"s","title":"T"}}
{"command":"ask_ai","args":{"prompt":"hello","sessionId":"s","workspaceRoot":"","model":null}}
{"command":"ask_ai_agent","args":{"prompt":"hello","sessionId":"s","workspaceRoot":""}}
)");
  EXPECT_EQ(run.status, 0) << run.error;
  ASSERT_EQ(ollama.requests().size(), 2u);
  Json first = Json::parse(ollama.requests()[0].body);
  Json second = Json::parse(ollama.requests()[1].body);
  EXPECT_EQ(first["model"], "mistral:latest");
  EXPECT_EQ(second["model"], first["model"]);
  ASSERT_EQ(first["messages"].size(), 2u);
  // The second sees the first's saved answer; the question and the base
  // prompt are the same.
  ASSERT_EQ(second["messages"].size(), 3u);
  EXPECT_EQ(second["messages"].back(), first["messages"].back());
  const std::string base = "You are Ostrel, an AUTONOMOUS CODING AND SCHEDULING AGENT.";
  EXPECT_EQ(first["messages"][0]["content"].get<std::string>().rfind(base, 0), 0u);
  EXPECT_EQ(second["messages"][0]["content"].get<std::string>().rfind(base, 0), 0u);
}

// With no project chosen the interface sends an empty folder: the chat then
// works in a private folder of its own under the data folder, never in a
// folder that others on this computer can write; a chosen folder follows
// the missions' rule.
TEST(Harness, ALocalChatWithoutAProjectWorksInAPrivateFolderOfItsOwn) {
  ostrel::testing::FakeModelServer ollama;
  std::string write = R"(<tool_call><tool_name>write_file</tool_name><parameters>{"path":"note.txt","content":"kept"}</parameters></tool_call>)";
  ollama.stream("/api/chat", {Json{{"message", {{"role", "assistant"}, {"content", write}}}, {"done", true}}.dump() + "\n"},
                ostrel::testing::FakeModelServer::Framing::UntilClose);
  ollama.stream_when("/api/chat", "Continue:", {R"({"message":{"role":"assistant","content":"Saved."},"done":true})" "\n"},
                     ostrel::testing::FakeModelServer::Framing::UntilClose);
  char pattern[] = "/tmp/ostrel-harness-own-XXXXXX";
  fs::path data = ::mkdtemp(pattern);
  auto run = run_harness({"--ollama", ollama.address(), "--data-dir", data.string()},
                         R"({"command":"create_chat_session","args":{"id":"s","title":"T"}}
{"command":"ask_ai","args":{"prompt":"note it","sessionId":"s","workspaceRoot":""}}
{"command":"ask_ai","args":{"prompt":"x","sessionId":"s","workspaceRoot":"/"}}
{"command":"ask_ai","args":{"prompt":"x","sessionId":"s","workspaceRoot":"project"}}
)");
  EXPECT_EQ(run.status, 0) << run.error;
  std::vector<Json> answers;
  for (const auto& line : run.lines) {
    if (line.contains("ok") || line.contains("error")) answers.push_back(line);
  }
  ASSERT_EQ(answers.size(), 4u) << run.error;
  EXPECT_EQ(answers[1], Json({{"ok", "Saved."}}));
  EXPECT_EQ(answers[2], Json({{"error", ostrel::local_assistant::kChatFolderTooWideText}}));
  EXPECT_EQ(answers[3], Json({{"error", ostrel::local_assistant::kChooseChatFolderText}}));
  const fs::path own = data / ostrel::local_assistant::kOwnWorkspaceFolder;
  std::ifstream note(own / "note.txt");
  std::string kept;
  std::getline(note, kept);
  EXPECT_EQ(kept, "kept");
  EXPECT_EQ(fs::status(own).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(ollama.requests().size(), 2u);
  fs::remove_all(data);
}

TEST(Harness, IndexesAndSearchesAFolderWithTheNamedTextEmbeddingModel) {
  char pattern[] = "/tmp/ostrel-harness-model-XXXXXX";
  fs::path folder = ::mkdtemp(pattern);
  ostrel::testing::write_text_embedding_model(folder / "model");
  fs::create_directories(folder / "docs");
  std::ofstream(folder / "docs" / "pie.md") << "apple pie recipe";
  std::ofstream(folder / "docs" / "plan.txt") << "monday meeting budget";
  Json index = {{"command", "index_project"}, {"args", {{"path", (folder / "docs").string()}}}};
  auto run = run_harness({"--text-embedding-model", (folder / "model").string()}, index.dump() + "\n" +
                         R"({"command":"search_codebase","args":{"query":"apple pie recipe"}})" "\n");
  EXPECT_EQ(run.status, 0) << run.error;
  ASSERT_EQ(run.lines.size(), 2u) << run.error;
  EXPECT_EQ(run.lines[0], Json({{"ok", "Successfully indexed 2 chunks from 2 files\n📄 2 text files"}}));
  ASSERT_EQ(run.lines[1]["ok"].size(), 2u) << run.lines[1];
  EXPECT_EQ(run.lines[1]["ok"][0]["path"], (folder / "docs" / "pie.md").string());
  EXPECT_LT(run.lines[1]["ok"][0]["score"].get<double>(), 1e-5);
  fs::remove_all(folder);
}

// The projects page's "Open": a folder indexed through `index_project`, as
// the page recorded it, goes to the desktop's file manager as a file
// address; any other path, and a project folder that has gone since, opens
// nothing and says why.
TEST(Harness, OpenShowsOnlyAnIndexedProjectFolderInTheFileManager) {
  char pattern[] = "/tmp/ostrel-harness-open-XXXXXX";
  fs::path folder = ::mkdtemp(pattern);
  ostrel::testing::write_text_embedding_model(folder / "model");
  const fs::path project = folder / "my project";
  const fs::path gone = folder / "gone";
  fs::create_directories(project / "src");
  fs::create_directories(gone);
  fs::create_directories(folder / "other");
  std::ofstream(project / "notes.md") << "apple pie recipe";
  std::ofstream(gone / "notes.md") << "monday meeting budget";
  auto line = [](const std::string& command, Json args) { return Json{{"command", command}, {"args", std::move(args)}}.dump() + "\n"; };
  auto open = [&](Json path) { return line("plugin:opener|open_path", {{"path", std::move(path)}}); };

  const fs::path data = folder / "data";
  const std::vector<std::string> args = {"--data-dir", data.string(), "--text-embedding-model",
                                         (folder / "model").string(), "--browser", "hold"};
  auto indexed = run_harness(args, line("index_project", {{"path", project.string()}}) +
                                       line("index_project", {{"path", gone.string()}}));
  ASSERT_EQ(indexed.lines.size(), 2u) << indexed.error;
  for (const auto& answer : indexed.lines) ASSERT_TRUE(answer.contains("ok")) << answer;
  fs::remove_all(gone);

  const std::vector<std::pair<std::string, Json>> kCases = {
      {"the indexed folder", project.string()},
      {"a folder never indexed", (folder / "other").string()},
      {"a folder inside the project", (project / "src").string()},
      {"the project by another spelling", (project / "src" / "..").string()},
      {"a file of the project", (project / "notes.md").string()},
      {"a relative path", "my project"},
      {"no text", 7},
      {"a project folder removed since", gone.string()},
  };
  std::string input;
  for (const auto& [name, path] : kCases) input += open(path);
  auto run = run_harness(args, input);
  EXPECT_EQ(run.status, 0) << run.error;
  std::vector<Json> answers, opened;
  for (const auto& out : run.lines) (out.contains("opened") ? opened : answers).push_back(out);
  ASSERT_EQ(answers.size(), kCases.size()) << Json(run.lines) << run.error;
  const std::string kRefused = "Only a project folder you indexed can be opened";
  const std::vector<Json> kExpected = {
      Json{{"ok", nullptr}},     Json{{"error", kRefused}}, Json{{"error", kRefused}},
      Json{{"error", kRefused}}, Json{{"error", kRefused}}, Json{{"error", kRefused}},
      Json{{"error", "invalid args `path`"}},
      Json{{"error", "This project folder is no longer on this computer"}},
  };
  for (std::size_t i = 0; i < kCases.size(); ++i) EXPECT_EQ(answers[i], kExpected[i]) << kCases[i].first;
  std::string address = "file://" + fs::canonical(folder).string() + "/my%20project";
  EXPECT_EQ(opened, std::vector<Json>{Json({{"opened", address}})}) << Json(run.lines);
  fs::remove_all(folder);
}

// The projects page's "Open" on the desktop's own road, through GIO: with a
// desktop entry for folders named the default in mimeapps.list, the folder
// goes to that entry's program (here a script that writes down what it got);
// with no entry for folders, "Open" says that no app opens it. The XDG
// folders are the test's own, so the computer's file manager is never asked.
TEST(Harness, OpenHandsTheFolderToTheDesktopsFolderHandlerOrSaysThereIsNone) {
  char pattern[] = "/tmp/ostrel-harness-gio-XXXXXX";
  fs::path folder = ::mkdtemp(pattern);
  ostrel::testing::write_text_embedding_model(folder / "model");
  const fs::path project = folder / "my project";
  fs::create_directories(project);
  std::ofstream(project / "notes.md") << "apple pie recipe";
  auto line = [](const std::string& command, Json args) { return Json{{"command", command}, {"args", std::move(args)}}.dump() + "\n"; };
  const std::vector<std::string> args = {"--data-dir", (folder / "data").string(), "--text-embedding-model",
                                         (folder / "model").string(), "--opener", "desktop"};
  auto indexed = run_harness(args, line("index_project", {{"path", project.string()}}));
  ASSERT_EQ(indexed.lines.size(), 1u) << indexed.error;
  ASSERT_TRUE(indexed.lines[0].contains("ok")) << indexed.lines[0];

  const fs::path record = folder / "opened.txt";
  const fs::path handler = folder / "files.sh";
  std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".new'\nmv '" << record.string()
                         << ".new' '" << record.string() << "'\n";
  fs::permissions(handler, fs::perms::owner_all);
  struct Case {
    std::string name;
    bool entry;
    Json answer;
  };
  const Case kCases[] = {
      {"a desktop entry for folders", true, Json{{"ok", nullptr}}},
      {"no desktop entry for folders", false,
       Json{{"error", "The folder could not be opened: no app on this computer is set to open it"}}},
  };
  for (const auto& c : kCases) {
    const fs::path xdg = folder / (c.entry ? "with" : "without");
    fs::create_directories(xdg / "data" / "applications");
    fs::create_directories(xdg / "config");
    fs::create_directories(xdg / "system");
    if (c.entry) {
      std::ofstream(xdg / "data" / "applications" / "test-files.desktop")
          << "[Desktop Entry]\nType=Application\nName=Test Files\nExec=" << handler.string()
          << " %U\nMimeType=inode/directory;\n";
      std::ofstream(xdg / "config" / "mimeapps.list") << "[Default Applications]\ninode/directory=test-files.desktop\n";
    }
    fs::remove(record);
    auto run = run_harness(args, line("plugin:opener|open_path", {{"path", project.string()}}),
                           {"XDG_DATA_HOME=" + (xdg / "data").string(), "XDG_DATA_DIRS=" + (xdg / "system").string(),
                            "XDG_CONFIG_HOME=" + (xdg / "config").string(),
                            "XDG_CONFIG_DIRS=" + (xdg / "system").string(), "PATH=/usr/bin:/bin"});
    EXPECT_EQ(run.status, 0) << c.name << ": " << run.error;
    ASSERT_EQ(run.lines.size(), 1u) << c.name << ": " << Json(run.lines) << run.error;
    EXPECT_EQ(run.lines[0], c.answer) << c.name;
    if (!c.entry) {
      EXPECT_FALSE(fs::exists(record)) << c.name;
      continue;
    }
    // The handler runs on its own, after the command has answered.
    std::string got;
    for (int i = 0; i < 200 && got.empty(); ++i) {
      std::ifstream in(record);
      std::getline(in, got);
      if (got.empty()) ::usleep(50'000);
    }
    const std::string address = "file://" + fs::canonical(project).parent_path().string() + "/my%20project";
    EXPECT_TRUE(got == address || got == fs::canonical(project).string()) << c.name << ": " << got;
  }
  fs::remove_all(folder);
}

}  // namespace
