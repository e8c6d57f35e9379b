// The saved Instagram context and the recent-interactions summary that an
// agent turn adds to its life context. Their own areas serve them; until
// those are part of this build, each answers with a failure that says so:
// a turn goes on without the Instagram part (a marked gap) and stops with
// this text when it asked for recent interactions, rather than pretending
// that there were none.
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

namespace ostrel::recent_interactions {

// The recent-interactions summary for the agent from the saved snapshots of
// the sources `local_app_access` allows (null when absent). No source keeps
// snapshots in this build, so every source is reported unavailable and no
// person is listed; the notice tells the agent that this is not an absence
// of contact.
boost::asio::awaitable<std::expected<json::Json, std::string>> agent_context(app::AppHandle app, std::string owner,
                                                                            std::uint64_t generation,
                                                                            json::Json local_app_access);

}  // namespace ostrel::recent_interactions
