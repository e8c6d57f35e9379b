// Whole passes of the interaction sync task on a fake host whose clock moves
// only when the task sleeps, so hours of schedule run in milliseconds.
#include <gtest/gtest.h>

#include <deque>
#include <map>

#include "desktop/sources/interaction_sync/engine.h"
#include "desktop/sources/interaction_sync/tests/fake_driver.h"
#include "testing/run_task.h"

namespace ostrel::interaction_sync {
namespace {

using json::Json;
using testing::FakeDriver;
using namespace std::chrono_literals;

class FakeHost : public Host {
 public:
  bool stopping() override { return state.stop.load() || seconds() >= end; }
  std::uint64_t generation() override { return generation_value; }
  Task<std::expected<std::optional<std::string>, std::string>> owner() override {
    ++owner_reads;
    co_return signed_in;
  }
  bool enabled(std::string_view source) override { return on.contains(std::string(source)); }
  std::optional<LaneGuard> lane(std::string_view owner, std::string_view source) override {
    return interaction_sync::lane(state, owner, source);
  }
  void publish(std::string_view owner, std::string_view source, Json status) override {
    published.push_back(Json{{"owner", owner}, {"source", source}, {"status", status}, {"at", seconds()}});
    store_status(state, owner, source, std::move(status));
  }
  bool force_pending(std::string_view owner, std::uint64_t generation, bool consume) override {
    return interaction_sync::force_pending(state, owner, generation, consume, now);
  }
  std::unique_ptr<Driver> driver(std::string owner, std::uint64_t, bool forced) override {
    auto d = std::make_unique<FakeDriver>();
    d->handlers["contacts_state"] = [this](const Json&) -> JsonResult { return Json{{"fetchedAt", 1'800'000'000}}; };
    auto& script = reads[owner];
    if (forced) ++forced_runs;
    d->on_store = [this](const Json& c) {
      if (c["command"] == "record_interaction_run") records.push_back(c);
    };
    d->source_read = read::Rows{Json::object()};
    if (!script.empty()) {
      d->source_read = script.front();
      script.pop_front();
    }
    return d;
  }
  bool take_wake() override { return state.wake.exchange(false); }
  Clock::time_point clock() override { return now; }
  Task<void> sleep(Duration wait) override {
    if (on_sleep) on_sleep(seconds());
    now += std::chrono::duration_cast<Clock::duration>(wait);
    co_return;
  }
  std::uint64_t random() override { return 0; }

  double seconds() const { return std::chrono::duration<double>(now - start).count(); }

  InteractionSyncState state;
  Clock::time_point start = Clock::time_point() + 1000h;
  Clock::time_point now = start;
  double end = 0;
  std::uint64_t generation_value = 1;
  std::expected<std::optional<std::string>, std::string> signed_in = std::optional<std::string>("owner-a");
  std::set<std::string> on = {"messages"};
  std::map<std::string, std::deque<SourceRead>> reads;
  std::function<void(double)> on_sleep;
  int owner_reads = 0;
  int forced_runs = 0;
  std::vector<Json> published;
  std::vector<Json> records;
};

// The starts of the runs of each source, in seconds since the task began.
std::map<std::string, std::vector<double>> run_starts(FakeHost& host) {
  std::map<std::string, std::vector<double>> out;
  for (const auto& p : host.published) {
    if (p["status"]["state"] == "running") out[p["source"]].push_back(p["at"].get<double>());
  }
  return out;
}

class Engine : public ::testing::Test {
 protected:
  void run_until(double end) {
    host.end = end;
    ostrel::testing::run(run_task(host));
  }
  std::map<std::string, std::vector<double>> starts() { return run_starts(host); }

  FakeHost host;
};

TEST_F(Engine, WaitsTwentySecondsThenRunsEachEnabledSourceInOrder) {
  host.on = {"whatsapp", "messages"};
  run_until(30);
  auto s = starts();
  EXPECT_EQ(s["messages"], std::vector<double>{20});
  EXPECT_EQ(s["whatsapp"], std::vector<double>{20});
  EXPECT_EQ(host.published[0]["source"], "messages");
  EXPECT_EQ(host.published[1]["status"], (Json{{"state", "idle"}, {"error", nullptr}}));
  ASSERT_EQ(host.records.size(), 2u);
  EXPECT_EQ(host.records[0]["source"], "imessage");
  EXPECT_EQ(host.records[0]["rows"], 0);
}

TEST_F(Engine, StoppingDuringTheStartRunsNothing) {
  host.on_sleep = [this](double at) {
    if (at >= 10) host.state.stop.store(true);
  };
  run_until(100);
  EXPECT_TRUE(host.published.empty());
  EXPECT_LE(host.seconds(), 10.5);
}

TEST_F(Engine, FailuresBackOffAndASuccessResetsTheCount) {
  host.on = {"whatsapp"};
  auto fail = read::Unreadable{"Source database is unavailable"};
  host.reads["owner-a"] = {fail, fail, fail, read::Rows{Json::object()}, fail};
  run_until(20 + 900 + 1800 + 3600 + 900 + 1);
  EXPECT_EQ(starts()["whatsapp"], (std::vector<double>{20, 920, 2720, 6320, 7220}));
  EXPECT_EQ(host.published[1]["status"]["error"], "source_unavailable");
  EXPECT_EQ(host.records[0]["error"], "source_unavailable");
}

TEST_F(Engine, TheDueTableIsKeptForTheOwnerAndResetOnAChange) {
  // Messages is done for 900 s, WhatsApp asks to be read again after 30 s:
  // the pass at 50 s runs Messages again only when the owner changed.
  struct Case {
    const char* name;
    std::function<void(FakeHost&)> change;
    std::vector<double> messages;
  };
  const Case cases[] = {
      {"same owner", [](FakeHost&) {}, {20}},
      {"another owner", [](FakeHost& h) { h.signed_in = std::optional<std::string>("owner-b"); }, {20, 50}},
      {"another generation", [](FakeHost& h) { h.generation_value = 2; }, {20, 25.5}},
  };
  for (const auto& c : cases) {
    FakeHost h;
    h.on = {"messages", "whatsapp"};
    h.reads["owner-a"] = {read::Rows{Json::object()}, read::Wait{Duration(30)}};
    bool changed = false;
    h.on_sleep = [&](double at) {
      if (at >= 25 && !changed) {
        changed = true;
        c.change(h);
      }
    };
    h.end = 100;
    ostrel::testing::run(run_task(h));
    EXPECT_EQ(run_starts(h)["messages"], c.messages) << c.name;
  }
}

TEST_F(Engine, AWakeMakesEverySourceDueAtOnce) {
  bool woken = false;
  host.on_sleep = [&](double at) {
    if (at >= 300 && !woken) {
      woken = true;
      host.state.wake.store(true);
    }
  };
  run_until(600);
  auto s = starts()["messages"];
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NEAR(s[1], 300, 0.6);
}

TEST_F(Engine, NothingRunsWhileSignedOutOrWithNoSourceEnabled) {
  host.signed_in = std::optional<std::string>();
  run_until(200);
  EXPECT_TRUE(host.published.empty());
  EXPECT_EQ(host.owner_reads, 3);  // at 20, 80 and 140 s

  FakeHost idle_host;
  idle_host.on = {};
  idle_host.end = 200;
  ostrel::testing::run(run_task(idle_host));
  EXPECT_EQ(idle_host.owner_reads, 0);
}

TEST_F(Engine, ASourceTurnedOffDoesNotShortenTheWaitBetweenPasses) {
  host.on = {"messages", "whatsapp"};
  // Messages wants to come back soon, then is turned off; WhatsApp is done
  // for 900 s. The task must wait for WhatsApp, not spin at the floor.
  host.reads["owner-a"] = {read::Wait{Duration(30)}, read::Rows{Json::object()}};
  host.on_sleep = [this](double at) {
    if (at >= 25) host.on = {"whatsapp"};
  };
  run_until(20 + 900 + 1);
  EXPECT_EQ(starts()["whatsapp"], (std::vector<double>{20, 920}));
  EXPECT_EQ(starts()["messages"], std::vector<double>{20});
  EXPECT_EQ(host.owner_reads, 3);
}

TEST_F(Engine, ABusyLaneSkipsTheSourceForThePass) {
  auto held = lane(host.state, "owner-a", "messages");
  ASSERT_TRUE(held);
  run_until(30);
  EXPECT_TRUE(host.published.empty());
}

TEST(RunSource, RecordsByOutcome) {
  struct Case {
    SourceRead read;
    bool recorded;
    Json error;
  };
  const Case cases[] = {
      {read::Rows{Json::object()}, true, nullptr},
      {read::Wait{Duration(5)}, false, nullptr},  // a deferral without rows
      {read::Unreadable{"source_missing"}, true, "source_missing"},
      {read::Finished{outcome::Paused{"instagram_paused", Duration(60)}}, true, "instagram_paused"},
  };
  for (const auto& c : cases) {
    FakeDriver d;
    d.handlers["contacts_state"] = [&d](const Json&) -> JsonResult { return Json{{"fetchedAt", d.clock}}; };
    d.source_read = c.read;
    ostrel::testing::run(run_source(d, "messages"));
    auto records = d.sent("record_interaction_run");
    ASSERT_EQ(records.size(), c.recorded ? 1u : 0u);
    if (c.recorded) {
      EXPECT_EQ(records[0]["error"], c.error);
    }
  }
  FakeDriver off;
  off.is_allowed = false;
  EXPECT_EQ(describe(ostrel::testing::run(run_source(off, "messages"))), "NotAllowed");
  EXPECT_TRUE(off.commands.empty());
}

}  // namespace
}  // namespace ostrel::interaction_sync
