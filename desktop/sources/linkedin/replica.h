// The one road of the LinkedIn commands to the encrypted store: the worker
// command `linkedin` with an operation, its arguments and the time in whole
// seconds, through the store bridge for the owner and account generation
// the calling command checked. Its failure texts are the bridge's, unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::linkedin {

json::Json worker_action(std::string operation, json::Json args, std::int64_t now);

boost::asio::awaitable<std::expected<json::Json, std::string>> replica(app::AppHandle app, std::string owner,
                                                                       std::uint64_t generation, std::string operation,
                                                                       json::Json args);

}  // namespace ostrel::linkedin
