#include "desktop/shell/permission_connect.h"

#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "desktop/app/events.h"
#include "desktop/sign_in/tests/task_runner.h"
#include "testing/fake_shell.h"

namespace {

using namespace ostrel;
using namespace ostrel::permission_connect;
using sign_in_testing::error_of;
using sign_in_testing::run_task;
using sign_in_testing::start_task;
using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr char kId[] = "8c1f2e0a-4b6d-4c3e-9a7f-1d2e3f4a5b6c";
constexpr char kOtherId[] = "1b2c3d4e-5f60-4718-8a9b-0c1d2e3f4a5b";

struct ManualClock {
  SteadyClock::time_point now = SteadyClock::now();
};

TEST(PermissionConnect, BeginRefusesBadIdsAndASecondAttempt) {
  PermissionConnectState state;
  EXPECT_EQ(error_of(begin(state, "abc", "owner", "mail")), kInvalidRequestText);
  EXPECT_FALSE(state.current);

  auto upper = begin(state, "8C1F2E0A-4B6D-4C3E-9A7F-1D2E3F4A5B6C", "owner", "mail");
  ASSERT_TRUE(upper);
  EXPECT_EQ((*upper)->request_id(), "8C1F2E0A-4B6D-4C3E-9A7F-1D2E3F4A5B6C");
  EXPECT_EQ(error_of(begin(state, kOtherId, "owner", "tools")), kAnotherOpenText);

  finish(state, kOtherId);  // not the current one: nothing happens
  EXPECT_TRUE(state.current);
  finish(state, "8C1F2E0A-4B6D-4C3E-9A7F-1D2E3F4A5B6C");
  EXPECT_FALSE(state.current);
  EXPECT_TRUE(begin(state, kOtherId, "owner", "tools"));
}

TEST(PermissionConnect, ACancellationBlocksItsRequestForFiveMinutes) {
  PermissionConnectState state;
  ManualClock clock;
  state.clock = [&clock] { return clock.now; };
  cancel(state, kId, "owner");
  cancel(state, "not-a-uuid", "owner");  // not remembered
  EXPECT_EQ(state.recent.size(), 1u);

  clock.now += 299s;
  EXPECT_EQ(error_of(begin(state, kId, "owner", "mail")), kCancelledText);
  auto other_owner = begin(state, kId, "someone else", "mail");
  ASSERT_TRUE(other_owner);
  finish(state, kId);
  clock.now += 1s;
  EXPECT_TRUE(begin(state, kId, "owner", "mail"));
  EXPECT_TRUE(state.recent.empty());
}

TEST(PermissionConnect, CancelMarksOnlyTheMatchingAttemptAndKeeps64) {
  PermissionConnectState state;
  auto attempt = begin(state, kId, "owner", "mail").value();
  cancel(state, kId, "someone else");
  EXPECT_FALSE(attempt->cancelled());
  cancel(state, kOtherId, "owner");
  EXPECT_FALSE(attempt->cancelled());
  cancel(state, kId, "owner");
  EXPECT_TRUE(attempt->cancelled());

  for (int i = 0; i < 70; ++i) cancel(state, kOtherId, "owner-" + std::to_string(i));
  ASSERT_EQ(state.recent.size(), kMaxCancellations);
  EXPECT_EQ(state.recent.front().owner, "owner-6");
  EXPECT_EQ(state.recent.back().owner, "owner-69");
}

TEST(PermissionConnect, EveryPhaseReachesTheMainWindow) {
  ostrel::testing::FakeShell shell;
  auto core = std::make_shared<app::AppCore>(shell, app::AppOptions{});
  app::AppHandle app(core);
  Attempt attempt("8C1F2E0A-4B6D-4C3E-9A7F-1D2E3F4A5B6C", "owner", "mail");
  EXPECT_FALSE(attempt.approval_time());
  for (const char* phase : {"preparing", "waiting", "verifying"}) attempt.progress(app, phase);
  auto first = attempt.approval_time();
  ASSERT_TRUE(first);
  std::this_thread::sleep_for(5ms);
  attempt.progress(app, "verifying");
  EXPECT_GT(*attempt.approval_time(), *first);
  attempt.progress(app, "connected");

  auto events = shell.events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[4].target, "main");
  EXPECT_EQ(events[4].event, app::events::kPermissionProgress);
  EXPECT_EQ(events[4].payload, (json::Json{{"requestId", "8C1F2E0A-4B6D-4C3E-9A7F-1D2E3F4A5B6C"},
                                           {"owner", "owner"},
                                           {"kind", "mail"},
                                           {"phase", "connected"}}));
  core->shut_down();
}

