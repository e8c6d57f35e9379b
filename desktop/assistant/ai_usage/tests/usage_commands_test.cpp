// The AI usage commands, the usage note and the tool area through a whole
// application: the store opened in its data folder, the runtimes' files in a
// fixture home folder, and the account service a fake on 127.0.0.1.
#include "desktop/assistant/ai_usage/usage_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/assistant/ai_usage/failover.h"
#include "desktop/assistant/ai_usage/local_address.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/assistant/ai_usage/context_line.h"
#include "desktop/assistant/ai_usage/usage_area.h"
#include "desktop/assistant/ai_usage/usage_service.h"
#include "testing/fake_account_service.h"
#include "testing/fake_model_server.h"
#include "testing/temp_folder.h"

namespace ostrel::ai_usage {
namespace {

using json::Json;
using Service = ostrel::testing::FakeAccountService;
namespace usage = ostrel_ai_usage;

constexpr char kOwner[] = "owner-1";
constexpr char kRoute[] = "/api/v1/desktop/ai-usage";

struct UsageApp {
  Service service;
  ostrel::testing::TempFolder data{"ai-usage-data"};
  ostrel::testing::TempFolder home{"ai-usage-home"};
  ostrel_account::testing::AccountApp t{service.issuer(), data.path()};
  app::CommandTable table;

