// The records of the Instagram cloud mirror and the pure rules around them:
// the settings and work entries as they are stored, the service's upload
// targets, the media declaration, the failure classification, the one map
// of the cloud social service's operations, and the intake of an updates
// reply into new entries. Nothing here sends, stores or waits.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/account/http_client.h"

namespace ostrel::social_mirror {

inline constexpr char kTurnedOffText[] = "Stories sync turned off";
inline constexpr char kAccountChangedText[] = "Ostrel account changed";
inline constexpr char kMissingRequestText[] = "Missing Ostrel request";
inline constexpr char kUnknownRequestText[] = "Unknown Stories sync request";
inline constexpr char kInvalidRequestText[] = "Invalid Stories sync request";
inline constexpr char kLocalStorageUnavailableText[] = "Local storage unavailable";

inline constexpr char kSettingsKey[] = "settings";
inline constexpr char kInstagramWebHost[] = "www.instagram.com";
inline constexpr std::size_t kMaxMediaAddressBytes = 8'192;
inline constexpr std::size_t kMaxCaptionUnits = 2'200;
inline constexpr std::size_t kMaxPostImages = 4;
inline constexpr std::int64_t kLongestStorySeconds = 86'400;
inline constexpr std::int64_t kStaleAfterSeconds = 172'800;
inline constexpr std::uint64_t kAttemptCeiling = 5;
inline constexpr std::uint64_t kPermanentAfter = 6;

struct Settings {
  bool enabled = false;
  std::optional<std::string> collector;
  bool purge_pending = false;
  std::uint64_t synced_stories = 0;
  std::uint64_t synced_posts = 0;
  std::optional<std::int64_t> last_upload_at;
  std::optional<std::string> last_error;
  bool operator==(const Settings&) const = default;
};

struct Source {
  std::uint8_t position = 0;
  std::string media_kind;  // "image", "video" or "poster"
  std::string url;
  bool operator==(const Source&) const = default;
};

struct Entry {
  std::string kind;  // "post" or "story"
  std::string external_id;
  json::Json item;
  std::vector<Source> sources;
  std::optional<std::string> item_id;
  bool done = false;
  std::uint64_t attempts = 0;
  std::optional<std::string> permanent;
  std::int64_t updated_at = 0;
};

json::Json settings_json(const Settings& settings);
// The default settings for anything that is not a readable record.
Settings read_settings(const json::Json& value);
json::Json entry_json(const Entry& entry);
std::optional<Entry> read_entry(const json::Json& value);
// "item:<kind>:<externalId>".
std::string entry_key(const Entry& entry);

// Whether a stored entry is worth another try at `now`.
bool resumable(const Entry& entry, std::int64_t now);
// A Story whose `expiresAt` is a live Story's expiry; posts always.
bool live_item(const Entry& entry, std::int64_t now);

// The result of one item's sync, and of `classify`.
struct ItemOutcome {
  enum class Case { Stop, Pause, Fail, Done };
  Case what = Case::Done;
  std::string code;
  bool permanent = false;
  static ItemOutcome stop() { return {Case::Stop, {}, false}; }
  static ItemOutcome pause(std::string code) { return {Case::Pause, std::move(code), false}; }
  static ItemOutcome fail(std::string code, bool permanent = false) { return {Case::Fail, std::move(code), permanent}; }
  static ItemOutcome done() { return {Case::Done, {}, false}; }
  bool operator==(const ItemOutcome&) const = default;
};

// The status of a grant channel failure ("Ostrel returned HTTP <s>. ...").
std::optional<std::uint16_t> http_status(std::string_view failure);
ItemOutcome classify(std::string_view failure);

struct Upload {
  std::string media_kind;
  std::uint8_t position = 0;
  std::string mime;
  std::string signed_url;
};
std::optional<Upload> read_upload(const json::Json& value);
// Nothing unless every element reads (an empty array does).
std::optional<std::vector<Upload>> read_uploads(const json::Json* value);

struct Media {
  std::string media_kind;
  std::string mime;
  std::string body;
  std::string sha256;
  std::uint8_t position = 0;
};
bool magic_matches(std::string_view mime, std::string_view body);
Media declare(std::uint8_t position, std::string media_kind, std::string mime, std::string body);
// {"items": [item + "media": declarations]}.
json::Json payload(const json::Json& item, const std::vector<Media>& media);
// Whether `text` is a UUID in its 8-4-4-4-12 hexadecimal form.
bool uuid_text(std::string_view text);

// The "items" reply's element for `external_id`: its item id, and its
// uploads when they read. Nothing when the reply names no such item with a
// UUID item id.
struct Declared {
  std::string item_id;
  std::optional<std::vector<Upload>> uploads;
};
std::optional<Declared> declared_item(const json::Json& reply, std::string_view external_id);

// The request of one cloud social service operation (`op`, `body`) below
// the API base address.
std::expected<ostrel_account::HttpRequest, std::string> endpoint(const std::string& api_base,
                                                                 const std::optional<json::Json>& payload);

// The entries an updates reply brings for the profile `handle` (letter case
// ignored), and the Instagram account that read them. Nothing for the
// owner's own profile, an empty handle or an unusable reply.
struct Intake {
  std::string collector;
  std::vector<Entry> entries;
};
std::optional<Intake> intake_entries(std::string_view handle, const json::Json& reply, std::int64_t now);

// An RFC 3339 time in whole seconds with its offset ("Z" for none), and its
// Unix second.
struct NormalTime {
  std::string text;
  std::int64_t seconds = 0;
};
std::optional<NormalTime> normal_time(std::string_view text);

// The longest prefix of whole characters of at most `units` UTF-16 units.
std::string cut_utf16(std::string_view text, std::size_t units);

}  // namespace ostrel::social_mirror
