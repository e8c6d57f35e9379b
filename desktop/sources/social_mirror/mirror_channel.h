// The mirror's roads out: its records in the owner's encrypted store (the
// worker command `social_mirror_state`), its requests to the cloud social
// service under the owner's social permission, the owner guard of its
// commands and the status object they answer with.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/social_mirror/mirror_records.h"

namespace ostrel::social_mirror {

template <typename T>
using Async = boost::asio::awaitable<std::expected<T, std::string>>;

std::int64_t now(const app::AppHandle& app);

Async<json::Json> store(app::AppHandle app, std::string owner, std::uint64_t generation, std::string operation,
                        std::optional<std::string> key, json::Json value);
Async<Settings> load_settings(app::AppHandle app, std::string owner, std::uint64_t generation);
Async<std::monostate> save_settings(app::AppHandle app, std::string owner, std::uint64_t generation,
                                    Settings settings);

// One operation to the cloud social service: its JSON reply or a failure text.
Async<json::Json> social(app::AppHandle app, std::string owner, std::string op, json::Json body);

// The account generation under which `expected_owner` was found signed in.
Async<std::uint64_t> verified_owner(app::AppHandle app, std::string expected_owner);
Async<json::Json> status_value(app::AppHandle app, std::string owner, std::uint64_t generation);
// The "server" member of the status object from the cloud read's data.
json::Json server_value(const json::Json& data);

// The relationship sync's own settings as they stand: true unless it was
// turned off and has no deletion outstanding.
boost::asio::awaitable<bool> relationship_settings_use_social(app::AppHandle app, std::string owner,
                                                              std::uint64_t generation);

}  // namespace ostrel::social_mirror
