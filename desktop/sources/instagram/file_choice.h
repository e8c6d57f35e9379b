// The two files the owner may hand to Instagram: a private session file the
// owner already has (checked and stored as the account's session) and a
// saved preview (checked here, read by the worker). The dialogs block, so
// they run on the blocking pool; a sign-out while one is open stores nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"

namespace ostrel::instagram {

boost::asio::awaitable<std::expected<void, std::string>> import_session(app::AppHandle app, std::string owner,
                                                                        std::filesystem::path root,
                                                                        std::uint64_t generation);
boost::asio::awaitable<std::expected<std::filesystem::path, std::string>> choose_preview(app::AppHandle app,
                                                                                         std::uint64_t generation);

}  // namespace ostrel::instagram