  UsageApp() {
    t.core->options.home = home.path();
    register_commands(table);
    state().local_models = [](app::AppHandle) -> boost::asio::awaitable<std::vector<std::string>> {
      co_return std::vector<std::string>{"llama3"};
    };
  }
  AiUsageState& state() { return t.app.state<AiUsageState>(); }
  app::CommandReply command(const std::string& name, const Json& payload = Json::object()) {
    const auto* entry = table.find(name);
    EXPECT_NE(entry, nullptr);
    auto args = app::extract_args(name, entry->params, payload);
    if (!args) return std::unexpected(args.error());
    const app::CommandCall call{t.app, "main"};
    return t.run(entry->async_body(call, *args));
  }
  template <typename F>
  void on_store(F&& f) {
    auto r = with_store(t.app, [&](usage::Store& s) -> Outcome<Json> {
      f(s);
      return Json(nullptr);
    });
    ASSERT_TRUE(r) << r.error();
  }
  void sign_in() {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
  }
  void write(const std::string& relative, const std::string& text) {
    const auto path = home.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
};

Json ok(const app::CommandReply& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? std::get<Json>(*r) : Json();
}

TEST(UsageCommands, SummaryRefreshesOnRequestAndClampsItsPeriod) {
  UsageApp a;
  a.write(".codex/sessions/s.jsonl",
          R"({"type":"turn_context","payload":{"model":"gpt-5"}})" "\n"
          R"({"type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":10}}}})" "\n");
  Json stored = ok(a.command("ostrel_ai_usage"));
  EXPECT_TRUE(stored["days"].empty()) << "no refresh unless asked";
  EXPECT_TRUE(stored["runtimes"].empty());
  Json fresh = ok(a.command("ostrel_ai_usage", {{"refreshNow", true}, {"days", 0}}));
  ASSERT_EQ(fresh["days"].size(), 1u);
  EXPECT_EQ(fresh["days"][0]["input_tokens"], 10);
  EXPECT_EQ(fresh["runtimes"].size(), 5u) << "no Codex status without rate limits or an earlier one";
  EXPECT_EQ(fresh["runtimes"][4]["models"], Json::array({"llama3"}));
  EXPECT_TRUE(std::filesystem::exists(a.data.path() / "ai-usage.sqlite"));

  a.t.core->options.home.reset();
  EXPECT_EQ(a.command("ostrel_ai_usage", {{"refreshNow", true}}).error(), kHomeUnavailableText);
}

TEST(UsageCommands, ACheckWaitingForTheStoreFallsBackAndAnotherAnswersAtOnce) {
  UsageApp a;
  EXPECT_EQ(a.command("ostrel_ai_usage_check", {{"runtime", "Claude"}}).error(), kUnknownRuntimeText);
  EXPECT_EQ(a.command("ostrel_ai_usage_check", {{"runtime", "chatgpt"}}).error(), kUnknownRuntimeText);
  const Json fallback = {{"runtime", "claude_code"}, {"state", "unknown"}, {"confirmed", false}, {"until", nullptr},
                         {"observedAt", nullptr}};
  {
    std::unique_lock held(a.state().lock);  // as a refresh pass holds it
    a.state().waits.check = std::chrono::milliseconds(200);
    EXPECT_EQ(ok(a.command("ostrel_ai_usage_check", {{"runtime", "claude"}})), fallback);
    a.state().waits.check = std::chrono::minutes(5);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ok(a.command("ostrel_ai_usage_check", {{"runtime", "claude"}})), fallback);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::minutes(1)) << "answered without waiting";
  }
  for (int i = 0; i < 3000 && a.state().checking; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(a.state().checking) << "the first check's worker ends once the store is free";
  Json checked = ok(a.command("ostrel_ai_usage_check", {{"runtime", "claude"}}));
  EXPECT_EQ(checked["runtime"], "claude_code");
  EXPECT_EQ(checked["state"], "unavailable") << "the check read the runtime's files this time";
  EXPECT_TRUE(checked["observedAt"].is_string());
}

TEST(UsageCommands, AMidTurnLimitBlocksSwitchesAndRecordsOneEvent) {
  UsageApp a;
  const Json request = {{"requested", "claude"}, {"runnable", {"claude", "codex"}}, {"phase", "mid"}};
  EXPECT_EQ(ok(a.command("ostrel_ai_failover_plan", {{"request", request}, {"errorText", "connection refused"}})),
            (Json{{"action", "keep"}, {"from", "claude_code"}}));
  EXPECT_FALSE(std::filesystem::exists(a.data.path() / "ai-usage.sqlite")) << "nothing written";

  Json plan = ok(a.command("ostrel_ai_failover_plan",
                           {{"request", request}, {"errorText", "You've hit your weekly limit; resets at 3pm"}}));
  EXPECT_EQ(plan["action"], "switch");
  EXPECT_EQ(plan["from"], "claude_code");
  EXPECT_EQ(plan["to"], "codex");
  EXPECT_EQ(plan["reason"], "limit_error_midturn");
  EXPECT_EQ(plan["privacyClass"], "normal");
  ASSERT_TRUE(plan["until"].is_string());
  a.on_store([&](usage::Store& s) {
    auto events = s.events(10);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].mode, "auto_silent");
    EXPECT_EQ(events[0].from.model, "auto");
    EXPECT_EQ(events[0].to.runtime, "codex");
    auto statuses = s.statuses(usage::now_utc());
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].blocked_until, plan["until"].get<std::string>());
    const auto until = *usage::parse_rfc3339(plan["until"].get<std::string>());
    EXPECT_GT(until, usage::now_utc());
    EXPECT_LE(until, usage::now_utc() + std::chrono::hours(25));
  });
  EXPECT_EQ(context_line(a.t.app, "codex"), "\n\n[ai: claude_code out until " +
                                                usage::failover::short_day(plan["until"].get<std::string>()) +
                                                "; using codex]");
  auto explicit_model = request;
  explicit_model["phase"] = "pre";
  explicit_model["explicitModel"] = true;
  EXPECT_EQ(ok(a.command("ostrel_ai_failover_plan", {{"request", explicit_model}}))["action"], "confirm");
  a.on_store([&](usage::Store& s) { EXPECT_EQ(s.events(10).size(), 1u) << "a confirm records nothing"; });

  EXPECT_EQ(a.command("ostrel_ai_failover_plan", {{"request", {{"requested", "codex"}, {"phase", "pre"}}}}).error(),
            kInvalidRequestText);
  EXPECT_EQ(a.command("ostrel_ai_failover_plan",
                      {{"request", {{"requested", "codex"}, {"runnable", Json::array()}, {"phase", "post"}}}})
                .error(),
            kInvalidRequestText);
  EXPECT_EQ(ok(a.command("ostrel_ai_failover_succeeded", {{"runtime", "claude"}})), nullptr);
  EXPECT_EQ(a.command("ostrel_ai_failover_succeeded", {{"runtime", "claude_ai"}}).error(), kUnknownRuntimeText);
  a.on_store([&](usage::Store& s) {
    for (const auto& status : s.statuses(usage::now_utc())) EXPECT_FALSE(status.blocked_until) << status.runtime;
  });
}

