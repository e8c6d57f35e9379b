#include "desktop/assistant/local_assistant/chat_loop.h"

#include <spdlog/spdlog.h>

#include "desktop/assistant/folder_index/index_commands.h"
#include "desktop/assistant/local_db/analytics_db.h"
#include "desktop/assistant/local_db/chat_db.h"
#include "desktop/assistant/local_db/plain_db.h"
#include "runtime-connections/ollama_models.h"

namespace ostrel::local_assistant {

namespace fs = std::filesystem;
using json::Json;
using boost::asio::awaitable;

namespace {

constexpr char kPromptTools[] =
    ".\n3. **Calendar Priority**: Use CALENDAR TOOLS for any queries about history or scheduling.\n\nYOU HAVE THESE "
    "TOOLS:\n\n### FILE TOOLS:\n1. read_file(path)\n2. write_file(path, content)\n3. list_directory(path)\n\n### "
    "CALENDAR TOOLS:\n4. add_calendar_event(title, start_time, end_time, ...)\n5. list_calendar_events()\n6. "
    "get_upcoming_events(limit)\n7. search_calendar_events(query)\n8. update_calendar_event(id, ...)\n9. "
    "delete_calendar_event(id)\n\n### KNOWLEDGE & RAG TOOLS:\n10. research_knowledge(query, filter_paths?) - Semantic "
    "search in your knowledge base\n11. index_knowledge(path) - Add a folder to your knowledge base\n\n### "
    "EXAMPLES:\n\nExample 1 - Research:\nUser: \"How does the indexing work?\"\n<tool_call>\n<tool_name>research_"
    "knowledge</tool_name>\n<parameters>{\"query\": \"how indexing works\", \"filter_paths\": [\"";
constexpr char kExampleFolder[] = "desktop/assistant";
constexpr char kPromptEnd[] =
    "\"]}</parameters>\n</tool_call>\n\nExample 2 - Indexing:\nUser: \"Index my docs folder\"\n<tool_call>\n<tool_"
    "name>index_knowledge</tool_name>\n<parameters>{\"path\": \"docs\"}</parameters>\n</tool_call>\n\nCRITICAL: "
    "Output <tool_call> XML. Use ISO 8601 YYYY-MM-DDTHH:MM:SS.";

std::string formatted(const std::tm& at, const char* format) {
  char text[64];
  std::size_t n = std::strftime(text, sizeof text, format, &at);
  return std::string(text, n);
}

void remove_all(std::string& text, std::string_view what) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
}

std::string tool_results_line(const ToolCall& call, const ToolResult& result) {
  if (result.success) return "\n\nTool: " + call.name + "\nSuccess: " + result.result.value_or("");
  return "\n\nTool: " + call.name + "\nError: " + result.error.value_or("");
}

Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

void save_answer(const ChatEnv& env, const std::string& session_id, const std::string& answer) {
  if (!env.db) return;
  // A session that does not exist refuses the message; the answer still stands.
  (void)local_db::save_chat_message(*env.db, session_id, "assistant", answer);
}

void log(const ChatEnv& env, const char* type, const Json& metadata) {
  if (env.db) (void)local_db::log_event(*env.db, type, metadata);
}

}  // namespace

std::string system_prompt(std::string_view base_prompt, std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  const std::string date = formatted(local, "%Y-%m-%d");
  std::string out(base_prompt);
  out += "\n\n### ABSOLUTE TEMPORAL TRUTH:\n- **TODAY'S DATE**: " + date;
  out += "\n- **CURRENT DAY**: " + formatted(local, "%A");
  out += "\n- **CURRENT TIME**: " + formatted(local, "%H:%M:%S");
  out += "\n\n### CRITICAL TEMPORAL RULES:\n1. **Source of Truth**: Use the ABSOLUTE TEMPORAL TRUTH above as your ONLY "
         "reference for \"now\".\n2. **Ignore Historical Data**: Ignore dates in file context (e.g. March 24, 2023). "
         "Today is definitely " +
         date;
  out += kPromptTools;
  out += kExampleFolder;
  out += kPromptEnd;
  return out;
}

