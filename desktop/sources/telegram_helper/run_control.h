// How one Telegram helper run is judged when it ends, and how long a
// start-mode run waits before its next attempt. All waits come from one
// `Timings` value that tests shrink.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "desktop/sources/helper_supervisor/supervisor.h"
#include "desktop/sources/telegram_helper/archive_feed.h"
#include "desktop/sources/telegram_helper/telegram_protocol.h"

namespace ostrel::telegram_helper {

struct Timings {
  // The supervisor's waits for each run: a tick of 1 s, a stop grace of 5 s
  // and a reply deadline of 35 s.
  helper_supervisor::Limits limits = [] {
    helper_supervisor::Limits limits;
    limits.tick = std::chrono::seconds(1);
    limits.stop_grace = std::chrono::seconds(5);
    limits.reply_deadline = std::chrono::seconds(35);
    return limits;
  }();
  helper_supervisor::Duration backoff_base = std::chrono::seconds(1);
  helper_supervisor::Duration backoff_cap = std::chrono::seconds(300);
  helper_supervisor::Duration long_run = std::chrono::seconds(600);  // a run this long starts the back-off again
  helper_supervisor::Duration ask = std::chrono::seconds(90);
  helper_supervisor::Duration autostart_first = std::chrono::seconds(45);  // after the program starts
  helper_supervisor::Duration autostart_every = std::chrono::seconds(30);
  helper_supervisor::Duration send = std::chrono::seconds(40);  // a send waits this long for its result
  FeedTimings feed;  // the archive feed's batches, retries and polls
};

// The wait after the n-th failure in a row (n from 0): base × 2^min(n, 16),
// at most the cap.
helper_supervisor::Duration backoff_delay(std::uint32_t failures, const Timings& timings);

// The end label of a run, or nothing when the run failed (a start-mode run
// then backs off; a sign-in or sign-out run ends "stopped").
std::optional<std::string> end_label(const helper_supervisor::RunEnd& end, Mode mode, bool authorized,
                                     bool logged_out);

}  // namespace ostrel::telegram_helper
