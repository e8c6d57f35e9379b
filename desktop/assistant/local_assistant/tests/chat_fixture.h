// A chat against a stand-in Ollama server on 127.0.0.1, with a fresh
// ostrel.db (analytics, chat history, agents) and an empty workspace, and
// the events it emits written down.
#pragma once

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "desktop/assistant/local_assistant/chat_loop.h"
#include "desktop/assistant/local_db/agent_db.h"
#include "desktop/assistant/local_db/analytics_db.h"
#include "desktop/assistant/local_db/chat_db.h"
#include "testing/fake_model_server.h"
#include "testing/temp_folder.h"

namespace ostrel::local_assistant::testing {

namespace fs = std::filesystem;
using json::Json;
using ostrel::testing::FakeModelServer;
using Framing = FakeModelServer::Framing;

// One streamed reply line.
inline std::string line(const std::string& content, bool done = false) {
  return json::dump(Json{{"message", {{"role", "assistant"}, {"content", content}}}, {"done", done}}) + "\n";
}

inline std::string tool_call(const std::string& name, const Json& params) {
  return "<tool_call><tool_name>" + name + "</tool_name><parameters>" + json::dump(params) +
         "</parameters></tool_call>";
}

struct Chat {
  ostrel::testing::TempFolder folder{"chat-loop"};
  FakeModelServer server;
  fs::path db = folder.path() / "data" / "ostrel.db";
  fs::path workspace = folder.path() / "workspace";
  std::mutex lock;
  std::vector<std::pair<std::string, Json>> events;
  ChatEnv env;

  Chat() {
    fs::create_directories(workspace);
    EXPECT_TRUE(local_db::init_analytics_db(db));
    EXPECT_TRUE(local_db::init_chat_db(db));
    EXPECT_TRUE(local_db::init_agent_db(db));
    EXPECT_TRUE(local_db::create_chat_session(db, "s", "t"));
    env.emit = [this](std::string_view event, const Json& payload) {
      std::lock_guard g(lock);
      events.emplace_back(std::string(event), payload);
    };
    env.db = db;
    env.tools.db = db;
    env.endpoint = runtimes::local::Endpoint::parse(server.address());
    env.waits.ollama_chat_idle = std::chrono::milliseconds(10'000);
  }

  Result<std::string> ask(std::string prompt = "hello", std::optional<std::string> model = std::nullopt) {
    boost::asio::io_context io;
    ChatQuestion q{std::move(prompt), "s", workspace, std::nullopt, std::move(model), std::nullopt};
    auto done = boost::asio::co_spawn(io, query_ollama_agent(env, std::move(q)), boost::asio::use_future);
    io.run();
    return done.get();
  }

  std::vector<Json> bodies() {
    std::vector<Json> out;
    for (const auto& r : server.requests()) out.push_back(Json::parse(r.body));
    return out;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events) out.push_back(name);
    return out;
  }
  long count(const std::string& event) {
    auto all = names();
    return std::count(all.begin(), all.end(), event);
  }
  std::vector<std::string> saved() {
    std::vector<std::string> out;
    auto messages = local_db::get_chat_messages(db, "s");
    EXPECT_TRUE(messages);
    for (const auto& m : messages.value_or(Json::array())) out.push_back(m["content"]);
    return out;
  }
};


// Runs a task to its end on a runtime of its own.
template <typename T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  return done.get();
}

}  // namespace ostrel::local_assistant::testing
