// The agent's calendar: the owner's busy times for the coming 14 days, from
// the desktop's own calendar (the complete event history that meeting
// options are found in). The service reads it again before the agent
// answers anything, so a changed calendar is what the agent sees. A copy
// that is incomplete or older than 15 minutes is first brought up to date
// from the account (a bounded number of sync calls); one still unusable, or
// with timing that cannot be understood, leaves the owner busy for the
// agent, never free by guess.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/peers/ostrel_messages/agent.h"

namespace ostrel::ostrel_messages {

inline constexpr std::uint32_t kBusyDays = 14;
inline constexpr int kMaxCalendarSyncs = 5;

// Fills the snapshot it is given; set on a service when it is installed.
using BusyFeed = std::function<boost::asio::awaitable<void>(BusySnapshot&)>;

BusyFeed calendar_feed(app::AppHandle app, std::string owner);

}  // namespace ostrel::ostrel_messages
