// How relationship sync runs start: `sweep_soon` schedules one sweep after a
// delay unless one was accepted within the last 120 seconds; `after_scan`
// clears that guard and asks for a sweep in 5 seconds; `after_profile_list`
// records another profile's people list as due work, then asks for a sweep.
// None of them waits for the work or reports anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"

namespace ostrel::instagram_relationships_sync {

using Delay = std::chrono::duration<double>;

void sweep_soon(const app::AppHandle& app, Delay delay);
void after_scan(const app::AppHandle& app);
void after_profile_list(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                        const std::string& handle, const std::string& list);

// One run for the owner and account generation, under `run_lock`.
boost::asio::awaitable<void> sync(app::AppHandle app, std::string owner, std::uint64_t generation);
// The profile receipt itself: true when the entry was saved.
boost::asio::awaitable<bool> profile_receipt(app::AppHandle app, std::string owner, std::uint64_t generation,
                                             std::string handle, std::string list);

}  // namespace ostrel::instagram_relationships_sync
