#include "desktop/sources/instagram_scan/scan_cycle.h"

#include <deque>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace ostrel::instagram_scan {
namespace {

constexpr double kNow = 1'800'000'000;

KindProgress due_at(std::optional<double> next, std::optional<double> retry = std::nullopt) {
  KindProgress kind;
  kind.started = true;
  kind.next_page_at = next;
  kind.retry_at = retry;
  return kind;
}

Progress progress_of(KindProgress followers, KindProgress following) {
  Progress progress;
  progress.followers = std::move(followers);
  progress.following = std::move(following);
  return progress;
}

std::string describe(const Step& step) {
  if (auto* page = std::get_if<PageStep>(&step)) {
    return page->list + (page->automatic ? " automatic" : "") + (page->override_pause ? " override" : "");
  }
  return "wait " + std::to_string(static_cast<long long>(std::get<WaitStep>(step).wait.count()));
}

TEST(ScanNextStep, ChoosesTheListOrTheWait) {
  const auto due = due_at(kNow - 1);
  const auto later = due_at(kNow + 100);
  const auto paused = due_at(kNow - 1, kNow + 500);
  const auto paused_without_page = due_at(std::nullopt, kNow + 400);
  struct Case {
    const char* name;
    Progress progress;
    std::deque<std::string> forced;
    bool override_pause;
    unsigned pages;
    std::string step;
    std::size_t left;
  };
  const Case cases[] = {
      {"both due: followers first", progress_of(due, due), {}, false, 0, "followers automatic", 0},
      {"only following due", progress_of(later, due), {}, false, 0, "following automatic", 0},
      {"following paused, followers due", progress_of(due, paused), {}, false, 0, "followers automatic", 0},
      {"followers paused, following due", progress_of(paused, due), {}, false, 0, "following automatic", 0},
      {"both paused", progress_of(paused, paused), {}, false, 0, "wait 500", 0},
      {"paused without a page time", progress_of(paused_without_page, later), {}, false, 0, "wait 100", 0},
      {"nothing known", progress_of(due_at(std::nullopt), due_at(std::nullopt)), {}, false, 0, "wait 604800", 0},
      {"forced while nothing is due", progress_of(later, later), {"followers", "following"}, false, 0,
       "followers", 1},
      {"forced drops a paused list", progress_of(paused, later), {"followers", "following"}, false, 0, "following",
       0},
      {"forced, every list paused", progress_of(paused, paused), {"followers", "following"}, false, 0, "wait 500",
       0},
      {"override through a pause", progress_of(paused, later), {"followers", "following"}, true, 0,
       "followers override", 1},
      {"override without a pause", progress_of(later, later), {"followers", "following"}, true, 0, "followers", 1},
      {"ninth page is never automatic", progress_of(due, due), {}, false, 8, "wait 7200", 0},
      {"forced after eight pages", progress_of(due, due), {"following"}, false, 9, "following", 0},
      {"a wait is at least a second", progress_of(due_at(kNow + 0.2), later), {}, false, 0, "wait 1", 0},
  };
  for (const auto& c : cases) {
    auto forced = c.forced;
    EXPECT_EQ(describe(next_step(c.progress, forced, c.override_pause, c.pages, kNow)), c.step) << c.name;
    EXPECT_EQ(forced.size(), c.left) << c.name;
  }
}

// A driver that plays progress replies and keeps what the cycle did.
class FakeDriver : public Driver {
 public:
  std::deque<ProgressResult> progress_replies;
  std::deque<ProgressResult> page_replies;
  std::vector<std::string> pages;
  struct Published {
    std::string state;
    std::optional<std::string> list;
    Progress progress;
    std::optional<double> next_at;
  };
  std::vector<Published> published;
  std::optional<bool> forced;
  bool paused_file = false;
  int cancel_after_sleeps = -1;
  std::vector<long long> sleeps;
  double clock = kNow;

  Task<ProgressResult> progress() override {
    auto reply = progress_replies.front();
    if (progress_replies.size() > 1) progress_replies.pop_front();
    co_return reply;
  }
  Task<ProgressResult> page(std::string list, bool automatic, bool override_pause) override {
    pages.push_back(list + (override_pause ? " --override-pause" : automatic ? " --automatic" : " --force"));
    auto reply = page_replies.front();
    if (page_replies.size() > 1) page_replies.pop_front();
    co_return reply;
  }
  void publish(std::string_view state, std::optional<std::string> list, const Progress& progress,
               std::optional<double> next_at) override {
    published.push_back({std::string(state), std::move(list), progress, next_at});
  }
  bool cancelled() override { return cancel_after_sleeps >= 0 && static_cast<int>(sleeps.size()) >= cancel_after_sleeps; }
  bool cancelled_for_progress() override { return false; }
  bool scans_paused() override { return paused_file; }
  std::optional<bool> take_forced() override { return std::exchange(forced, std::nullopt); }
  double now() override { return clock; }
  Task<void> sleep(std::chrono::milliseconds wait) override {
    sleeps.push_back(wait.count());
    clock += std::chrono::duration<double>(wait).count();
    co_return;
  }
  std::uint64_t random() override { return 12'345; }
};

CycleEnd run(FakeDriver& driver) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, run_session(driver), boost::asio::use_future);
  io.run();
  return done.get();
}

