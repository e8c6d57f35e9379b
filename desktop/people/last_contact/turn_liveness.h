// Whether the turn that called a people tool is still live: the same owner
// and account, the tool bridge not stopped, and the turn neither ended nor
// cancelled.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"

namespace ostrel::last_contact {

inline constexpr char kTurnCancelledText[] = "Turn cancelled";

// What a people tool knows of the turn that called it.
struct TurnContext {
  app::AppHandle app;
  std::string owner;
  std::string run_id;
  std::shared_ptr<std::atomic<bool>> bridge_stopped;
  std::uint64_t generation = 0;
};

// Fails with "Turn cancelled" unless the turn is still the live turn of
// the same owner and account.
boost::asio::awaitable<std::expected<void, std::string>> active(TurnContext turn);

}  // namespace ostrel::last_contact
