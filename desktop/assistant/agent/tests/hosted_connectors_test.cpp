// `hosted_report` and `ostrel_hosted_connectors` on the stand-in Codex app
// server, found as "codex-acp" on the search list of a home of the test's own.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "desktop/assistant/agent/hosted_connectors.h"
#include "desktop/assistant/agent/runtime_models_commands.h"
#include "desktop/assistant/agent/tests/search_list.h"
#include "testing/program_states.h"
#include "runtime-connections/managed_resolution.h"
#include "testing/fake_codex.h"
#include "testing/fake_runtimes.h"
#include "testing/fake_shell.h"
#include "testing/process_group.h"

namespace ostrel::ostrel_agent {
namespace {

namespace fs = std::filesystem;
namespace fake_codex = testing::fake_codex;
using json::Json;
using runtimes::hosted::Discovery;
using namespace std::chrono_literals;

constexpr const char kGmailApp[] = "connector_2128aebfecb84f64a069897515042a44";

struct Program {
  testing::FakeRuntimes runtimes{"connectors"};
  SearchList search{runtimes.bin(), runtimes.home()};
  testing::FakeShell shell;
  std::shared_ptr<app::AppCore> core;
  app::AppHandle app;
  app::CommandTable table;
  ReportLimits limits;

  explicit Program(bool with_data = true) {
    testing::FakeRuntimes::program(runtimes.bin(), "codex-acp",
                                   "exec '" + fake_codex::program().string() + "' \"$@\"");
    app::AppOptions options;
    if (with_data) options.data_dir = runtimes.root() / "data";
    core = std::make_shared<app::AppCore>(shell, std::move(options));
    app = app::AppHandle(core);
    ostrel::testing::register_program_states(core->states);
    register_runtime_model_commands(table);
    limits.runtime.codex_replies = 2s;
    limits.runtime.tick = 10ms;
  }
  ~Program() { core->shut_down(); }

  fs::path folder() const { return runtimes.root() / "data" / kConnectorFolder; }
  void script(const Json& scenario) {
    fs::create_directories(folder());
    fake_codex::script(folder(), scenario);
    fs::remove(folder() / "server.pid");
  }
  bool started() const { return fs::exists(folder() / "server.pid"); }

  std::expected<Discovery, std::string> report(bool refresh) {
    auto task = boost::asio::co_spawn(core->runtime.executor(), hosted_report(app, "codex", refresh, limits),
                                      boost::asio::use_future);
    return task.get();
  }

  // The command's body with its arguments taken as the router takes them.
  std::expected<Json, std::string> call(const Json& payload) {
    const auto* entry = table.find("ostrel_hosted_connectors");
    auto args = app::extract_args("ostrel_hosted_connectors", entry->params, payload);
    if (!args) return std::unexpected(args.error());
    app::CommandCall call{app, "main"};
    auto body = [&]() -> boost::asio::awaitable<app::CommandReply> { co_return co_await entry->async_body(call, *args); };
    auto reply = boost::asio::co_spawn(core->runtime.executor(), body, boost::asio::use_future).get();
    if (!reply) return std::unexpected(reply.error());
    return std::get<Json>(*reply);
  }
};

runtimes::hosted::Status gmail(const std::expected<Discovery, std::string>& found) {
  return found->connectors.at(0).status;
}

TEST(HostedReport, KeepsADiscoveryUntilARefreshReplacesIt) {
  Program p;
  p.script(fake_codex::answering({fake_codex::app(kGmailApp, "Gmail")}));
  auto first = p.report(false);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(gmail(first), runtimes::hosted::Status::Connected);
  EXPECT_TRUE(p.started());

  // Fresh: answered from the kept discovery, nothing started.
  p.script(fake_codex::answering({}));
  auto kept = p.report(false);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(gmail(kept), runtimes::hosted::Status::Connected);
  EXPECT_FALSE(p.started());

  // A refresh asks again and keeps the new answer.
  auto refreshed = p.report(true);
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_EQ(gmail(refreshed), runtimes::hosted::Status::NotConnected);
  EXPECT_TRUE(p.started());
  p.script(fake_codex::answering({fake_codex::app(kGmailApp, "Gmail")}));
  EXPECT_EQ(gmail(p.report(false)), runtimes::hosted::Status::NotConnected);
  EXPECT_FALSE(p.started());

  // A stale one is not served.
  p.limits.fresh = 0s;
  EXPECT_EQ(gmail(p.report(false)), runtimes::hosted::Status::Connected);
  EXPECT_TRUE(p.started());
}

// A failed or abandoned refresh keeps the earlier discovery; the abandoned
// app server goes with everything it started.
TEST(HostedReport, FailuresAreNeverKept) {
  Program p;
  p.script(fake_codex::answering({fake_codex::app(kGmailApp, "Gmail")}));
  ASSERT_TRUE(p.report(false).has_value());

  Json refused = {{"answers", {{"initialize", {fake_codex::line({{"id", 1}, {"error", {}}})}}}}};
  p.script(refused);
  EXPECT_EQ(p.report(true), std::unexpected(std::string(runtimes::acp::kListingRefusedText)));

  Json silent = {{"answers", Json::object()}, {"grandchild", true}, {"end", "hang"}};
  p.script(silent);
  p.limits.discovery = 300ms;
  p.limits.runtime.codex_replies = 20s;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(p.report(true), std::unexpected(std::string(kSlowReportText)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  pid_t group = fake_codex::server_pid(p.folder());
  ASSERT_GT(group, 0);
  EXPECT_FALSE(testing::group_outlives_kill(group));

  EXPECT_EQ(gmail(p.report(false)), runtimes::hosted::Status::Connected);
}

TEST(HostedReport, NamesWhatIsMissingBeforeAnythingStarts) {
  {
    Program p;
    fs::remove(p.runtimes.bin() / "codex-acp");
    EXPECT_EQ(p.report(false), std::unexpected(std::string(runtimes::managed::kInstallConnectionFirstText)));
  }
  {
    Program p(false);
    EXPECT_EQ(p.report(false), std::unexpected(std::string(kAppDataUnavailableText)));
  }
  {
    Program p;
    std::ofstream(p.runtimes.root() / "data") << "a file";
    EXPECT_EQ(p.report(false), std::unexpected(std::string(kConnectorFolderText)));
  }
}

TEST(HostedConnectorsCommand, ServesClaudeAndCodexOnly) {
  Program p;
  for (const char* runtime : {"cursor", "local", "Codex", ""}) {
    EXPECT_EQ(p.call({{"runtimeId", runtime}}), std::unexpected(std::string(runtimes::acp::kChooseConnectorRuntimeText)))
        << runtime;
  }
  p.script(fake_codex::answering({fake_codex::app(kGmailApp, "Gmail")}));
  auto answer = p.call({{"runtimeId", "codex"}, {"refresh", nullptr}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["provider"], "ChatGPT");
  EXPECT_EQ((*answer)["connectors"][0], Json({{"id", "gmail"}, {"name", "Gmail"}, {"status", "connected"}}));
  p.script(fake_codex::answering({}));
  EXPECT_EQ(p.call({{"runtimeId", "codex"}}), answer);
  EXPECT_NE(p.call({{"runtimeId", "codex"}, {"refresh", true}}), answer);
}

}  // namespace
}  // namespace ostrel::ostrel_agent
