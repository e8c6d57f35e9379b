// The auto-reply engine's second check: runs the engine's check prompt once
// on the engine's runtime through the draft driver, as an automatic job on
// the Messages source, outside the drafting slot, with its own stop after
// 60 seconds. The reply comes back unread; the engine judges it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/replies/reply_drafts/drafting.h"

namespace ostrel::reply_drafts {

inline constexpr char kSecondCheckStoppedText[] = "The second check timed out or was stopped";

boost::asio::awaitable<Outcome<ModelReply>> auto_reply_check(app::AppHandle app, std::string owner,
                                                             std::uint64_t generation, std::string runtime,
                                                             std::optional<std::string> model,
                                                             std::optional<std::string> endpoint,
                                                             std::string prompt);

}  // namespace ostrel::reply_drafts
