// Saved data actions executed once: under the one data lock, the owner is
// checked, the saved action is read from the worker's action ledger, a
// finished action answers with its recorded result (nothing is sent), and an
// unfinished one is checked and sent as one account tool call whose JSON-RPC
// id and `request_id` argument are the operation id, then recorded with
// `finish_action`. Any failure, or a result the service marks `isError`,
// leaves the action unfinished so that the same operation can run again;
// the service de-duplicates a repeated call by its `request_id`.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_data {

inline constexpr char kDataBusyText[] = "A data operation is already running";
inline constexpr char kInvalidSavedActionText[] = "Invalid saved action";
inline constexpr char kActionUnavailableText[] = "This action is not available";

boost::asio::awaitable<std::expected<json::Json, std::string>> execute_desktop_action(app::AppHandle app,
                                                                                     std::string expected_owner,
                                                                                     std::string operation);

// The tool's name with every leading "qa:" removed.
std::string calendar_name(std::string_view tool);

}  // namespace ostrel::ostrel_data
