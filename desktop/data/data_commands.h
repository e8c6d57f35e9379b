// The interface's commands for desktop data actions: prepare (check and save
// under a new operation id), execute a saved action, list the recent saved
// actions, and search the owner's people or events on the account service.
// None of them sends a change event.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::ostrel_data {

inline constexpr char kShortenSearchText[] = "Shorten the search";
inline constexpr char kUnsupportedSearchText[] = "Unsupported search";
inline constexpr std::size_t kMaxSearchBytes = 200;
inline constexpr int kSearchLimit = 30;

void register_action_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_data
