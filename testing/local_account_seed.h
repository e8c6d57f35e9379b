// The seed file of the local account service (--seed FILE): contacts,
// events and timeline days to start the owner's account with.
//
//   {"contacts": [{"name": "Ada Lovelace", "email": "ada@example.com", "birthday": "1815-12-10"}],
//    "events":   [{"title": "Lunch with Ada", "event_date": "today+1", "time": "12:30"}],
//    "timeline": [{"date": "today-1", "story": "A quiet day"}]}
//
// Every member is optional. A contact needs a "name", an event a "title" and
// an "event_date", a timeline day a "date"; any other member is kept as
// given. Dates are "YYYY-MM-DD" or "today", "today+N", "today-N" (days from
// the day the service starts). An "id" must be a UUID; without one a
// contact or event gets a UUID made from its place in the file and its
// name or title, so seeding the same file again adds nothing, and leaves the
// owner's changes to what it seeded.
// The whole file is refused, with the member at fault named, when any
// entry does not fit.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::testing {

inline constexpr std::size_t kMaxSeedBytes = 16 * 1024 * 1024;

struct Seed {
  std::vector<json::Json> contacts;  // each with "id" and "name"
  std::vector<json::Json> events;    // each with "id", "title" and "event_date" as YYYY-MM-DD
  std::vector<json::Json> timeline;  // each with "date" as YYYY-MM-DD
};

// `today` is "YYYY-MM-DD".
std::expected<Seed, std::string> read_seed(std::string_view text, const std::string& today);

// "YYYY-MM-DD" of a seed date, or nothing when it is not one.
std::optional<std::string> seed_date(const json::Json& value, const std::string& today);

// Whether `text` is a calendar day "YYYY-MM-DD".
bool is_day(std::string_view text);
// The day `days` after (or before) `day`.
std::string add_days(const std::string& day, int days);
// The UUID form of the first 16 bytes of SHA-256 of `text` (version 4 bits set).
std::string derived_uuid(const std::string& text);

// Sets a contact's `communication_handles`, as the account service keeps
// them: the handles given there, then "email:" with each address of `email`
// and `emails` lower-cased and "phone:+" with the digits of each number of
// `phone` and `phones` written with its "+" and country code, and of the
// handles of its `accounts`, each once.
void keep_communication_handles(json::Json& contact);

}  // namespace ostrel::testing