using Flow = std::function<asio::awaitable<std::expected<int, std::string>>()>;

// A flow that waits `delay` (reporting "verifying" first when asked), then
// gives 42; `finished` tells whether it ran to its end.
Flow slow_flow(std::chrono::milliseconds delay, std::shared_ptr<Attempt> attempt, app::AppHandle app,
               std::shared_ptr<std::atomic<bool>> finished, bool approve = false) {
  return [=]() -> asio::awaitable<std::expected<int, std::string>> {
    if (approve) attempt->progress(app, "verifying");
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
    finished->store(true);
    co_return 42;
  };
}

struct RunFixture {
  ostrel::testing::FakeShell shell;
  std::shared_ptr<app::AppCore> core = std::make_shared<app::AppCore>(shell, app::AppOptions{});
  app::AppHandle app{core};
  std::shared_ptr<Attempt> attempt = std::make_shared<Attempt>(kId, "owner", "mail");
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);
  ~RunFixture() { core->shut_down(); }
};

TEST(PermissionConnect, RunGivesTheFlowsResultWhenItEndsFirst) {
  RunFixture f;
  Flow flow = slow_flow(20ms, f.attempt, f.app, f.finished);
  EXPECT_EQ(run_task(f.core->runtime, run<int>(f.attempt, flow)).value_or(0), 42);
}

TEST(PermissionConnect, ACancelStopsTheFlowAtOnce) {
  RunFixture f;
  Flow flow = slow_flow(30s, f.attempt, f.app, f.finished);
  auto result = start_task(f.core->runtime, run<int>(f.attempt, flow));
  std::this_thread::sleep_for(50ms);
  auto cancelled_at = SteadyClock::now();
  f.attempt->cancel();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_LT(SteadyClock::now() - cancelled_at, 100ms);
  EXPECT_EQ(error_of(result.get()), kCancelledText);
  EXPECT_FALSE(f.finished->load());
}

TEST(PermissionConnect, AnApprovedFlowThatStallsRunsOutOfTime) {
  RunFixture f;
  Flow flow = slow_flow(30s, f.attempt, f.app, f.finished, true);
  auto started = SteadyClock::now();
  std::chrono::milliseconds limit = 300ms;
  auto result = run_task(f.core->runtime, run<int>(f.attempt, flow, limit));
  auto took = SteadyClock::now() - started;
  EXPECT_EQ(error_of(result), kApprovalTimeoutText);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 300ms + 250ms);
  EXPECT_FALSE(f.finished->load());
}

TEST(PermissionConnect, WithoutApprovalThereIsNoTimeLimit) {
  RunFixture f;
  Flow flow = slow_flow(400ms, f.attempt, f.app, f.finished);
  std::chrono::milliseconds limit = 100ms;
  EXPECT_EQ(run_task(f.core->runtime, run<int>(f.attempt, flow, limit)).value_or(0), 42);
}

TEST(PermissionConnect, AFlowThatEndsAtOnceIsAnsweredAtOnce) {
  RunFixture f;
  Flow flow = []() -> asio::awaitable<std::expected<int, std::string>> { co_return std::unexpected(std::string("no")); };
  EXPECT_EQ(error_of(run_task(f.core->runtime, run<int>(f.attempt, flow))), "no");
}

TEST(PermissionConnect, AnAbandonedFlowCannotCommitAndACommittedOneWins) {
  RunFixture f;
  auto committed_first = std::make_shared<std::atomic<bool>>(false);
  Flow committing = [attempt = f.attempt, committed_first]() -> asio::awaitable<std::expected<int, std::string>> {
    committed_first->store(attempt->commit());
    asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
    co_await timer.async_wait(asio::use_awaitable);
    co_return 42;
  };
  auto result = start_task(f.core->runtime, run<int>(f.attempt, committing));
  std::this_thread::sleep_for(50ms);
  f.attempt->cancel();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(committed_first->load());
  EXPECT_EQ(result.get().value_or(0), 42);  // the owner is not told the link was preserved

  RunFixture g;
  g.attempt->cancel();
  Flow late = slow_flow(30s, g.attempt, g.app, g.finished);
  EXPECT_EQ(error_of(run_task(g.core->runtime, run<int>(g.attempt, late))), kCancelledText);
  EXPECT_TRUE(g.attempt->abandoned());
  EXPECT_FALSE(g.attempt->commit());
}

}  // namespace
