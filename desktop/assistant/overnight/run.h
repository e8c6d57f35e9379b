// One overnight run from its trigger to its end, the pending scheduled run,
// the digest upload step and the background task that gives a due digest
// another chance every six hours.
//
// `execute` takes the single run slot (a second start while a run is in
// progress does nothing at all), reads the settings, applies the gates in
// order and either records a skipped run with its reason or runs the
// pipeline with the computer held awake and a time budget that sets the
// cancel flag. Afterwards it gives the slot back, uploads one due digest,
// sends the change event and ends the program when it started headless for
// the run. A trigger other than "manual" is a scheduled run.
#pragma once

#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"

namespace ostrel::local_store {
class Session;
}

namespace ostrel::overnight {

inline constexpr char kManualTrigger[] = "manual";
inline constexpr char kScheduledTrigger[] = "scheduled";
inline constexpr char kDigestUploadPath[] = "desktop/overnight-digests";
inline constexpr std::int64_t kBackOffStep = 21'600;
inline constexpr std::int64_t kBackOffMost = 86'400;
inline constexpr std::int64_t kRetryLater = 3'600;

boost::asio::awaitable<void> execute(app::AppHandle app, std::string owner, std::string trigger);

// Uploads at most one due digest and stores the outcome with the worker.
// With `session` (of this owner and generation), the due-digest check goes
// over its worker, which is closed before an upload.
boost::asio::awaitable<void> sync_due(app::AppHandle app, std::string owner, std::uint64_t generation,
                                      local_store::Session* session = nullptr);

// Starts the pending scheduled run once the page has named its owner.
void start_pending(const app::AppHandle& app);

// A headless start shows no interface, so no page names the owner: this
// task names the signed-in owner itself, with Photos as the page last
// reported them for that owner (kept in the data folder), unless a page has
// reported, and starts the pending run. Nobody signed in: nothing.
void name_headless_owner(const app::AppHandle& app);

// Starts the digest upload task.
void spawn(const app::AppHandle& app);

}  // namespace ostrel::overnight
