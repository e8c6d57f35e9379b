// "local_last_contact": when the owner last wrote to a person and when that
// person last wrote back, per channel, from metadata only.
//
// The person is resolved by `lookup`; every app is checked against the
// owner's access settings first and reported "off" unread when it is off.
// Messages and WhatsApp are read for exact times over every date their
// databases hold (on a blocking thread, access checked again there); when
// a database cannot be read, and for Instagram, Signal and Telegram, the
// saved 30-day snapshot answers. Only conversations whose handle matches
// exactly the resolved person count. A failure is one short text and
// nothing of the partial work is returned.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/people/last_contact/exact_times.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/interaction_sync/contact_match.h"
#include "desktop/sources/interaction_sync/people_sources.h"
#include "desktop/sources/interaction_sync/person_lookup.h"
#include "desktop/sources/recent_interactions/agent_context.h"

namespace ostrel::last_contact {

inline constexpr char kChoosePersonOrHandleText[] = "Choose a person or handle";
inline constexpr char kReaderStoppedText[] = "Message reader stopped";
inline constexpr std::size_t kMaxPersonArgumentBytes = 200;

using ToolResult = std::expected<json::Json, std::string>;

boost::asio::awaitable<ToolResult> last_contact(StoreContext store, json::Json arguments);

// The database file of "messages" or "whatsapp" under the program's home
// folder (the process's $HOME when none is configured).
std::expected<std::filesystem::path, std::string> source_database_of(const app::AppHandle& app,
                                                                     std::string_view source);

// Whether the mirror's reply lists, under `key`, exactly one contact: `person`.
bool person_only(const json::Json& reply, const std::string& key, const std::string& person);

// The keys the worker accepts, by the rule the interaction records match
// with: 1 to 320 bytes. A longer key would fail the whole request, so it is
// left out and matches no contact.
std::vector<std::string> matchable(std::vector<std::string> keys);

// The (source, handle) pairs under which a communication key appears in the
// apps' own data.
std::vector<std::pair<std::string, std::string>> handle_peers(std::string_view key);

bool row_belongs(const json::Json& row, std::string_view source, const Lookup& lookup, const json::Json& reply);

// A snapshot row's direction, as the agent's recent context reads it.
using recent_interactions::Direction;
using recent_interactions::directional;

struct SnapshotSummary {
  Times times;
  std::optional<std::int64_t> unknown;
};
SnapshotSummary from_snapshot(const json::Json& snapshot, std::string_view source, const Lookup& lookup,
                              const json::Json& reply);

json::Json channel_entry(const std::string& channel, std::string_view source, const Times& times,
                         std::string_view basis, const json::Json& extras);

// The trimmed text when it is 1 to 200 bytes without control characters.
std::optional<std::string> person_text(const json::Json& value, bool trim);

}  // namespace ostrel::last_contact
