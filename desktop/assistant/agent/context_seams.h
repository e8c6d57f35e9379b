// The saved Instagram context that an agent turn adds to its life context.
// Its own area serves it; until that is part of this build, it answers with
// a failure that says so, and a turn goes on without the Instagram part (a
// marked gap) rather than pretending that there was none.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::instagram {

inline constexpr char kAgentContextUnbuiltText[] = "Saved Instagram context is not available in this build yet";

// The owner's saved Instagram context for the agent, with relationship data
// when asked, focused on `account` when one is given.
boost::asio::awaitable<std::expected<json::Json, std::string>> agent_context(app::AppHandle app, std::string owner,
                                                                            std::uint64_t generation,
                                                                            std::optional<std::string> account,
                                                                            bool relationships);

}  // namespace ostrel::instagram
