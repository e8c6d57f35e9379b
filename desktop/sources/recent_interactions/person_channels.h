// For each wanted person, the direct channel on this computer they were
// last in touch through: the saved snapshots of Messages, WhatsApp and
// Instagram, in that order, each source's 200 newest rows matched against
// the contact mirror and picked by `pick_channels`.
//
// A source that may not be read, has no snapshot or no keys to match, or
// whose match fails for another reason is left out. The whole call fails
// only with a snapshot read's text or "Ostrel account changed" (also when
// the generation moved by the end).
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::recent_interactions {

inline constexpr std::size_t kMaxChannelRows = 200;
inline constexpr std::string_view kChannelSources[] = {"messages", "whatsapp", "instagram"};

boost::asio::awaitable<std::expected<std::map<std::string, json::Json>, std::string>> person_channels(
    app::AppHandle app, std::string owner, std::uint64_t generation, std::set<std::string> wanted);

// The rows newest first by `lastAt` (missing or odd values count as 0),
// equal ones in their given order, cut to the first 200.
json::Json newest_rows(const json::Json& rows);

}  // namespace ostrel::recent_interactions
