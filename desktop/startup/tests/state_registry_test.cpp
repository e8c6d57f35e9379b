#include "desktop/app/state_registry.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "desktop/app/app_handle.h"
#include "testing/fake_shell.h"

#include "desktop/account/message_state.h"
#include "desktop/startup/managed_states.h"
#include "desktop/sources/social_mirror/mirror_state.h"
#include "desktop/app/overnight_state.h"
#include "desktop/assistant/overnight/run_services.h"
#include "desktop/app/runtime.h"
#include "desktop/sources/telegram/telegram_state.h"
#include "desktop/sources/linkedin/linkedin_state.h"
#include "desktop/sources/message_archive/archive_state.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"
#include "desktop/sources/signal/signal_state.h"
#include "desktop/sources/telegram_helper/helper_state.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper_state.h"
#include "desktop/replies/reply_drafts/reply_draft_state.h"
#include "desktop/calendar/ostrel_calendar/calendar_window.h"

namespace ostrel::app {
namespace {

struct Probe {
  int value = 7;
};

TEST(StateRegistryDeathTest, ASecondObjectOfOneTypeStopsTheProgram) {
  EXPECT_DEATH(
      {
        StateRegistry r;
        r.add<Probe>();
        r.add<Probe>();
      },
      "managed state ostrel::app::.*Probe is already registered");
}

TEST(StateRegistryDeathTest, AskingForAnUnregisteredTypeStopsTheProgram) {
  EXPECT_DEATH(
      {
        StateRegistry r;
        r.get<Probe>();
      },
      "managed state ostrel::app::.*Probe was never registered");
}

TEST(StateRegistry, FindsObjectsByType) {
  StateRegistry r;
  EXPECT_EQ(r.try_get<Probe>(), nullptr);
  r.add<Probe>().value = 9;
  EXPECT_EQ(r.get<Probe>().value, 9);
  EXPECT_EQ(&r.get<Probe>(), r.try_get<Probe>());
}

// Notes its end, and which of the registry's objects it could still reach
// then.
template <int N>
struct Noted {
  Noted(std::vector<std::string>& ends, StateRegistry& r) : ends(ends), r(r) {}
  ~Noted() {
    ends.push_back(std::to_string(N) + (r.try_get<Noted<N>>() ? " found itself" : "") +
                   (r.try_get<Noted<1>>() ? " found 1" : ""));
  }
  std::vector<std::string>& ends;
  StateRegistry& r;
};

TEST(StateRegistry, ClearingDestroysTheNewestFirst) {
  std::vector<std::string> ends;
  StateRegistry r;
  r.add<Noted<1>>(ends, r);
  r.add<Noted<2>>(ends, r);
  r.add<Noted<3>>(ends, r);
  r.clear();
  EXPECT_EQ(ends, (std::vector<std::string>{"3 found 1", "2 found 1", "1"}));
  EXPECT_EQ(r.size(), 0u);
  EXPECT_EQ(r.try_get<Noted<2>>(), nullptr);
}

// Two state objects with a lock each; the newer notes, as it ends, how many
// tasks still hold or wait for its lock.
struct OlderLocked {
  AsyncLock lock;
};
struct NewerLocked {
  explicit NewerLocked(std::size_t& users_at_end) : users_at_end(users_at_end) {}
  ~NewerLocked() { users_at_end = lock.users(); }
  AsyncLock lock;
  std::size_t& users_at_end;
};

// A task holds the newer state's lock while it waits for the older one's:
// ending the application destroys that task before any state goes, so the
// newer lock is free when it ends and the older one's end meets no waiter
// whose guard points into the newer state, freed by then.
TEST(StateRegistry, EndingTheApplicationDropsTheTasksWaitingOnAStateBeforeAnyStateGoes) {
  ostrel::testing::FakeShell shell;
  auto core = std::make_shared<AppCore>(shell, AppOptions{});
  std::size_t users_at_end = 99;
  auto& older = core->states.add<OlderLocked>();
  auto& newer = core->states.add<NewerLocked>(users_at_end);
  // The test takes the older lock's one permit and keeps it to the end, so
  // that no task of the runtime frees it on its way out.
  ASSERT_TRUE(older.lock.try_lock());
  std::promise<void> newer_held;
  auto waits = [](AsyncLock& mine, AsyncLock& theirs, std::promise<void>& held) -> boost::asio::awaitable<void> {
    auto guard = co_await mine.lock();
    held.set_value();
    auto other = co_await theirs.lock();
  };
  core->runtime.spawn(waits(newer.lock, older.lock, newer_held));
  newer_held.get_future().wait();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (older.lock.users() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(older.lock.users(), 2u) << "the task never waited for the older lock";
  core->shut_down();
  EXPECT_EQ(users_at_end, 0u) << "the newer state ended while a task held its lock";
  EXPECT_EQ(core->states.size(), 0u);
}

TEST(ManagedStates, AllAreRegisteredInTheirOrderAtTheirStartValues) {
  Runtime runtime;
  StateRegistry r;
  register_states(r);
  auto names = r.names();
  ASSERT_EQ(names.size(), kManagedStateCount);
  EXPECT_EQ(names.front(), "ostrel::app_update::UpdateState");
  EXPECT_EQ(names[8], "ostrel::message_actions::MessageState");
  EXPECT_EQ(names[15], "ostrel::overnight::OvernightState");
  EXPECT_EQ(names[30], "ostrel::ostrel_tools::LocalAreas");
  EXPECT_EQ(names[43], "ostrel::computer_input::ComputerInputState");
  EXPECT_EQ(names.back(), "ostrel::ostrel_account::AccountNeighbours");
  EXPECT_FALSE(r.get<message_actions::MessageState>().stop.load());
  EXPECT_EQ(r.get<message_actions::MessageState>().generation.load(), 0u);
  EXPECT_EQ(r.get<overnight::OvernightState>().instance_lock_fd, -1);
  // The overnight runs do their work through the pipeline and upload its sync form.
  const auto& overnight_services = r.get<overnight::OvernightState>().services;
  ASSERT_TRUE(overnight_services);
  EXPECT_TRUE(overnight_services->run_pipeline);
  EXPECT_TRUE(overnight_services->sync_payload);
  EXPECT_FALSE(r.get<social_mirror::SocialMirrorState>().last_sweep.last_accepted.has_value());
}

TEST(ManagedStates, TheCalendarLetsTwoOperationsInAtOnce) {
  Runtime runtime;
  StateRegistry r;
  register_states(r);
  auto& permits = r.get<ostrel_calendar::CalendarState>().permits;
  std::promise<void> first_two, third;
  std::vector<AsyncLock::Guard> held;
  std::mutex lock;
  auto take = [&](int n) -> boost::asio::awaitable<void> {
    auto guard = co_await permits.lock();
    std::lock_guard g(lock);
    held.push_back(std::move(guard));
    if (n == 3) third.set_value();
    if (held.size() == 2 && n != 3) first_two.set_value();
  };
  boost::asio::co_spawn(runtime.executor(), take(1), boost::asio::detached);
  boost::asio::co_spawn(runtime.executor(), take(2), boost::asio::detached);
  first_two.get_future().wait();
  auto third_done = third.get_future();
  boost::asio::co_spawn(runtime.executor(), take(3), boost::asio::detached);
  EXPECT_EQ(third_done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  {
    std::lock_guard g(lock);
    held.front().release();
  }
  EXPECT_EQ(third_done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  std::lock_guard g(lock);
  held.clear();
}

}  // namespace
}  // namespace ostrel::app
