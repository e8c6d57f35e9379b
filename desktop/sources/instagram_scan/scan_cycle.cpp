#include "desktop/sources/instagram_scan/scan_cycle.h"

#include <algorithm>
#include <cmath>

#include "desktop/sources/instagram/refresh_spacing.h"

namespace ostrel::instagram_scan {

namespace {

constexpr std::string_view kFollowers = "followers";
constexpr std::string_view kFollowing = "following";

bool paused(const KindProgress& kind, double now) { return kind.retry_at && *kind.retry_at > now; }
bool due(const KindProgress& kind, double now) { return kind.next_page_at && *kind.next_page_at <= now; }

double remaining(const KindProgress& kind, double now) {
  if (paused(kind, now)) {
    return (kind.next_page_at ? std::max(*kind.retry_at, *kind.next_page_at) : *kind.retry_at) - now;
  }
  if (kind.next_page_at) return *kind.next_page_at - now;
  return kLongestWait;
}

std::optional<std::string> automatic_list(const Progress& progress, double now) {
  const bool followers_paused = paused(progress.followers, now);
  const bool following_paused = paused(progress.following, now);
  if (following_paused) {
    if (!followers_paused && due(progress.followers, now)) return std::string(kFollowers);
    return std::nullopt;
  }
  if (followers_paused) {
    if (due(progress.following, now)) return std::string(kFollowing);
    return std::nullopt;
  }
  if (due(progress.followers, now)) return std::string(kFollowers);
  if (due(progress.following, now)) return std::string(kFollowing);
  return std::nullopt;
}

Seconds failure_delay(const std::string& failure) {
  return std::chrono::duration_cast<Seconds>(instagram::refresh_failure_delay(failure));
}

// The state of a wait step: "backoff" when it ends at a list's pause.
const char* wait_state(const Progress& progress, double now, double wait) {
  for (const KindProgress* kind : {&progress.followers, &progress.following}) {
    if (kind->retry_at && *kind->retry_at > now && std::abs(*kind->retry_at - now - wait) < 1) return "backoff";
  }
  return "idle";
}

// Step 6 of the cycle: the back-off after a failed page.
Task<Seconds> back_off(Driver& driver, Progress& progress, const std::string& list, const std::string& failure) {
  double wait = failure_delay(failure).count();
  const double now = driver.now();
  if (auto again = co_await driver.progress()) {
    progress = std::move(*again);
    std::optional<double> latest;
    for (const KindProgress* kind : {&progress.followers, &progress.following}) {
      if (kind->retry_at && *kind->retry_at > now) latest = std::max(latest.value_or(*kind->retry_at), *kind->retry_at);
    }
    if (latest) wait = std::max(*latest - now, 1.0);
  }
  const double until = now + wait;
  progress.retry_at = std::max(progress.retry_at.value_or(until), until);
  if (!progress.retry_code) progress.retry_code = failure;
  auto hold = [until](KindProgress& kind) { kind.retry_at = std::max(kind.retry_at.value_or(until), until); };
  if (wait >= kBothListsDelay) {
    hold(progress.followers);
    hold(progress.following);
  } else {
    hold(progress.of(list));
  }
  driver.publish("backoff", list, progress, progress.retry_at);
  co_return Seconds(wait);
}

// Sleeps `gap` in slices, testing for cancellation before each and at the end.
Task<bool> gap_cancelled(Driver& driver, std::chrono::milliseconds gap) {
  while (gap.count() > 0) {
    if (driver.cancelled()) co_return true;
    const auto slice = std::min(gap, kSlice);
    co_await driver.sleep(slice);
    gap -= slice;
  }
  co_return driver.cancelled();
}

}  // namespace

Step next_step(const Progress& progress, std::deque<std::string>& forced, bool override_pause, unsigned pages,
               double now) {
  if (!forced.empty() && override_pause) {
    std::string list = std::move(forced.front());
    forced.pop_front();
    const bool through_pause = paused(progress.of(list), now);
    return PageStep{std::move(list), false, through_pause};
  }
  while (!forced.empty()) {
    std::string list = std::move(forced.front());
    forced.pop_front();
    if (!paused(progress.of(list), now)) return PageStep{std::move(list), false, false};
  }
  if (pages < kPagesPerCycle) {
    if (auto list = automatic_list(progress, now)) return PageStep{std::move(*list), true, false};
  }
  const double m = std::min({remaining(progress.followers, now), remaining(progress.following, now), kLongestWait});
  if (pages >= kPagesPerCycle && m <= 0) return WaitStep{Seconds(kPageLimitWait)};
  return WaitStep{Seconds(std::max(m, 1.0))};
}

Task<CycleEnd> run_session(Driver& driver) {
  // 1: the progress.
  auto read = co_await driver.progress();
  if (!read) {
    if (driver.cancelled_for_progress()) co_return CycleEnd{true, {}};
    co_return CycleEnd{false, std::min(failure_delay(read.error()), Seconds(kFailedProgressWait))};
  }
  Progress progress = std::move(*read);

  // 2: the owner's pause. A "Scan now" asked for before it is dropped, so
  // that it cannot end each idle wait at once.
  if (driver.scans_paused()) {
    (void)driver.take_forced();
    driver.publish("paused", std::nullopt, progress, std::nullopt);
    co_return CycleEnd{false, Seconds(kPausedWait)};
  }

  // 3: the decision loop.
  std::deque<std::string> forced;
  bool override_pause = false;
  unsigned pages = 0;
  for (;;) {
    if (driver.cancelled()) co_return CycleEnd{true, {}};
    if (auto flag = driver.take_forced()) {
      forced = {std::string(kFollowers), std::string(kFollowing)};
      override_pause = *flag;
    }
    const double now = driver.now();
    Step step = next_step(progress, forced, override_pause, pages, now);
    if (auto* wait = std::get_if<WaitStep>(&step)) {
      const double seconds = wait->wait.count();
      driver.publish(wait_state(progress, now, seconds), std::nullopt, progress, now + seconds);
      co_return CycleEnd{false, wait->wait};
    }
    auto& page = std::get<PageStep>(step);
    if (page.override_pause) override_pause = false;
    ++pages;
    driver.publish("scanning", page.list, progress, std::nullopt);
    auto loaded = co_await driver.page(page.list, page.automatic, page.override_pause);
    if (!loaded) {
      if (driver.cancelled()) co_return CycleEnd{true, {}};
      const auto wait = co_await back_off(driver, progress, page.list, loaded.error());
      co_return CycleEnd{false, wait};
    }
    progress = std::move(*loaded);
    if (forced.empty()) {
      std::deque<std::string> none;
      if (std::holds_alternative<WaitStep>(next_step(progress, none, override_pause, pages, driver.now()))) continue;
    }
    const auto gap = std::chrono::milliseconds(kGapFloorMs + driver.random() % kGapSpanMs);
    driver.publish("scanning", page.list, progress, driver.now() + std::chrono::duration<double>(gap).count());
    if (co_await gap_cancelled(driver, gap)) co_return CycleEnd{true, {}};
  }
}

}  // namespace ostrel::instagram_scan
