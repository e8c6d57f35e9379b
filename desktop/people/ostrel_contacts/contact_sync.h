// Mirroring the owner's account contact list into the encrypted local store.
//
// A run reads `desktop/contacts` page by page from one checkpoint (`as_of`)
// of the account's list and hands each page to the worker, which stages the
// pages of a scan and swaps them in whole with the last one. One run at a
// time; at most 100 pages per run; a scan younger than 82,800 seconds is
// resumed from its saved checkpoint and cursor by the next run. When the
// service's checkpoint no longer matches the saved scan's, the run ends with
// "Contact checkpoint changed" and the next run begins a new scan. After
// every applied page the interface hears `ostrel-contacts-changed`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/account/owner_guard.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"

namespace ostrel::ostrel_contacts {

inline constexpr char kAlreadyRunningText[] = "Contact sync is already running";
inline constexpr char kPageAccountText[] = "Contact page account did not match";
inline constexpr char kInvalidCheckpointText[] = "Invalid contact checkpoint";
inline constexpr char kCheckpointChangedText[] = "Contact checkpoint changed";
inline constexpr char kInvalidPageText[] = "Invalid contact page";
inline constexpr char kInvalidCursorText[] = "Invalid contact cursor";
inline constexpr char kContactsChangedEvent[] = "ostrel-contacts-changed";

inline constexpr int kMaxPagesPerRun = 100;
inline constexpr int kMaxReadRetries = 2;
inline constexpr std::size_t kMaxPageItems = 100;
inline constexpr std::size_t kMaxCheckpointBytes = 128;
inline constexpr std::int64_t kMaxResumeAgeSeconds = 82'799;

}  // namespace ostrel::ostrel_contacts

namespace ostrel::source_avatars {
class ContactAvatars;
}  // namespace ostrel::source_avatars

namespace ostrel::ostrel_contacts {

// One asynchronous lock: a run takes it without waiting, a refresh waits.
// `clock` replaces the system clock of runs when set (tests); `avatars`
// gives the contact list its pictures (none: rows go without).
struct ContactsState {
  app::AsyncLock lock;
  std::function<std::int64_t()> clock;
  std::shared_ptr<source_avatars::ContactAvatars> avatars;
};

using Result = std::expected<json::Json, std::string>;

// The account generation when `expected_owner` is signed in: the shared
// owner guard.
inline boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner(app::AppHandle app,
                                                                               std::string expected_owner) {
  return ostrel_account::owner_generation(std::move(app), std::move(expected_owner));
}

// One run; the contacts state at its end (`scan` null once complete).
boost::asio::awaitable<Result> sync_desktop_contacts(app::AppHandle app, std::string expected_owner);

// Whole Unix seconds, 0 before the epoch.
std::int64_t now();
// The state's clock when set, else `now`.
std::int64_t clock_of(const ContactsState& state);

}  // namespace ostrel::ostrel_contacts
