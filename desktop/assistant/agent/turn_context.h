// The life context of one agent turn, gathered before its prompt is built:
// the selected sections read live from the account service (or, when the
// service cannot be reached, the worker's saved copy of them, or a marked
// gap), then the saved Instagram context, the owner's goal records, the
// recent-interactions summary and the page the question was asked from, each
// only when the turn selected it.
//
// A source that cannot serve its part leaves a marked gap that tells the
// model not to invent what is missing; only an account change, a
// cancellation, a live read that fails for another reason than an
// unreachable service, a failed selection from the saved copy and a failed
// recent-interactions summary end the turn. The sources come through
// `ContextSources`: the program's for a turn, fakes in tests.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/assistant/agent/live_context.h"
#include "desktop/assistant/agent/turn_watch.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_agent {

inline constexpr char kAccountChangedStartNewText[] = "Ostrel account changed. Start a new turn.";
inline constexpr char kOstrelAccountChangedText[] = "Ostrel account changed";

inline constexpr std::string_view kReadingContextText = "Reading the selected life context…";
inline constexpr std::string_view kSavedContextText =
    "Using your selected saved life context · fresh data is unavailable";
inline constexpr std::string_view kNoContextText = "Continuing without life context · fresh data is unavailable";
inline constexpr std::string_view kReadingInstagramText = "Reading your selected saved Instagram context…";

inline constexpr std::string_view kUnavailableContextNotice =
    "No selected life facts are available for this turn. Do not invent plans or treat earlier conversation as "
    "fresh records. You can still answer general questions and the current time using systemClock.";
inline constexpr std::string_view kInstagramUnavailableNotice =
    "Selected Instagram saved data is unavailable. Do not invent account facts.";
inline constexpr std::string_view kGoalsUnavailableNotice =
    "Goal record access is not connected or unavailable. A selected life summary may still contain goals; do not "
    "invent goal IDs. Goal writes require the separate Goals permission in Account → Offline archive & actions.";

// What of the turn request the gathering reads.
struct ContextRequest {
  std::string owner;                           // the owner's `sub`
  std::string context_sections;                // comma-joined sections read live; empty: none
  std::vector<std::string> sections;           // every selected section, as sent
  std::optional<json::Json> page;              // the page context
  std::optional<json::Json> local_app_access;  // the per-app access map for recent interactions
  bool data_tools = false;                     // goals come through the data tools instead
};

// One call per source.
struct ContextSources {
  // The live read of the comma-joined sections, under its time limit.
  std::function<boost::asio::awaitable<JsonResult>(std::string sections)> read_context;
  // The worker's `cached_context` reply.
  std::function<boost::asio::awaitable<JsonResult>()> cached_context;
  // The selected sections of a saved snapshot (null when none was saved):
  // nothing when it holds no context object.
  std::function<std::expected<std::optional<json::Json>, std::string>(const json::Json& snapshot)> select_saved;
  // The saved Instagram context, focused on an account when one is given.
  std::function<boost::asio::awaitable<JsonResult>(std::optional<std::string> account, bool relationships)> instagram;
  // The owner's goal records.
  std::function<boost::asio::awaitable<JsonResult>()> goals;
  // The recent-interactions summary for the access map (null when absent).
  std::function<boost::asio::awaitable<JsonResult>(json::Json local_app_access)> recent_interactions;
};

// Gathers the life context; null when nothing was selected.
boost::asio::awaitable<JsonResult> gather_life_context(const ContextRequest& request, const ContextSources& sources,
                                                       const TurnWatch& watch, const TurnEmit& emit);

// The Instagram account the page shows: the selected item's id when the
// page is the Instagram page and that item is an Instagram account.
std::optional<std::string> selected_instagram_account(const std::optional<json::Json>& page);

// Whether a failed live read falls back to the saved context: the four
// texts of an unreachable service or sign-in, the time-out among them.
bool falls_back_to_saved(std::string_view failure);

// The program's sources, bound to the owner and the generation the turn was
// accepted under, except `select_saved`, which the caller sets.
ContextSources app_context_sources(app::AppHandle app, std::string owner, std::uint64_t generation);

// The account tool `get_goals` for all statuses, at most 100 records.
boost::asio::awaitable<JsonResult> goal_records(app::AppHandle app, std::string owner, std::uint64_t generation);

}  // namespace ostrel::ostrel_agent
