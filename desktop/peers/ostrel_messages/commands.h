// The interface's Ostrel Messages commands. Each checks the owner first,
// runs under the service lock on the service's strand and answers a JSON
// object whose `owner` repeats the owner it was given, or one sentence.
#pragma once

#include <expected>
#include <string>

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

void register_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_messages