TEST(UsageCommands, OrderAndRecordedSwitches) {
  UsageApp a;
  const Json eight = Json::array({"codex", "codex", "codex", "codex", "codex", "codex", "claude", "local"});
  EXPECT_EQ(ok(a.command("ostrel_ai_failover_order", {{"order", eight}})),
            Json::array({"codex", "local", "claude_code", "cursor"}));
  Json nine = eight;
  nine.push_back("codex");
  EXPECT_EQ(a.command("ostrel_ai_failover_order", {{"order", nine}}).error(), kShorterOrderText);

  EXPECT_EQ(ok(a.command("ostrel_ai_failover_record", {{"from", "local"}, {"to", "claude"}, {"reason", "exhausted_precheck"}})),
            nullptr);
  EXPECT_EQ(ok(a.command("ostrel_ai_failover_record", {{"from", "codex"}, {"to", "local"}, {"reason", "unavailable"}})),
            nullptr);
  EXPECT_EQ(a.command("ostrel_ai_failover_record", {{"from", "codex"}, {"to", "local"}, {"reason", "Unavailable"}}).error(),
            kInvalidRecordText);
  EXPECT_EQ(a.command("ostrel_ai_failover_record", {{"from", "chatgpt"}, {"to", "local"}, {"reason", "unavailable"}}).error(),
            kInvalidRecordText);
  a.on_store([&](usage::Store& s) {
    auto events = s.events(10);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].privacy_class, "sensitive_local_only");
    EXPECT_EQ(events[1].to.runtime, "claude_code");
    EXPECT_EQ(events[1].mode, "user_confirmed");
    EXPECT_EQ(events[0].privacy_class, "normal");
  });
}

TEST(UsageCommands, SyncSendsChunksOf500AndMarksOnlyAWholeReport) {
  UsageApp a;
  a.sign_in();
  const auto today = usage::local_date(usage::now_utc());
  a.on_store([&](usage::Store& s) {
    usage::Batch batch;
    for (int i = 0; i < 400; ++i)
      for (const char* runtime : {"codex", "claude_code", "cursor"})
        batch.days.push_back(usage::AiUsageDay{
            usage::day_text(date::year_month_day(date::sys_days(today) - date::days(i))), runtime, "m", 1});
    batch.days.push_back(usage::AiUsageDay{usage::day_text(today), "local", "m", 1});
    ASSERT_TRUE(s.apply(std::move(batch)));
  });
  std::atomic<int> calls{0};
  std::atomic<int> fail_on{2};
  a.service.on("PUT", kRoute, [&](const Service::Request&) {
    const int n = ++calls;
    if (n == fail_on) return Service::Response{.status = 503};
    return Service::json(200, {{"owner", kOwner}});
  });
  EXPECT_EQ(ok(a.command("ostrel_ai_usage_sync", {{"expectedOwner", kOwner}})), (Json{{"status", "unavailable"}}));
  EXPECT_EQ(calls, 2) << "no third request after a refused one";
  fail_on = 0;
  calls = 0;
  EXPECT_EQ(ok(a.command("ostrel_ai_usage_sync", {{"expectedOwner", kOwner}})), (Json{{"status", "ok"}, {"rows", 1201}}));
  auto sent = a.service.requests_to("PUT", kRoute);
  ASSERT_EQ(sent.size(), 5u);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 2; i < sent.size(); ++i) {
    const Json body = Json::parse(sent[i].body);
    sizes.push_back(body["days"].size());
    EXPECT_EQ(body["deviceId"].get<std::string>().size(), 36u);
    EXPECT_TRUE(body["days"][0].contains("cachedInputTokens"));
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 201}));
  EXPECT_EQ(sent[2].header("authorization"), "Bearer access-1");

  // After a 400-day first report the 35-day window is offered once, then nothing.
  EXPECT_EQ(ok(a.command("ostrel_ai_usage_sync", {{"expectedOwner", kOwner}}))["status"], "ok");
  EXPECT_EQ(ok(a.command("ostrel_ai_usage_sync", {{"expectedOwner", kOwner}})), (Json{{"status", "unchanged"}}));

  a.on_store([&](usage::Store& s) {
    ASSERT_TRUE(s.apply(usage::Batch{{usage::AiUsageDay{usage::day_text(today), "codex", "m2", 1}}, {}, {}, {}}));
  });
  a.service.answer("PUT", kRoute, {.status = 500});
  EXPECT_EQ(a.command("ostrel_ai_usage_sync", {{"expectedOwner", kOwner}}).error(),
            "Ostrel could not sync AI usage (HTTP 500)");
  a.service.answer("PUT", kRoute, {.status = 200, .body = "<html>"});
  EXPECT_EQ(a.command("ostrel_ai_usage_sync", {{"expectedOwner", kOwner}}).error(), "Invalid AI usage response");
  EXPECT_EQ(a.command("ostrel_ai_usage_sync", {{"expectedOwner", "owner-2"}}).error(), ostrel_account::kAccountChangedText);
}

