// The practice commands of the interface: the characters with the owner's
// voice statistics, saving, clearing and exporting practice replies, the
// character's next message and the assistant's suggested reply. Saved
// replies live only in the owner's store behind the worker's "auto_reply"
// operations; a practice chat itself lives in the interface, which sends it
// whole with every turn. No command emits an event.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/replies/practice/drafting_seam.h"

namespace ostrel::practice {

inline constexpr char kReplyLengthText[] = "Keep practice replies under 300 characters.";
inline constexpr char kToolUsedText[] = "The assistant tried to use a tool. Try again.";
inline constexpr char kNoReplyText[] = "No reply this time. Try again.";
inline constexpr std::size_t kMaxSavedChars = 300;
inline constexpr int kExampleCount = 5;

using Result = std::expected<json::Json, std::string>;

// Checks the owner, sends {command "auto_reply", operation, args, now} under
// the generation it checked, and answers the worker's result unchanged.
boost::asio::awaitable<Result> store(app::AppHandle app, std::string expected_owner, std::string operation,
                                     json::Json args);

boost::asio::awaitable<Result> practice_characters(app::AppHandle app, std::string expected_owner);
boost::asio::awaitable<Result> practice_save(app::AppHandle app, std::string expected_owner, std::string character_id,
                                             std::string text, std::optional<std::string> ostrel);
boost::asio::awaitable<Result> practice_clear(app::AppHandle app, std::string expected_owner);
boost::asio::awaitable<Result> practice_export(app::AppHandle app, std::string expected_owner);

struct TurnArgs {
  std::string owner;
  std::string character_id;
  std::vector<Turn> conversation;
  std::string runtime;
  std::optional<std::string> model;
  std::optional<std::string> endpoint;
};

boost::asio::awaitable<Result> practice_character(app::AppHandle app, const DraftingRoad& road, TurnArgs args);
boost::asio::awaitable<Result> practice_ostrel(app::AppHandle app, const DraftingRoad& road, TurnArgs args);

// The turns of the command's "conversation" argument.
std::vector<Turn> turns_of(const json::Json& conversation);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::practice
