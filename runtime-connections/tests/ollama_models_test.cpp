#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "runtime-connections/ollama_models.h"
#include "testing/fake_model_server.h"

namespace ostrel::runtimes::local {
namespace {

using ostrel::testing::FakeModelServer;
using namespace std::chrono_literals;

using Names = std::vector<std::string>;

Result<Names> run_listing(const std::string& address, Clock::duration limit) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, list_ollama_models(*Endpoint::parse(address), limit), boost::asio::use_future);
  io.run();
  return future.get();
}

TEST(OllamaModels, ReadsNamesOnlyFromTheExpectedShape) {
  auto names = ollama_model_names(R"({"models":[
      {"name":"llama3:8b","modified_at":"2024-05-01T10:00:00Z","size":4661224676,"digest":"abc"},
      {"name":"nomic-embed-text","modified_at":"2024-05-02T10:00:00Z","size":274302450},
      {"name":"bad name!","modified_at":"","size":-1}]})");
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, (Names{"llama3:8b", "nomic-embed-text", "bad name!"}));
  ASSERT_TRUE(ollama_model_names(R"({"models":[]})"));

  const char* refused[] = {
      "not json",
      R"([])",
      R"({"data":[]})",
      R"({"models":{}})",
      R"({"models":["llama3"]})",
      R"({"models":[{"modified_at":"x","size":1}]})",
      R"({"models":[{"name":"a","size":1}]})",
      R"({"models":[{"name":"a","modified_at":"x"}]})",
      R"({"models":[{"name":"a","modified_at":"x","size":1.5}]})",
      R"({"models":[{"name":7,"modified_at":"x","size":1}]})",
  };
  for (const char* body : refused) EXPECT_FALSE(ollama_model_names(body)) << body;
}

TEST(OllamaModels, EveryFailureNamesWhereItFailed) {
  FakeModelServer server;
  std::uint16_t closed_port;
  { FakeModelServer gone; closed_port = gone.port(); }
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string address;
    std::string opening;  // of the error, or the names joined by spaces
  };
  const Case cases[] = {
      {"listed", [&] { server.answer_json("/api/tags", R"({"models":[{"name":"qwen2:1.5b","modified_at":"t","size":1}]})"); },
       server.address(), "qwen2:1.5b"},
      {"error status", [&] { server.answer_json("/api/tags", R"({"error":"boom"})", 500); }, server.address(),
       "Failed to parse models: missing or invalid field `models`"},
      {"nothing listening", [] {}, "http://127.0.0.1:" + std::to_string(closed_port),
       std::string("Failed to fetch models: ") + kNotRunningText},
      {"body cut short", [&] { server.answer_raw("/api/tags", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"models\""); },
       server.address(), std::string("Failed to parse models: ") + kEndedEarlyText},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto names = run_listing(c.address, 2s);
    if (names) {
      std::string joined;
      for (const auto& n : *names) joined += (joined.empty() ? "" : " ") + n;
      EXPECT_EQ(joined, c.opening) << c.name;
    } else {
      EXPECT_EQ(names.error(), c.opening) << c.name;
    }
  }
}

TEST(OllamaModels, ASilentServerEndsTheListingAtItsLimit) {
  FakeModelServer server;
  server.stay_silent("/api/tags");
  auto started = Clock::now();
  auto names = run_listing(server.address(), 500ms);
  auto took = Clock::now() - started;
  ASSERT_FALSE(names);
  EXPECT_EQ(names.error(), std::string("Failed to fetch models: ") + kTimedOutText);
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace ostrel::runtimes::local
