// The relationship sync's own records in the encrypted local store: one
// settings object under the key "settings" and the work entries, one per
// unit of upload work (a full list snapshot, the changes of one list up to a
// generation, or another profile's people list). Both are written with every
// key present and read leniently: a missing value takes its default, an
// unreadable settings body reads as the defaults, an unreadable entry is
// skipped.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::instagram_relationships_sync {

inline constexpr char kFollowers[] = "followers";
inline constexpr char kFollowing[] = "following";
inline constexpr char kSettingsKey[] = "settings";
inline constexpr char kTurnedOffText[] = "Followers sync turned off";
inline constexpr char kStorageUnavailableText[] = "Local storage unavailable";

using Counts = std::map<std::string, std::uint64_t>;

struct Settings {
  std::optional<bool> enabled;  // unset counts as on
  std::optional<std::string> collector;
  bool purge_pending = false;
  Counts uploaded;
  Counts changes_uploaded;
  Counts counts;
  std::uint64_t synced_changes = 0;
  std::optional<std::int64_t> last_upload_at;
  std::optional<std::string> last_error;
  std::optional<std::int64_t> retry_at;
  std::uint32_t failures = 0;
  std::optional<std::int64_t> profile_retry_at;

  bool on() const { return enabled.value_or(true); }
  bool operator==(const Settings&) const = default;
};

struct Entry {
  std::string kind;  // "scan", "changes" or "profile"
  std::string list;  // "followers" or "following"
  std::uint64_t generation = 0;
  std::optional<std::string> completed_at;
  std::optional<std::uint64_t> previous_generation;
  std::optional<std::string> previous_completed_at;
  std::uint64_t offset = 0;
  std::uint64_t attempts = 0;
  std::int64_t next_attempt_at = 0;
  std::optional<std::string> permanent;
  std::int64_t updated_at = 0;
  std::optional<std::string> handle;
  std::optional<double> started_at;
  bool done = false;

  // "profile:<list>:<handle>" for a profile entry with a handle, else
  // "<kind>:<list>:<generation>".
  std::string key() const;
  static Entry profile(std::string list, std::string handle);
  bool operator==(const Entry&) const = default;
};

json::Json to_json(const Settings& settings);
// Never fails: a body that cannot be read gives the defaults.
Settings settings_from(const json::Json& value);

json::Json to_json(const Entry& entry);
// Nothing when `kind`, `list` or `generation` is missing or of the wrong type.
std::optional<Entry> entry_from(const json::Json& value);

// Unix time in whole seconds from the UTC clock.
std::int64_t now();
// RFC 3339 UTC with three fractional digits (truncated) for a positive,
// finite number of seconds; nothing for anything else.
std::optional<std::string> iso(const json::Json& seconds);
// 1 to 30 ASCII letters, digits, "." or "_".
bool username(std::string_view text);
// 1 to 30 ASCII digits: an Instagram account id.
bool account_id(const json::Json& value);
// An unsigned JSON integer (no fraction, not negative).
std::optional<std::uint64_t> unsigned_integer(const json::Json& value);

// The member `key` of an object; null when absent or not an object.
const json::Json& at(const json::Json& object, const char* key);

// 60 s doubled once per step, at most 9 doublings, at most 21,600 s.
std::int64_t backoff(std::uint64_t steps);

}  // namespace ostrel::instagram_relationships_sync