TEST(UsageArea, AnswersTheToolAndReportsAStoreItCannotOpen) {
  UsageApp a;
  EXPECT_EQ(context_line(a.t.app, "codex"), "") << "the note never opens the store";
  ASSERT_EQ(catalog().size(), 1u);
  EXPECT_EQ(catalog()[0]["name"], "get_ai_usage");
  EXPECT_FALSE(ostrel_tools::installed_areas(a.t.app).ai_usage);
  attach(a.t.app);
  const auto area = ostrel_tools::installed_areas(a.t.app).ai_usage;
  ASSERT_TRUE(area);
  EXPECT_EQ(area->catalog(), catalog());
  auto answer = area->report(a.t.app, Json::object());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["range"], "7d");
  EXPECT_EQ(call(a.t.app, Json{{"range", "7D"}}).error(), "range must be today, 7d, 30d or 90d");
  {
    std::unique_lock held(a.state().lock);
    EXPECT_EQ(context_line(a.t.app, "codex"), "") << "a busy store gives no note";
  }

  UsageApp without;
  without.t.core->options.data_dir.reset();
  EXPECT_EQ(call(without.t.app, Json::object()).error(), kAppDataUnavailableText);
  EXPECT_EQ(without.command("ostrel_ai_failover_succeeded", {{"runtime", "codex"}}).error(), kAppDataUnavailableText);
  without.t.core->options.data_dir = without.data.path() / "made" / "here";
  EXPECT_TRUE(call(without.t.app, Json::object())) << "a later use opens the store";

  without.state().broken = true;
  EXPECT_EQ(call(without.t.app, Json::object()).error(), kUnavailableText);
  EXPECT_EQ(without.command("ostrel_ai_usage").error(), kUnavailableText);
}

}  // namespace
}  // namespace ostrel::ai_usage

namespace ostrel::ai_usage {
namespace {

// The owner's own server on a port none of the usual servers use: once
// Settings asked about it, usage counts its models, after a restart too.
TEST(UsageLocalModels, CountTheOwnersOwnLoopbackServerAndKeepItsAddress) {
  ostrel::testing::FakeModelServer server;
  server.offer_models({"house-model"});
  UsageApp u;
  auto names = [](UsageApp& app) { return app.t.run(detect_local_models(app.t.app)); };
  auto has_house_model = [&](UsageApp& app) {
    auto listed = names(app);
    return std::find(listed.begin(), listed.end(), "house-model") != listed.end();
  };
  EXPECT_FALSE(has_house_model(u));
  ASSERT_TRUE(remember_local_address(u.t.app, server.address()));
  EXPECT_TRUE(has_house_model(u));

  // A restart reads the address from the data folder.
  {
    UsageApp again;
    again.t.core->options.data_dir = u.t.core->options.data_dir;
    EXPECT_EQ(local_address(again.t.app), std::optional<std::string>(server.address() + "/v1"));
    EXPECT_TRUE(has_house_model(again));
  }

  // Another computer's address is refused and the kept one stays; a blank one forgets it.
  auto refused = remember_local_address(u.t.app, std::string("http://192.168.1.5:11434"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Use a server on this computer: http://127.0.0.1:<port> or http://localhost:<port>");
  EXPECT_TRUE(has_house_model(u));
  ASSERT_TRUE(remember_local_address(u.t.app, std::string("  ")));
  EXPECT_EQ(local_address(u.t.app), std::nullopt);
  EXPECT_FALSE(has_house_model(u));
}

}  // namespace
}  // namespace ostrel::ai_usage
