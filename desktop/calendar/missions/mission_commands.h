// Starting a mission from the interface: `mission_options` shows what could
// be offered (free meeting times of the coming days, the owner's upcoming
// events), and `mission_start` checks the person and conversation, builds
// the goal and the offers and hands the mission to the worker's auto-reply
// store, where it becomes the conversation's one active mission.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/calendar/availability/slots.h"

namespace ostrel::missions {

inline constexpr char kChooseConversationText[] = "Choose a conversation first";
inline constexpr char kNoSlotsText[] = "No free slots in that window. Try more days.";
inline constexpr char kChooseEventText[] = "Choose one of your upcoming Ostrel events";
inline constexpr char kChooseKindText[] = "Choose a meeting or an invite";
inline constexpr char kContactsOnlyText[] = "Missions are only for people in your Ostrel contacts.";

inline constexpr std::uint32_t kDefaultMinutes = 30;
inline constexpr std::uint32_t kDefaultDays = 7;
inline constexpr std::size_t kMaxNameChars = 120;

using Result = std::expected<json::Json, std::string>;

// The life context last cached for `expected_owner`, or null; a cache of
// another owner counts as none.
boost::asio::awaitable<Result> saved_context(app::AppHandle app, std::string expected_owner);

// {owner, saved, availabilityReason, slots, events}.
boost::asio::awaitable<Result> mission_options(app::AppHandle app, std::string expected_owner,
                                               std::optional<std::uint32_t> minutes,
                                               std::optional<std::uint32_t> days,
                                               availability::Surroundings surroundings = {});

struct StartRequest {
  std::string expected_owner;
  std::string person_id;
  std::optional<std::string> name;
  std::string peer;
  std::string thread_id;
  std::string kind;
  std::optional<std::uint32_t> minutes;
  std::optional<std::uint32_t> days;
  std::optional<std::string> event_id;
};

// The worker's answer {owner, mission}.
boost::asio::awaitable<Result> mission_start(app::AppHandle app, StartRequest request,
                                             availability::Surroundings surroundings = {});

// What the owner is told when the auto-reply store refuses a mission: a
// worker refusal means the person is not among the owner's contacts; any
// other failure (account, locked or missing store) is passed on.
std::string store_failure(std::string text);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::missions
