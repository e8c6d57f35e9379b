// The saved Instagram context of an agent turn: a bounded projection of
// what the connected account has saved, made by the worker without any
// Instagram request, with the owner's saved plans and, when the turn also
// asked for relationships, which contacts the profiles are linked or matched
// to. It never carries credentials, messages, images or media addresses.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::instagram {

inline constexpr char kContextBusyText[] = "Instagram is busy";
inline constexpr char kContextUnavailableText[] = "Instagram saved context unavailable";
inline constexpr std::uint64_t kContextTimeout = 15;
inline constexpr std::chrono::seconds kContextLockWait{30};

boost::asio::awaitable<std::expected<json::Json, std::string>> agent_context(app::AppHandle app, std::string owner,
                                                                            std::uint64_t generation,
                                                                            std::optional<std::string> handle,
                                                                            bool relationships);

// How a context person stands to the owner's contacts.
json::Json contact_identity(const json::Json& person, const json::Json& matches);

}  // namespace ostrel::instagram
