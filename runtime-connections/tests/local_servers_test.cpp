#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "testing/run_task.h"
#include "runtime-connections/local_servers.h"
#include "testing/fake_model_server.h"

namespace ostrel::runtimes::local {
namespace {

using ostrel::testing::FakeModelServer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using ostrel::testing::run;

std::vector<std::string> ids(const std::vector<LocalModel>& models) {
  std::vector<std::string> out;
  for (const auto& m : models) out.push_back(m.id + (m.description.empty() ? "" : " (" + m.description + ")"));
  return out;
}

TEST(ModelNames, KeepsOnlyValidChatModels) {
  EXPECT_TRUE(valid_model("llama3:8b"));
  EXPECT_TRUE(valid_model("org/model@v1+[q4]"));
  EXPECT_FALSE(valid_model(""));
  EXPECT_FALSE(valid_model(std::string(129, 'a')));
  EXPECT_TRUE(valid_model(std::string(128, 'a')));
  EXPECT_FALSE(valid_model("two words"));
  EXPECT_FALSE(valid_model("mod\xC3\xA9le"));
  EXPECT_FALSE(chat_model("nomic-Embed-text"));
  EXPECT_FALSE(chat_model("bge-reranker"));
  EXPECT_TRUE(chat_model("llama3:8b"));
  EXPECT_EQ(bytes_label(999999999), "1000 MB");
  EXPECT_EQ(bytes_label(1000000000), "1.0 GB");
  EXPECT_EQ(bytes_label(4661224676.0), "4.7 GB");
  EXPECT_EQ(bytes_label(350000000), "350 MB");
}

TEST(ListModels, MergesTheOllamaListingIntoTheOpenAiOne) {
  FakeModelServer server;
  server.offer_models({"nomic-embed-text", "bge-reranker", "llama3:8b", "bad name"});
  server.answer_json("/api/tags", R"({"models":[
      {"name":"llama3:8b","size":4661224676,"details":{"parameter_size":"8.0B","quantization_level":"Q4_0"}},
      {"model":"qwen2:1.5b","size":934000000},
      {"name":"all-minilm-embed"},
      {"size":1}]})");
  auto models = run(list_models(*Endpoint::parse(server.address()), 2s));
  ASSERT_TRUE(models) << models.error();
  EXPECT_EQ(ids(*models), (std::vector<std::string>{"llama3:8b (8.0B \xC2\xB7 Q4_0 \xC2\xB7 4.7 GB)", "qwen2:1.5b (934 MB)"}));
}

TEST(ListModels, KeepsTheFirst200AndRefusesAnAnswerWithoutData) {
  FakeModelServer server;
  std::vector<std::string> many;
  for (int i = 0; i < 250; ++i) many.push_back("m" + std::to_string(i));
  server.offer_models(many);
  auto models = run(list_models(*Endpoint::parse(server.address()), 2s));
  ASSERT_TRUE(models);
  EXPECT_EQ(models->size(), kMaxModels);
  EXPECT_EQ(models->back().id, "m199");
  server.answer_json("/v1/models", R"({"models":[]})");
  auto refused = run(list_models(*Endpoint::parse(server.address()), 2s));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kNotCompatibleText);
}

TEST(Probe, StatusLinesFollowWhatTheServerSaid) {
  FakeModelServer one, none, broken;
  one.offer_models({"llama3:8b"});
  none.offer_models({"nomic-embed-text"});
  broken.answer_json("/v1/models", "{}", 500);
  std::uint16_t closed_port;
  { FakeModelServer gone; closed_port = gone.port(); }
  struct Case {
    std::string address;
    bool installed;
    bool running;
    std::string message;
  };
  const Case cases[] = {
      {one.address(), false, true, "Running \xC2\xB7 1 model"},
      {none.address(), false, true, "Running \xC2\xB7 no chat models available yet"},
      {broken.address(), true, false, "The local server answered HTTP 500"},
      {"http://127.0.0.1:" + std::to_string(closed_port), true, false, "Installed \xC2\xB7 not running"},
      {"http://127.0.0.1:" + std::to_string(closed_port), false, false, "Not running"},
  };
  for (const auto& c : cases) {
    const std::string id = "custom", label = "Custom server";
    auto endpoint = *Endpoint::parse(c.address);
    auto server = run(probe(id, label, endpoint, c.installed));
    EXPECT_EQ(server.running, c.running) << c.address;
    EXPECT_EQ(server.message, c.message) << c.address;
    if (!c.running) {
      EXPECT_TRUE(server.models.empty());
    }
  }
}

