// What the two people tools share with the contact mirror and the other
// apps' databases: who a person is, which saved contact a handle belongs to,
// whether a source may be read, and a strictly read-only connection.
//
// These are the smallest forms the tools need until the contact mirror's own
// matching and person lookup take their place; they keep the same names and
// contracts. A handle whose key is longer than the worker accepts (320 bytes)
// is dropped before any request, so one long e-mail peer matches no contact
// instead of failing the whole request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "core/sqlite.h"
#include "desktop/app/app_handle.h"

namespace ostrel::last_contact {

inline constexpr std::size_t kMaxRequestKeys = 200;
inline constexpr std::size_t kMaxRequestInstagramIds = 40;

// The application, the signed-in owner and the account generation captured
// for the turn; handed unchanged to every store request.
struct StoreContext {
  app::AppHandle app;
  std::string owner;
  std::uint64_t generation = 0;
};

// ---- Source readiness and read-only access ----

inline constexpr char kSourceUnavailableText[] =
    "Source database unavailable on this Mac; Full Disk Access may be needed";
inline constexpr char kSourceCannotOpenText[] = "Source database cannot open. Check Full Disk Access for Ostrel.";
inline constexpr char kSourceBusyText[] = "Source database busy";

std::expected<sqlite::Database, std::string> open(const std::filesystem::path& path);
std::vector<std::string> columns(sqlite::Database& db, std::string_view table);
// "?1,?2,…,?n"; empty for 0.
std::string placeholders(std::size_t n);
// Local RFC 3339 text with the zone's offset ("+00:00", never "Z"), or null.
json::Json iso(std::optional<std::int64_t> seconds);
std::string label(std::string_view source);
bool readable(const app::AppHandle& app, std::string_view owner, std::string_view source);

// The database file of "messages" or "whatsapp" under the program's home
// folder (the process's $HOME when none is configured).
std::expected<std::filesystem::path, std::string> source_database_of(const app::AppHandle& app,
                                                                     std::string_view source);

// ---- Handle-to-contact matching ----

struct MatchRequest {
  std::vector<std::string> keys;
  std::vector<std::string> instagram_ids;
};

std::string normalize(std::string_view text);
std::optional<std::string> instagram_username(std::string_view text);
MatchRequest match_request(const json::Json& rows, std::string_view source);
// Keys longer than the worker accepts are left out first; they match nothing.
boost::asio::awaitable<std::expected<json::Json, std::string>> matches_for(StoreContext store, std::string source,
                                                                          std::vector<std::string> keys,
                                                                          std::vector<std::string> instagram_ids);
json::Json contact_match(std::string_view peer, std::string_view name, std::string_view source,
                         const json::Json& reply);
// Whether the reply lists, under `key`, exactly one contact: `person`.
bool person_only(const json::Json& reply, const std::string& key, const std::string& person);
// The keys in `keys` the worker accepts (1 to 320 bytes).
std::vector<std::string> matchable(std::vector<std::string> keys);

// ---- Name resolution and person lookup ----

struct Lookup {
  std::vector<std::pair<std::string, std::string>> peers;  // (source, peer)
  std::optional<std::string> person_id;
  json::Json subject;
  std::set<std::string> communication_keys;
  std::set<std::string> instagram_ids;
  std::set<std::string> instagram_usernames;
};

struct Found {
  std::string id;
  std::string name;
  std::string basis;
};
struct Ambiguous {
  json::Json candidates;
};
struct NotFound {};
using NameResolution = std::variant<Found, Ambiguous, NotFound>;

NameResolution resolve_name(const json::Json& rows, std::string_view query);

struct Resolved {
  Lookup lookup;
};
struct Answer {
  json::Json answer;
};
struct Failed {
  std::string text;
};
using LookupOutcome = std::variant<Resolved, Answer, Failed>;

boost::asio::awaitable<LookupOutcome> lookup(StoreContext store, std::optional<std::string> person_id,
                                             std::string query);

}  // namespace ostrel::last_contact
