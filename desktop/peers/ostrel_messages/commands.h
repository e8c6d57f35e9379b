// The interface's Ostrel Messages commands. Each checks the owner first,
// runs under the service lock on the service's strand and answers a JSON
// object whose `owner` repeats the owner it was given, or one sentence.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::ostrel_messages {

using Answer = std::expected<json::Json, std::string>;

boost::asio::awaitable<Answer> setup(app::AppHandle app, std::string owner, std::string handle, std::string relay_url);
boost::asio::awaitable<Answer> status(app::AppHandle app, std::string owner);
boost::asio::awaitable<Answer> conversations(app::AppHandle app, std::string owner);
boost::asio::awaitable<Answer> thread(app::AppHandle app, std::string owner, std::string peer);
boost::asio::awaitable<Answer> send(app::AppHandle app, std::string owner, std::string peer, std::string text);
boost::asio::awaitable<Answer> resend(app::AppHandle app, std::string owner, std::string peer, std::string message_id);
boost::asio::awaitable<Answer> mark_seen(app::AppHandle app, std::string owner, std::string peer);
boost::asio::awaitable<Answer> acknowledge_identity(app::AppHandle app, std::string owner, std::string peer);
// "accept", "decline", "block" (with `report`) or "unblock".
boost::asio::awaitable<Answer> request_action(app::AppHandle app, std::string owner, std::string peer,
                                              std::string action, bool report);
boost::asio::awaitable<Answer> set_agent_mode(app::AppHandle app, std::string owner, std::string peer,
                                              std::string mode);
// The owner's busy times for a window, for the agent's free/busy answers.
boost::asio::awaitable<Answer> set_busy(app::AppHandle app, std::string owner, std::uint64_t from, std::uint64_t to,
                                        std::vector<std::pair<std::uint64_t, std::uint64_t>> busy);
boost::asio::awaitable<Answer> needs_you(app::AppHandle app, std::string owner);
boost::asio::awaitable<Answer> resolve(app::AppHandle app, std::string owner, std::uint64_t item, std::uint64_t option);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_messages
