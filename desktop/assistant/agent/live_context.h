// The live read of the owner's selected life context from the account
// service, for one agent turn.
//
// `read_context` asks the data API's `context` path under the owner's
// sign-in and gives {"owner", "fetchedAt", "context", "displayAvatars"}; it
// passes every failure text of the read on unchanged and adds only "Missing
// life context". `read_context_within` is the same read under a time limit:
// a read that has not answered by then is abandoned (it finishes on its own
// in the background and its answer is dropped) and the caller gets "Ostrel
// context refresh timed out" at once.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_agent {

inline constexpr char kMissingContextText[] = "Missing life context";
inline constexpr char kContextTimedOutText[] = "Ostrel context refresh timed out";
// How long a turn waits for the live read.
inline constexpr std::chrono::milliseconds kContextReadLimit{8'000};

using JsonResult = std::expected<json::Json, std::string>;

// The turn's result object from the data API's wrapped answer {"owner",
// "fetchedAt", "data"}; fails when the answer's body has no `context`.
JsonResult context_reply(const json::Json& read);

// `sections` is the comma-joined section list; nothing asks for the display
// avatars alone.
boost::asio::awaitable<JsonResult> read_context(app::AppHandle app, std::optional<std::string> sections);

boost::asio::awaitable<JsonResult> read_context_within(app::AppHandle app, std::optional<std::string> sections,
                                                       std::chrono::milliseconds limit = kContextReadLimit);

// Runs `read` as a task of its own on the caller's executor and waits for it
// at most `limit`; past the limit the task is left to finish unobserved and
// the result is `timed_out`. `read` must own everything it uses.
boost::asio::awaitable<JsonResult> abandon_after(boost::asio::awaitable<JsonResult> read,
                                                 std::chrono::milliseconds limit, std::string timed_out);

}  // namespace ostrel::ostrel_agent
