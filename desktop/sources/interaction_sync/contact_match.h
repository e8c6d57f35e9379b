// Which saved contact a message row belongs to: the one shared matcher of
// the people tools, the agent context and the interaction records.
//
// A row is tied to a person only when exactly one contact of the mirror
// carries its key (or an explicit link names one); every answer says why:
//   {"status":"exact_unique","personId","name","basis"}   basis one of
//       "explicit_owner_link", "exact_phone_or_email", "exact_instagram_username"
//   {"status":"ambiguous","candidateCountAtLeast"}
//   {"status":"unresolved"}  or  {"status":"unresolved","reason":"linked_contact_unavailable"}
// Only the source "instagram" is matched by Instagram id and username; every
// other source by the communication key of its peer. Keys the worker would
// refuse (over 320 bytes) are never asked: they match no contact.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::last_contact {

inline constexpr std::size_t kMaxMatchKeysPerRequest = 200;
inline constexpr std::size_t kMaxInstagramIdsPerRequest = 40;
inline constexpr std::size_t kMaxInstagramRows = 200;

// What every store request of the people tools carries.
struct StoreContext {
  app::AppHandle app;
  std::string owner;
  std::uint64_t generation = 0;
};

// Each list sorted in byte order, without duplicates.
struct MatchRequest {
  std::vector<std::string> keys;
  std::vector<std::string> instagram_ids;
};

// Unicode white-space runs folded to one space, ends trimmed, full lower case.
std::string normalize(std::string_view text);

// "@@Foo.Bar_9" → "foo.bar_9"; none unless 1 to 30 bytes of [A-Za-z0-9._]
// remain after trimming and removing leading "@".
std::optional<std::string> instagram_username(std::string_view text);

// The keys to ask for `rows` ({"peer","name"} objects) of one source: for
// Instagram the usernames and ids of the first 200 rows, else the 200
// smallest link keys.
MatchRequest match_request(const json::Json& rows, std::string_view source);

// The mirror's answer for the keys and ids: one request for a communication
// source; for Instagram batches of 200 keys and 40 ids, merged into
// {"matches","links":{"items"},"contactsFetchedAt"}. The first failing
// request's text fails the whole call.
boost::asio::awaitable<std::expected<json::Json, std::string>> matches_for(StoreContext store, std::string source,
                                                                          std::vector<std::string> keys,
                                                                          std::vector<std::string> instagram_ids);

// The match of one row (its peer and name, empty when absent) in `reply`.
json::Json contact_match(std::string_view peer, std::string_view name, std::string_view source,
                         const json::Json& reply);

}  // namespace ostrel::last_contact
