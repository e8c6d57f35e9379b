// The decisions of the follower and following scan, apart from the
// platform: which list to read next or how long to wait (`next_step`), and
// one scan cycle (`run_session`) that reads pages through a `Driver` until
// it settles on a wait. The pacing of the requests themselves lives in the
// worker; a cycle follows the times the worker reports and adds its own
// spacing between pages, its back-off and a limit of eight pages.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "desktop/sources/instagram_scan/progress.h"

namespace ostrel::instagram_scan {

template <typename T>
using Task = boost::asio::awaitable<T>;
using Seconds = std::chrono::duration<double>;
using ProgressResult = std::expected<Progress, std::string>;

inline constexpr char kCancelledText[] = "Cancelled";
inline constexpr double kLongestWait = 604'800;       // a week
inline constexpr double kPageLimitWait = 7'200;       // eight pages read and still one due
inline constexpr double kPausedWait = 3'600;          // the owner's pause file is there
inline constexpr double kFailedProgressWait = 300;    // the longest wait after an unreadable progress
inline constexpr double kBothListsDelay = 86'400;     // a failure this long holds both lists
inline constexpr unsigned kPagesPerCycle = 8;
inline constexpr std::uint64_t kGapFloorMs = 10'000;  // between two pages: 10 to 20 s
inline constexpr std::uint64_t kGapSpanMs = 10'000;
inline constexpr std::chrono::milliseconds kSlice{500};

struct PageStep {
  std::string list;
  bool automatic = false;
  bool override_pause = false;
};
struct WaitStep {
  Seconds wait{0};
};
using Step = std::variant<PageStep, WaitStep>;

// What the cycle needs of the world.
class Driver {
 public:
  virtual ~Driver() = default;

  // The worker's projection, without reading Instagram.
  virtual Task<ProgressResult> progress() = 0;
  // One page of `list`, and the projection after it.
  virtual Task<ProgressResult> page(std::string list, bool automatic, bool override_pause) = 0;
  virtual void publish(std::string_view state, std::optional<std::string> list, const Progress& progress,
                       std::optional<double> next_at) = 0;
  virtual bool cancelled() = 0;
  // The cancellation test of a progress read, which the pause file leaves alone.
  virtual bool cancelled_for_progress() = 0;
  // The owner's pause file is there.
  virtual bool scans_paused() = 0;
  // A pending "Scan now" of this owner, with its override flag; taken.
  virtual std::optional<bool> take_forced() = 0;

  virtual double now() = 0;  // Unix seconds
  virtual Task<void> sleep(std::chrono::milliseconds wait) = 0;
  virtual std::uint64_t random() = 0;
};

// How a cycle ended: cancelled, or with the wait before the next one.
struct CycleEnd {
  bool cancelled = false;
  Seconds wait{0};
};

// Removes from `forced` the lists it uses.
Step next_step(const Progress& progress, std::deque<std::string>& forced, bool override_pause, unsigned pages,
               double now);

Task<CycleEnd> run_session(Driver& driver);

}  // namespace ostrel::instagram_scan
