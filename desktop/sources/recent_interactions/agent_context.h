// What an agent turn is told of the owner's recent direct conversations:
// one block per message source built from its saved snapshot, and the
// people matched exactly in those blocks, newest first.
//
// A block always has `source`, `channel`, `timestampUnit`, `windowDays`,
// `coverage`, `items` and `status` ("off", "not_read", "unavailable",
// "saved"); a saved block adds `checkedAt`, `ageSeconds`, `windowStart`,
// `sourceSyncedAt` and `partial` and lists at most 20 conversations. Only an
// item whose `contactMatch` is "exact_unique" names a person.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::recent_interactions {

inline constexpr std::size_t kMaxItems = 20;
inline constexpr std::size_t kMaxPeople = 50;

// The sources an agent turn covers, in order.
inline constexpr std::string_view kContextSources[] = {"messages", "whatsapp", "instagram", "signal", "telegram"};

// "iMessage/SMS", "WhatsApp", "Instagram DM", "Signal", "Telegram", else "Unknown".
std::string_view channel_label(std::string_view source);

// The direction of a snapshot row: its last inbound and outbound times, and
// whether the direction is known at all.
struct Direction {
  std::optional<std::int64_t> inbound;
  std::optional<std::int64_t> outbound;
  bool known = false;
};
Direction directional(const json::Json& row);

json::Json saved_source(const std::optional<json::Json>& snapshot, std::string_view source, std::string_view mode,
                        std::int64_t now);

json::Json people_summary(const std::vector<json::Json>& blocks);

// One source's snapshot rows with the mirror's answer for their peers.
struct ChannelRows {
  std::string source;
  json::Json rows;
  json::Json matches;
};

// For each wanted person, the source and handle of the newest row matched
// exactly to them ({"source","peer","lastAt"}); the earlier row wins a tie.
std::map<std::string, json::Json> pick_channels(const std::vector<ChannelRows>& sources,
                                                const std::set<std::string>& wanted);

// The whole recent-interactions context of a turn: {"schemaVersion":2,
// "source":"local_read_snapshots","people","offApps","sources","notice"}.
// `local_app_access` (null when absent) switches a source off with false
// or "off". Fails with "Ostrel account changed" or a snapshot read's text.
boost::asio::awaitable<std::expected<json::Json, std::string>> agent_context(app::AppHandle app, std::string owner,
                                                                            std::uint64_t generation,
                                                                            json::Json local_app_access);

}  // namespace ostrel::recent_interactions
