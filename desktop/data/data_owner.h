// The owner check of the data commands: it confirms that the signed-in
// account is the one the interface expects and gives the account generation
// it saw, for the store requests and later checks of the command.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_data {

boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner(app::AppHandle app,
                                                                        std::string expected_owner);

}  // namespace ostrel::ostrel_data