TEST(Detect, ProbesTheKnownServersAndACustomPortOnly) {
  Machine machine;  // nothing installed
  FakeModelServer custom;
  custom.offer_models({"phi3"});
  struct Case {
    std::optional<std::string> address;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {std::nullopt, {"ollama", "lmstudio", "llamacpp"}},
      {"", {"ollama", "lmstudio", "llamacpp"}},
      {"   ", {"ollama", "lmstudio", "llamacpp"}},
      {"\xC2\xA0\t", {"ollama", "lmstudio", "llamacpp"}},
      {"http://localhost:11434", {"ollama", "lmstudio", "llamacpp"}},
      {"http://[::1]:1234/v1", {"ollama", "lmstudio", "llamacpp"}},
      {custom.address(), {"ollama", "lmstudio", "llamacpp", "custom"}},
      {"http://127.0.0.1:5000", {"ollama", "lmstudio", "llamacpp", "custom"}},
      {"http://localhost:1234", {"ollama", "lmstudio", "llamacpp"}},
  };
  for (const auto& c : cases) {
    auto servers = run(detect(c.address, machine));
    ASSERT_TRUE(servers) << servers.error();
    std::vector<std::string> got;
    for (const auto& s : *servers) got.push_back(s.id);
    EXPECT_EQ(got, c.ids) << c.address.value_or("none");
  }
  auto with_custom = run(detect(custom.address(), machine));
  const auto& last = with_custom->back();
  EXPECT_EQ(last.label, "Custom server");
  EXPECT_FALSE(last.installed);
  EXPECT_TRUE(last.running);
  EXPECT_EQ(last.endpoint, "http://127.0.0.1:" + std::to_string(custom.port()) + "/v1");
  EXPECT_EQ(to_json(last)["models"], json::Json::parse(R"([{"id":"phi3","name":"phi3","description":""}])"));

  for (std::string bad : {"https://127.0.0.1:11434", "http://10.0.0.2:11434"}) {
    auto refused = run(detect(std::optional(bad), machine));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kLoopbackOnlyText);
  }
}

TEST(Detect, InstalledServersAreFoundByTheirProgramsAndFolders) {
  char pattern[] = "/tmp/ostrel-local-XXXXXX";
  fs::path root = ::mkdtemp(pattern);
  fs::create_directories(root / "bin");
  fs::create_directories(root / "home" / ".lmstudio" / "bin");
  auto touch = [](const fs::path& p, fs::perms perms) {
    std::ofstream(p) << "#!/bin/sh\n";
    fs::permissions(p, perms);
  };
  touch(root / "bin" / "llama-server", fs::perms::owner_all);
  touch(root / "bin" / "ollama", fs::perms::owner_all);
  touch(root / "home" / ".lmstudio" / "bin" / "lms", fs::perms::owner_read);
  Machine machine;
  machine.home = root / "home";
  machine.search_paths = {root / "bin"};
  EXPECT_TRUE(installed("ollama", machine));
  EXPECT_TRUE(installed("lmstudio", machine));
  EXPECT_TRUE(installed("llamacpp", machine));
  EXPECT_FALSE(installed("custom", machine));
  Machine bare;
  bare.search_paths = {root / "nothing"};
  EXPECT_FALSE(installed("ollama", bare));
  EXPECT_FALSE(installed("lmstudio", bare));
  EXPECT_FALSE(installed("llamacpp", bare));
  // Application bundles are another platform's: one in the home folder's
  // Applications counts for nothing here.
  fs::create_directories(root / "other" / "Applications" / "Ollama.app");
  fs::create_directories(root / "other" / "Applications" / "LM Studio.app");
  bare.home = root / "other";
  EXPECT_FALSE(installed("ollama", bare));
  EXPECT_FALSE(installed("lmstudio", bare));
  fs::remove_all(root);
}

}  // namespace
}  // namespace ostrel::runtimes::local
