// Reply suggestions: the driver-generic drafting core and the commands of
// the reply view that write and save drafts. A generated draft gets an
// origin in the worker before it is saved onto the conversation's open
// reply thread; nothing is ever sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/arguments.h"
#include "desktop/replies/reply_drafts/drafting.h"
#include "desktop/replies/reply_drafts/prompt.h"

namespace ostrel::reply_drafts {

inline constexpr std::size_t kMaxSavedDraftChars = 8'000;
inline constexpr std::size_t kMaxSavedSummaryChars = 280;
inline constexpr char kSaveLimitsText[] =
    "Enter a draft of up to 8,000 characters and a one-line summary of up to 280";

// Reads, bounds, prompts, runs and validates, checking `allowed` before the
// read, before the prompt and before the answer is used. `my_day`, when
// given, runs beside the read and fills the steer's day when it gives one.
boost::asio::awaitable<Outcome<Draft>> draft_with(
    DraftDriver& driver, std::string source, Steer steer,
    std::optional<boost::asio::awaitable<std::optional<std::string>>> my_day = std::nullopt);

// Registers a generated draft with the worker under a fresh origin id.
boost::asio::awaitable<Outcome<std::string>> generated_origin(app::AppHandle app, std::string owner,
                                                              std::uint64_t generation, std::string source,
                                                              std::string peer, std::string text, std::string kind,
                                                              std::optional<std::string> mission_id);

// The worker's `assistance` save of a draft onto the open reply thread:
// {"saved","queued"} as the worker answered.
boost::asio::awaitable<Outcome<json::Json>> save_draft(app::AppHandle app, std::string owner,
                                                       std::uint64_t generation, std::string worker_source,
                                                       std::string peer, std::string text,
                                                       std::optional<std::string> summary,
                                                       std::optional<std::string> origin);

boost::asio::awaitable<Outcome<json::Json>> draft_reply_suggestion(app::AppHandle app, const app::Args& args);
boost::asio::awaitable<Outcome<json::Json>> reply_save_draft(app::AppHandle app, const app::Args& args);

std::int64_t now_seconds();

}  // namespace ostrel::reply_drafts
