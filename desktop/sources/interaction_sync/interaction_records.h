// Turning a source activity document into the daily interaction records of
// the owner's contacts, and shaping queued records for upload.
//
// A record says, for one person, one calendar day and one direction, when
// the first message of that day was exchanged:
//   {"day","direction":"in"|"out","occurredAt":"%Y-%m-%dT%H:%M:%SZ",
//    "personId","source":"imessage"|"whatsapp"|"instagram"}
// It carries no count and no handle. A row belongs to a person only when the
// contact mirror knows exactly one candidate for its key (or, on Instagram,
// an available explicit link). Everything here is pure and never fails;
// input that does not fit is skipped.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::interaction_sync {

// Keys sent to the contact mirror per document (the worker's own limit).
inline constexpr std::size_t kMaxMatchKeys = 200;
// The worker refuses a whole match request holding a longer key.
inline constexpr std::size_t kMaxMatchKeyBytes = 320;
inline constexpr std::size_t kMaxInstagramRows = 200;

struct MatchKeys {
  std::vector<std::string> keys;
  std::vector<std::string> instagram_ids;  // parallel to `keys` on Instagram, else empty
};

// "messages" → "imessage"; "whatsapp" and "instagram" unchanged; else none.
std::optional<std::string_view> wire_source(std::string_view source);

// The keys to look up for one document: for Messages and WhatsApp the 200
// smallest link keys in byte order (keys over 320 bytes left out); for
// Instagram the lower-cased usernames of the first 200 rows with their ids.
MatchKeys match_keys(const json::Json& document, std::string_view source);

// The person a row belongs to, given the mirror's answer
// {"matches":{key:[{"id"}]},"links":{"items":[…]}}; points into `answer`.
const std::string* person_for(const json::Json& row, std::string_view source, const json::Json& answer);

// The interaction records of a whole document, ordered by person, direction
// and day; at most one per (person, direction, day), with the earliest time.
std::vector<json::Json> matched_rows(const json::Json& document, std::string_view source, const json::Json& answer);

// The upload form of a queued record: exactly its five members, null where
// one is missing.
json::Json wire(const json::Json& record);

// The string `id` of each queued item, in order.
std::vector<std::string> queue_ids(const std::vector<json::Json>& items);
// The `id` of each item whose person is not among `known` (all of them when
// `known` is empty).
std::vector<std::string> unknown_person_ids(const std::vector<json::Json>& items, const std::set<std::string>& known);

// "%Y-%m-%dT%H:%M:%SZ" of Unix seconds; none outside the calendar's range.
std::optional<std::string> utc_text(std::int64_t seconds);

// The member `name` of an object (nothing for a non-object or a missing
// member), and the same when it is a string.
const json::Json* member(const json::Json& object, std::string_view name);
const std::string* string_member(const json::Json& object, std::string_view name);

// A JSON integer that fits a signed 64-bit value.
std::optional<std::int64_t> int64_member(const json::Json& object, std::string_view name);
std::optional<std::int64_t> as_int64(const json::Json& value);

}  // namespace ostrel::interaction_sync
