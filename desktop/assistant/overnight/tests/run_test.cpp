// One overnight run through the real worker: the gates in order with their
// skip records, manual runs, the single run slot, the keep-awake hold and
// the time budget, and the digest upload step.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <signal.h>

#include <gtest/gtest.h>

#include "desktop/assistant/overnight/gates.h"
#include "desktop/assistant/overnight/run.h"
#include "desktop/assistant/overnight/run_state.h"
#include "desktop/assistant/overnight/tests/overnight_fixture.h"

namespace ostrel::overnight {
namespace {

using namespace testing;

constexpr char kScheduledRun[] = "00000000-0000-4000-8000-000000000001";

struct GateCase {
  const char* name;
  const char* trigger;
  std::function<void(OvernightApp&)> setup;
  std::string reason;  // empty: the pipeline runs
};

Json enabled_at(int hour, Json more = Json::object()) {
  more["enabled"] = true;
  more["hour"] = hour;
  more["minute"] = 0;
  more["catchUpHours"] = 6;
  return more;
}

TEST(OvernightRun, GatesRecordTheFirstReasonOnce) {
  const std::int64_t day = utc(2026, 12, 19, 0, 0);
  auto clock = [day](int h, int m, int s = 0) { return [=](OvernightApp& a) { a.set_clock(day + h * 3600 + m * 60 + s); }; };
  const GateCase cases[] = {
      {"a minute before the window", "scheduled", clock(2, 59), "missed_window"},
      {"the window's last second", "scheduled", clock(8, 59, 59), ""},
      {"the window closed", "scheduled", clock(9, 0, 0), "missed_window"},
      {"yesterday's window after midnight", "scheduled",
       [&](OvernightApp& a) {
         a.save(enabled_at(23));
         a.set_clock(day + 3600);
       },
       ""},
      {"already ran today", "scheduled",
       [&](OvernightApp& a) { a.stored_run(kScheduledRun, "scheduled", "2026-12-19", day + 3 * 3600 + 60); },
       "already_ran"},
      {"hot", "scheduled", [](OvernightApp& a) { a.set_power(true, 80, true); }, "thermal_pressure"},
      {"on battery", "scheduled", [](OvernightApp& a) { a.set_power(false, 80, false); }, "on_battery"},
      {"battery at 30 %", "scheduled", [](OvernightApp& a) { a.set_power(true, 30, false); }, ""},
      {"battery at 29 % on AC", "scheduled", [](OvernightApp& a) { a.set_power(true, 29, false); }, "battery_low"},
      {"power saver", "scheduled", [](OvernightApp& a) { a.set_power(true, 80, false, "power-saver"); }, "low_power_mode"},
      {"load 8.0 on 4", "scheduled", [](OvernightApp& a) { a.load = 8.0; }, ""},
      {"load 8.01 on 4", "scheduled", [](OvernightApp& a) { a.load = 8.01; }, "system_busy"},
      {"an endpoint of spaces", "scheduled", [](OvernightApp& a) { a.save({{"endpoint", "   "}}); }, "invalid_endpoint"},
      {"no server", "scheduled", [](OvernightApp& a) { a.save({{"endpoint", "http://127.0.0.1:1/v1"}}); },
       "local_model_unavailable"},
      {"configured model missing", "scheduled", [](OvernightApp& a) { a.save({{"model", "mistral:7b"}}); }, "model_missing"},
      {"no model", "scheduled", [](OvernightApp& a) { a.models.offer_models({}); }, "no_local_model"},
      {"another model loaded", "scheduled",
       [](OvernightApp& a) { a.models.answer_json("/api/ps", R"({"models":[{"name":"qwen3.5:9b"}]})"); },
       "model_server_busy"},
      {"localhost is probed at 127.0.0.1", "scheduled",
       [](OvernightApp& a) {
         a.save({{"endpoint", "http://localhost:" + std::to_string(a.models.port()) + "/v1"}});
         a.models.answer_json("/api/ps", R"({"models":[{"name":"qwen3.5:9b"}]})");
       },
       "model_server_busy"},
      {"an unreadable probe counts as idle", "scheduled",
       [](OvernightApp& a) { a.models.answer_raw("/api/ps", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n{x}"); }, ""},
      {"manual on a low battery, busy and saving power", "manual",
       [&](OvernightApp& a) {
         a.set_clock(day + 12 * 3600);
         a.set_power(false, 5, false, "power-saver");
         a.load = 50;
         a.models.answer_json("/api/ps", R"({"models":[{"name":"qwen3.5:9b"}]})");
       },
       ""},
      {"manual but hot", "manual", [](OvernightApp& a) { a.set_power(true, 80, true); }, "thermal_pressure"},
  };
  for (const auto& c : cases) {
    OvernightApp a;
    a.save(enabled_at(3));
    c.setup(a);
    a.t.run(execute(a.t.app, kOwner, c.trigger));
    auto runs = a.runs();
    std::size_t stored = c.name == std::string("already ran today") ? 1 : 0;
    if (c.reason.empty()) {
      ASSERT_EQ(a.pipeline_runs().size(), 1u) << c.name;
      EXPECT_EQ(a.pipeline_runs()[0].trigger, c.trigger) << c.name;
      EXPECT_EQ(a.pipeline_runs()[0].model, "gemma4:12b") << c.name;
      continue;
    }
    EXPECT_TRUE(a.pipeline_runs().empty()) << c.name;
    ASSERT_EQ(runs.size(), stored + 1) << c.name << ": " << json::dump(runs);
    EXPECT_EQ(runs[0]["state"], "skipped") << c.name;
    EXPECT_EQ(runs[0]["reason"], c.reason) << c.name;
    EXPECT_EQ(runs[0]["trigger"], c.trigger) << c.name;
  }
}

// A 23:00 schedule whose catch-up ran at 00:30: that run stands for the
// evening before, and the same day's 23:00 run is not taken as done.
TEST(OvernightRun, ACatchUpAfterMidnightLeavesThatEveningsRunToGoAhead) {
  const std::int64_t day = utc(2026, 12, 19, 0, 0);
  OvernightApp a;
  a.save(enabled_at(23));
  a.set_clock(day + 1800);
  a.t.run(execute(a.t.app, kOwner, "scheduled"));
  ASSERT_EQ(a.pipeline_runs().size(), 1u);
  EXPECT_EQ(a.pipeline_runs()[0].day, "2026-12-18");

  a.stored_run(kScheduledRun, "scheduled", "2026-12-18", day + 1800);
  a.set_clock(day + 3600);
  a.t.run(execute(a.t.app, kOwner, "scheduled"));
  EXPECT_EQ(a.pipeline_runs().size(), 1u);
  EXPECT_EQ(a.runs()[0]["reason"], "already_ran");

  a.set_clock(day + 23 * 3600);
  a.t.run(execute(a.t.app, kOwner, "scheduled"));
  ASSERT_EQ(a.pipeline_runs().size(), 2u);
  EXPECT_EQ(a.pipeline_runs()[1].day, "2026-12-19");
}

TEST(OvernightRun, AnEndpointOnAnotherPortIsNeverProbed) {
  OvernightApp a;
  ostrel::testing::FakeModelServer other;
  other.offer_models({"gemma4:12b"});
  other.answer_json("/api/ps", R"({"models":[{"name":"qwen3.5:9b"}]})");
  a.save(enabled_at(3, {{"endpoint", other.address() + "/v1"}}));
  a.t.run(execute(a.t.app, kOwner, "scheduled"));
  ASSERT_EQ(a.pipeline_runs().size(), 1u);
  EXPECT_EQ(a.pipeline_runs()[0].endpoint, other.address() + "/v1");
  for (const auto* server : {&other, &a.models}) {
    for (const auto& r : const_cast<ostrel::testing::FakeModelServer*>(server)->requests()) EXPECT_NE(r.path, "/api/ps");
  }
}

TEST(OvernightRun, ADisabledScheduledRunLeavesNoRecordButStillSyncsAndTells) {
  OvernightApp a;
  a.grant_interactions();
  a.service.answer("POST", "/api/v1/desktop/overnight-digests", Service::json(200, {}));
  a.save({{"enabled", false}});
  a.stored_run(kScheduledRun, "manual", "2026-12-18", a.now_seconds() - 86'400);
  a.t.run(execute(a.t.app, kOwner, "scheduled"));
  EXPECT_EQ(a.runs().size(), 1u);
  EXPECT_TRUE(a.pipeline_runs().empty());
  EXPECT_EQ(a.digest_of("2026-12-18")["sync"]["state"], "synced");
  auto events = a.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "ostrel-overnight-changed {\"owner\":\"owner-1\"}");

  // A manual run goes ahead with the job off.
  a.t.run(execute(a.t.app, kOwner, "manual"));
  EXPECT_EQ(a.pipeline_runs().size(), 1u);
}

TEST(OvernightRun, ASecondStartWhileRunningDoesNothing) {
  OvernightApp a;
  a.save(enabled_at(3));
  a.t.app.state<OvernightState>().run_active = true;
  a.t.run(execute(a.t.app, kOwner, "manual"));
  EXPECT_TRUE(a.runs().empty());
  EXPECT_TRUE(a.pipeline_runs().empty());
  EXPECT_TRUE(a.events().empty());
}

TEST(OvernightRun, ACompletedRunUploadsItsDigestAndClearsItsProgress) {
  OvernightApp a;
  a.grant_interactions();
  a.service.answer("POST", "/api/v1/desktop/overnight-digests", Service::json(200, {}));
  a.save(enabled_at(3));
  a.t.app.state<OvernightState>().page.value = PageReport{kOwner, true};
  a.t.run(execute(a.t.app, kOwner, "scheduled"));
  ASSERT_EQ(a.pipeline_runs().size(), 1u);
  EXPECT_TRUE(a.pipeline_runs()[0].photos);
  EXPECT_EQ(a.runs()[0]["state"], "completed");
  EXPECT_EQ(a.digest_of("2026-12-19")["sync"]["state"], "synced");
  auto uploads = a.service.requests();
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads.back().path, "/api/v1/desktop/overnight-digests");
  EXPECT_EQ(json::parse_strict(uploads.back().body).value_or(Json()), (Json{{"day", "2026-12-19"}, {"uploaded", true}}));
  auto events = a.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "ostrel-overnight-changed {\"owner\":\"owner-1\"}");
  EXPECT_TRUE(progress_for(a.t.app, kOwner).is_null());
  EXPECT_FALSE(a.t.app.state<OvernightState>().run_active.load());
}

TEST(OvernightRun, TheTimeBudgetCancelsTheRunAndTheHoldEndsWithIt) {
  OvernightApp a;
  a.save(enabled_at(3, {{"capMinutes", 45}}));
  a.pipeline = OvernightApp::Pipeline::UntilCancelled;
  auto started = std::chrono::steady_clock::now();
  a.t.run(execute(a.t.app, kOwner, "manual"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(a.pipeline_runs().size(), 1u);
  EXPECT_TRUE(a.pipeline_runs()[0].cancelled);
  EXPECT_GE(took, std::chrono::milliseconds(2700));  // 2,700 waits of a millisecond
  auto inhibit = lines_of(a.dir.path() / "inhibit.log");
  ASSERT_EQ(inhibit.size(), 1u);
  EXPECT_NE(inhibit[0].find("--mode=block /usr/bin/timeout 2700 /usr/bin/tail --pid="), std::string::npos) << inhibit[0];
  pid_t pid = std::stoi(text_of(a.dir.path() / "inhibit.pid"));
  EXPECT_NE(::kill(pid, 0), 0);
}

struct SyncCase {
  const char* name;
  std::function<void(OvernightApp&)> setup;
  std::string state;
  std::optional<std::int64_t> retry_in;
};

TEST(OvernightSync, WriteOutcomesMapToTheStoredSyncState) {
  const SyncCase cases[] = {
      {"accepted", [](OvernightApp& a) { a.service.answer("POST", "/api/v1/desktop/overnight-digests", Service::json(201, {})); },
       "synced", std::nullopt},
      {"401", [](OvernightApp& a) { a.service.answer("POST", "/api/v1/desktop/overnight-digests", Service::json(401, {})); },
       "needs_grant", std::nullopt},
      {"403", [](OvernightApp& a) { a.service.answer("POST", "/api/v1/desktop/overnight-digests", Service::json(403, {})); },
       "needs_grant", std::nullopt},
      {"429 with retry-after",
       [](OvernightApp& a) {
         a.service.answer("POST", "/api/v1/desktop/overnight-digests", {429, "{}", {{"Retry-After", "120"}}, {}});
       },
       "unavailable", 120},
      {"429 without", [](OvernightApp& a) { a.service.answer("POST", "/api/v1/desktop/overnight-digests", Service::json(429, {})); },
       "unavailable", 3600},
      {"500", [](OvernightApp& a) { a.service.answer("POST", "/api/v1/desktop/overnight-digests", Service::json(500, {})); },
       "unavailable", 21'600},
      {"no grant", [](OvernightApp&) {}, "needs_grant", std::nullopt},
  };
  for (const auto& c : cases) {
    OvernightApp a;
    if (c.name != std::string("no grant")) a.grant_interactions();
    c.setup(a);
    a.stored_run(kScheduledRun, "manual", "2026-12-18", a.now_seconds() - 86'400);
    a.t.run(sync_due(a.t.app, kOwner, ostrel_account::account_generation(a.t.app)));
    auto sync = a.digest_of("2026-12-18")["sync"];
    EXPECT_EQ(sync["state"], c.state) << c.name;
    if (c.retry_in) {
      EXPECT_EQ(sync["retryAt"], a.now_seconds() + *c.retry_in) << c.name;
    } else {
      EXPECT_TRUE(sync["retryAt"].is_null()) << c.name;
    }
  }
}

TEST(OvernightSync, ServerFailuresBackOffByAttemptsAndARefusedConnectionWaitsAnHour) {
  OvernightApp a;
  a.grant_interactions();
  a.service.answer("POST", "/api/v1/desktop/overnight-digests", Service::json(500, {}));
  a.stored_run(kScheduledRun, "manual", "2026-12-18", a.now_seconds() - 86'400);
  for (std::int64_t wait : {21'600, 43'200, 64'800, 86'400, 86'400}) {
    a.t.run(sync_due(a.t.app, kOwner, ostrel_account::account_generation(a.t.app)));
    auto sync = a.digest_of("2026-12-18")["sync"];
    EXPECT_EQ(sync["retryAt"], a.now_seconds() + wait);
    a.set_clock(sync["retryAt"].get<std::int64_t>());
  }

  OvernightApp refused(false);
  refused.grant_interactions();
  refused.stored_run(kScheduledRun, "manual", "2026-12-18", refused.now_seconds() - 86'400);
  refused.t.run(sync_due(refused.t.app, kOwner, ostrel_account::account_generation(refused.t.app)));
  auto sync = refused.digest_of("2026-12-18")["sync"];
  EXPECT_EQ(sync["state"], "unavailable");
  EXPECT_EQ(sync["retryAt"], refused.now_seconds() + 3600);
}

TEST(OvernightSync, NothingDueWritesNothing) {
  OvernightApp a;
  a.grant_interactions();
  a.t.run(sync_due(a.t.app, kOwner, ostrel_account::account_generation(a.t.app)));
  for (const auto& r : a.service.requests()) EXPECT_NE(r.path, "/api/v1/desktop/overnight-digests");
}

// Waits, within a generous limit, until the digest of `day` reads `state`.
bool digest_reaches(OvernightApp& a, const std::string& day, const std::string& state) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (a.digest_of(day)["sync"]["state"] != state) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(OvernightUploadTask, PassesUploadADueDigestButNotWhileARunIsActive) {
  OvernightApp a;
  a.grant_interactions();
  a.service.answer("POST", "/api/v1/desktop/overnight-digests", Service::json(200, {}));
  a.stored_run(kScheduledRun, "manual", "2026-12-18", a.now_seconds() - 86'400);
  a.wired->limits.between_uploads = std::chrono::seconds(50);
  auto& state = a.t.app.state<OvernightState>();
  state.run_active = true;
  spawn(a.t.app);
  // Several passes go by while the run is active: none uploads.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(a.digest_of("2026-12-18")["sync"]["state"], "pending");
  state.run_active = false;
  EXPECT_TRUE(digest_reaches(a, "2026-12-18", "synced"));
}

}  // namespace
}  // namespace ostrel::overnight
