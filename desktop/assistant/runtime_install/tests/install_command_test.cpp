// `install_ostrel_assistant` through the router: the refusals before the
// lock, the events of a full installation with the real Node.js 24 and the
// result, and a second call waiting for the first and skipping Node.js.
#include <future>

#include <gtest/gtest.h>

#include "desktop/app/app_config.h"
#include "desktop/app/context.h"
#include "testing/program_states.h"
#include "desktop/app/router.h"
#include "desktop/assistant/runtime_install/runtime_install.h"
#include "runtime-connections/managed/checks.h"
#include "testing/fake_file_server.h"
#include "testing/fake_shell.h"
#include "testing/install_fixtures.h"
#include "testing/temp_folder.h"

namespace ostrel::runtime_install {
namespace {

namespace fs = std::filesystem;
using json::Json;

struct Program {
  testing::TempFolder folder{"install-command"};
  testing::FakeFileServer dist, registry;
  testing::TestAdapter adapter = testing::test_adapter();
  testing::FakeShell shell;
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;
  app::CommandTable table;
  std::unique_ptr<app::Router> router;

  explicit Program(bool with_data = true) {
    app::AppOptions options;
    if (with_data) options.data_dir = folder.path() / "data";
    options.node_distribution = dist.address();
    options.npm_registry = registry.address() + "/";
    options.node_archive_sha256 = testing::node_release_sha256();
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    app = app::AppHandle(core);
    ostrel::testing::register_program_states(core->states);
    core->context = *app::build_context_from(app::program_config(), app::WebAssets{});
    (void)shell.create_window(app::program_config().windows.front());
    auto record = adapter.connection;
    serve_install_assistant(table, [record](std::string_view id) -> std::optional<ManagedConnection> {
      if (id == record.id) return record;
      return std::nullopt;
    });
    router = std::make_unique<app::Router>(table, app);
    testing::serve_node_release(dist);
    testing::serve_adapter(registry, adapter);
  }
  ~Program() { core->shut_down(); }

  std::future<app::CommandReply> start(const std::string& runtime_id) {
    auto promise = std::make_shared<std::promise<app::CommandReply>>();
    auto answer = promise->get_future();
    app::Call c{"install_ostrel_assistant", Json{{"runtimeId", runtime_id}}, "main",
                std::string(app::kAssetOrigin) + "/index.html",
                [promise](app::CommandReply r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(router->route(c));
    return answer;
  }

  app::CommandReply call(const std::string& runtime_id) {
    auto answer = start(runtime_id);
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return answer.get();
  }

  std::vector<Json> progress() {
    std::vector<Json> out;
    for (const auto& e : shell.events()) {
      if (e.event == kInstallEvent) out.push_back(e.payload);
    }
    return out;
  }
};

TEST(InstallCommand, RefusesBeforeTakingTheLock) {
  Program p;
  EXPECT_EQ(p.call("cursor").error(), "Choose Claude Code or Codex to install");
  Program no_data(false);
  EXPECT_EQ(no_data.call("codex").error(), "Ostrel's app storage is unavailable");
  EXPECT_TRUE(p.progress().empty());
  EXPECT_TRUE(no_data.progress().empty());
  EXPECT_TRUE(p.dist.requested().empty());
}

TEST(InstallCommand, InstallsNodeAndConnectionAndASecondCallWaitsAndSkipsNode) {
  Program p;
  ASSERT_EQ(p.core->options.node_archive_sha256->size(), 64u) << "run scripts/setup to assemble the release";
  auto first = p.start("codex");
  auto second = p.start("codex");
  ASSERT_EQ(first.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  Json want = {{"runtimeId", "codex"}, {"version", "1.2.3"}, {"nodeVersion", "24.22.1"}};
  EXPECT_EQ(std::get<Json>(*a), want);

  std::vector<std::string> stages;
  for (const auto& e : p.progress()) {
    EXPECT_EQ(e["runtimeId"], "codex");
    std::string stage = e["stage"];
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"node", "connection", "check", "done", "connection", "check", "done"}));
  auto events = p.progress();
  EXPECT_EQ(events.back(), (Json{{"runtimeId", "codex"}, {"stage", "done"}, {"fraction", 1.0},
                                 {"message", "Echo connection installed"}}));
  int archive_downloads = 0;
  for (const auto& path : p.dist.requested()) archive_downloads += path.ends_with(".tar.xz");
  EXPECT_EQ(archive_downloads, 1);
  runtimes::managed::Layout layout(fs::canonical(p.folder.path() / "data" / "assistant-runtime"));
  EXPECT_TRUE(runtimes::managed::stamp_matches(layout, p.adapter.connection));
}

TEST(InstallCommand, AFailureIsTheErrorEventAndTheCommandsError) {
  Program p;
  p.dist.serve("/dist/v24.22.1/SHASUMS256.txt", {500, "down"});
  auto reply = p.call("codex");
  const std::string text = "Ostrel couldn't download Node.js. Check your internet connection and try again.";
  EXPECT_EQ(reply.error(), text);
  EXPECT_EQ(p.progress().back(), (Json{{"runtimeId", "codex"}, {"stage", "error"}, {"fraction", nullptr}, {"message", text}}));
}

}  // namespace
}  // namespace ostrel::runtime_install