Progress fresh() { return progress_of(due_at(kNow + 3'000), due_at(kNow + 5'000)); }

TEST(ScanCycle, AScanNowReadsFollowersThenFollowingWithAGapBetween) {
  FakeDriver driver;
  driver.progress_replies = {fresh()};
  driver.page_replies = {fresh()};
  driver.forced = false;
  const auto end = run(driver);
  EXPECT_EQ(driver.pages, (std::vector<std::string>{"followers --force", "following --force"}));
  // A gap of 12,345 ms in slices of at most 500 ms, then the wait for the
  // earliest list.
  long long slept = 0;
  for (auto slice : driver.sleeps) {
    EXPECT_LE(slice, 500);
    slept += slice;
  }
  EXPECT_EQ(slept, 12'345);
  EXPECT_FALSE(end.cancelled);
  EXPECT_NEAR(end.wait.count(), 3'000 - 12.345, 0.01);
  std::vector<std::string> states;
  for (const auto& p : driver.published) states.push_back(p.state + ":" + p.list.value_or("-"));
  EXPECT_EQ(states, (std::vector<std::string>{"scanning:followers", "scanning:followers", "scanning:following",
                                              "idle:-"}));
  EXPECT_NEAR(*driver.published[1].next_at, kNow + 12.345, 0.001);
}

TEST(ScanCycle, APausedOwnerGetsPausedAndAnHourAndLosesAnEarlierScanNow) {
  FakeDriver driver;
  driver.progress_replies = {fresh()};
  driver.paused_file = true;
  driver.forced = true;
  const auto end = run(driver);
  EXPECT_EQ(end.wait.count(), 3'600);
  EXPECT_TRUE(driver.pages.empty());
  ASSERT_EQ(driver.published.size(), 1u);
  EXPECT_EQ(driver.published[0].state, "paused");
  EXPECT_FALSE(driver.published[0].next_at);
  EXPECT_FALSE(driver.forced);
}

TEST(ScanCycle, AnUnreadableProgressWaitsAtMostFiveMinutesAndPublishesNothing) {
  FakeDriver driver;
  driver.progress_replies = {std::unexpected(std::string("ChallengeRequired"))};
  const auto end = run(driver);
  EXPECT_EQ(end.wait.count(), 300);
  EXPECT_TRUE(driver.published.empty());
}

TEST(ScanCycle, AFailedPageBacksOffThatListOrBothForADay) {
  struct Case {
    const char* failure;
    bool progress_after;
    double wait;
    bool both;
  };
  const Case cases[] = {
      {"ReadFailed", false, 1'800, false},
      {"ChallengeRequired", false, 86'400, true},
      // The progress read after it shows both lists held by the shared hold.
      {"ReadFailed", true, 1'790, true},
  };
  for (const auto& c : cases) {
    FakeDriver driver;
    Progress due = progress_of(due_at(kNow - 1), due_at(kNow + 9'000));
    Progress held = due;
    held.followers.retry_at = held.following.retry_at = kNow + 1'790;
    driver.progress_replies = {due};
    if (c.progress_after) {
      driver.progress_replies.push_back(held);
    } else {
      driver.progress_replies.push_back(std::unexpected(std::string("ReadFailed")));
    }
    driver.page_replies = {std::unexpected(std::string(c.failure))};
    const auto end = run(driver);
    EXPECT_EQ(end.wait.count(), c.wait) << c.failure;
    const auto& last = driver.published.back();
    EXPECT_EQ(last.state, "backoff");
    EXPECT_EQ(last.list, "followers");
    EXPECT_EQ(*last.next_at, kNow + c.wait);
    EXPECT_EQ(*last.progress.followers.retry_at, kNow + c.wait);
    EXPECT_EQ(last.progress.following.retry_at.has_value(), c.both) << c.failure;
    EXPECT_EQ(*last.progress.retry_code, c.progress_after ? "ReadFailed" : c.failure);
  }
}

TEST(ScanCycle, AWaitEndingAtAPauseIsBackoffAndACancelledGapEndsTheCycle) {
  FakeDriver waiting;
  waiting.progress_replies = {progress_of(due_at(kNow + 9'000), due_at(kNow + 100, kNow + 400))};
  EXPECT_EQ(run(waiting).wait.count(), 400);
  EXPECT_EQ(waiting.published.back().state, "backoff");

  FakeDriver gap;
  gap.progress_replies = {fresh()};
  gap.page_replies = {fresh()};
  gap.forced = false;
  gap.cancel_after_sleeps = 3;
  EXPECT_TRUE(run(gap).cancelled);
  EXPECT_EQ(gap.pages.size(), 1u);
}

TEST(ScanCycle, StopsAtEightAutomaticPages) {
  FakeDriver driver;
  driver.progress_replies = {progress_of(due_at(kNow - 1), due_at(std::nullopt))};
  driver.page_replies = {progress_of(due_at(kNow - 1), due_at(std::nullopt))};
  const auto end = run(driver);
  EXPECT_EQ(driver.pages.size(), 8u);
  EXPECT_EQ(end.wait.count(), 7'200);
}

}  // namespace
}  // namespace ostrel::instagram_scan
