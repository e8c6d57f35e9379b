// The owner's calendar event history, kept whole in the encrypted local
// store so the calendar, search, free times and missions work offline.
//
// A sync pulls `desktop/events?scope=all` page by page from one checkpoint
// (`as_of`) of the account's list and hands each page to the worker, which
// stages the pages of a pull and swaps them in whole with the last one. One
// sync at a time; at most 20 pages per call; a pull younger than 82,800
// seconds is resumed from the worker's saved checkpoint and cursor by the
// next call. When the service no longer serves the saved checkpoint, the
// call begins a new pull on the one it serves before it fails with "Event
// checkpoint changed", so the next call starts that pull at once. After
// every applied page the interface hears `ostrel-events-changed`.
//
// Reads search the current history only; a staged pull stays unseen until
// it completes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/account/owner_guard.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"
#include "desktop/app/command_table.h"

namespace ostrel::ostrel_events {

inline constexpr char kAlreadyRunningText[] = "Event sync is already running";
inline constexpr char kPageAccountText[] = "Event page account did not match";
inline constexpr char kInvalidCheckpointText[] = "Invalid event checkpoint";
inline constexpr char kCheckpointChangedText[] = "Event checkpoint changed";
inline constexpr char kInvalidPageText[] = "Invalid event page";
inline constexpr char kInvalidCursorText[] = "Invalid event cursor";
inline constexpr char kEventsChangedEvent[] = "ostrel-events-changed";

inline constexpr int kMaxPagesPerCall = 20;
inline constexpr std::size_t kMaxPageItems = 200;
inline constexpr std::size_t kMaxCheckpointBytes = 128;
inline constexpr std::int64_t kMaxResumeAgeSeconds = 82'799;

// One sync at a time: a call takes `lock` without waiting. `clock` replaces
// the system clock in whole Unix seconds when set (tests).
struct EventHistoryState {
  app::AsyncLock lock;
  std::function<std::int64_t()> clock;
};

using Result = std::expected<json::Json, std::string>;

// The account generation when `expected_owner` is signed in: the shared
// owner guard.
inline boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner(app::AppHandle app,
                                                                               std::string expected_owner) {
  return ostrel_account::owner_generation(std::move(app), std::move(expected_owner));
}

// The checkpoint and cursor of the worker's staged pull (its state's
// `scan`) when it may be resumed at `now`: it started at a whole second not
// later than `now` and at most 82,799 seconds before. Each is taken when it
// is a text.
std::pair<std::optional<std::string>, std::optional<std::string>> resumable(const json::Json& state, std::int64_t now);

// One call; the worker's event history state at its end (`scan` null once
// a pull completed).
boost::asio::awaitable<Result> sync_desktop_events(app::AppHandle app, std::string expected_owner);

struct EventQuery {
  std::string query;  // empty: every event
  std::uint64_t offset = 0;
  std::optional<std::string> from, to;  // YYYY-MM-DD, either end open
};

// One page of 100 events of the current history, newest first, as the
// worker answers it.
boost::asio::awaitable<Result> read_desktop_events(app::AppHandle app, std::string expected_owner, EventQuery query);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_events