ChatEnv chat_env(const app::AppHandle& app) {
  ChatEnv env;
  env.emit = [app](std::string_view event, const Json& payload) { app.emit(event, payload); };
  auto db = local_db::get_db_path(app);
  if (db) {
    env.db = *db;
    env.tools.db = *db;
  } else {
    env.tools.db_error = db.error();
  }
  if (auto store = folder_index::store_of(app)) env.tools.store = *store;
  env.tools.indexers = folder_index::program_indexers(app.options());
  env.tools.stopped = app.runtime().stop_test();
  env.tools.blocking = [app](const std::function<void()>& work) -> awaitable<void> {
    auto run = [&work] {
      work();
      return true;
    };
    co_await app.runtime().blocking(run);
  };
  const auto& options = app.options();
  env.endpoint = runtimes::local::Endpoint::parse(options.ollama_address.value_or(runtimes::local::kOllamaAddress));
  env.waits = options.local_waits;
  return env;
}

awaitable<Result<std::string>> query_ollama_agent(const ChatEnv& env, ChatQuestion q) {
  // 1. The prompt, the model and the label.
  const std::string full_prompt = system_prompt(q.base_prompt.value_or(kDefaultBasePrompt), env.now());
  const std::string model = q.model.value_or(kDefaultModel);
  const std::string agent = q.agent_id ? "Agent-" + *q.agent_id : "Ostrel-Agent";
  if (!env.endpoint) co_return std::unexpected(kConnectFailedText + env.endpoint.error());

  // 2.-3. The history between the system prompt and the question; a stored
  // copy of the question as the last message is left out.
  std::vector<ChatMessage> messages{{"system", full_prompt}};
  if (env.db) {
    if (auto history = local_db::get_chat_messages(*env.db, q.session_id)) {
      for (std::size_t i = 0; i < history->size(); ++i) {
        const Json& m = (*history)[i];
        if (i + 1 == history->size() && m["role"] == "user") break;
        messages.push_back({m["role"].get<std::string>(), m["content"].get<std::string>()});
      }
    }
  }
  messages.push_back({"user", q.prompt});

  // 4. Ask, run the tools, ask again.
  const std::string session_id = q.session_id;
  std::function<void(const std::string&)> on_piece = [&env, &session_id](const std::string& piece) {
    env.emit("ai-stream-chunk", Json{{"session_id", session_id}, {"content", piece}});
  };
  for (int iteration = 1; iteration <= kIterationLimit; ++iteration) {
    spdlog::info("Agent iteration {}/{}", iteration, kIterationLimit);
    auto answer = co_await query_ollama_chat_stream(*env.endpoint, env.waits, model, messages, on_piece);
    if (!answer) co_return std::unexpected(answer.error());
    messages.push_back({"assistant", *answer});

    if (answer->find(kDoneMarker) != std::string::npos) {
      std::string final_answer = *answer;
      remove_all(final_answer, kDoneMarker);
      final_answer = std::string(trim_unicode_space(final_answer));
      save_answer(env, session_id, final_answer);
      env.emit("ai-stream-done", Json{{"session_id", session_id}});
      co_return final_answer;
    }
    auto calls = parse_tool_calls(*answer);
    if (calls.empty()) {
      save_answer(env, session_id, *answer);
      env.emit("ai-stream-done", Json{{"session_id", session_id}});
      co_return *answer;
    }

    std::string results;
    for (const auto& call : calls) {
      spdlog::info("Executing tool: {}", call.name);
      env.emit("agent-tool-call", Json{{"name", call.name}, {"parameters", call.parameters}, {"session_id", session_id}});
      log(env, kToolCallEvent, Json{{"agent", agent}, {"tool", call.name}, {"params", call.parameters}});
      ToolResult result = co_await execute_tool(call, q.workspace_root, env.tools);
      log(env, kToolResultEvent,
          Json{{"agent", agent}, {"tool", call.name}, {"success", result.success}, {"error", optional_json(result.error)}});
      results += tool_results_line(call, result);
      env.emit("agent-tool-result", Json{{"error", optional_json(result.error)},
                                         {"result", optional_json(result.result)},
                                         {"session_id", session_id},
                                         {"success", result.success}});
    }
    messages.push_back({"user", "Tool Results:" + results + "\n\nContinue:"});
  }
  // 5. The fifth answer still asked for tools.
  co_return std::unexpected(std::string(kTooManyIterationsText));
}

}  // namespace ostrel::local_assistant
