// Where the sync meets the record rules: keys and matching, the upload form
// of a queued row, reply observations, the body of a pending-reply
// operation, how the account's answer to it is read, and the account's own
// list as reply states. The rules live with the records; the sync calls them
// only through these few functions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"

#include "desktop/sources/reply_sync/reply_records.h"

namespace ostrel::interaction_sync::records {

struct Keys {
  std::vector<std::string> keys;
  std::vector<std::string> instagram_ids;
};

Keys match_keys(const json::Json& document, std::string_view source);
std::vector<json::Json> matched_rows(const json::Json& document, std::string_view source, const json::Json& matches);
json::Json wire(const json::Json& row);
std::vector<std::string> row_ids(const std::vector<json::Json>& rows);
std::vector<std::string> unknown_person_ids(const std::vector<json::Json>& rows, const std::set<std::string>& known);

std::vector<json::Json> reply_observations(const json::Json& document, std::string_view source,
                                           const json::Json& matches, std::string_view own_number);
std::optional<json::Json> reply_wire(const json::Json& row);
reply_sync::ReplyOutcome reply_classify(std::uint16_t status, std::optional<std::uint64_t> retry_after,
                                        std::optional<std::string_view> code);
std::vector<json::Json> cloud_states(const json::Json& answer, std::string_view name);

}  // namespace ostrel::interaction_sync::records

// The application's side of the records: the source databases and their
// guarded read, the ingestion lanes, the snapshot cache and the contact
// mirror sync.
namespace ostrel::interaction_sync::records {

using Text = std::expected<json::Json, std::string>;

inline constexpr char kContactSyncUnavailableText[] = "Contact sync is not available";

// The source's 30-day activity document under the program's home folder,
// or the read's failure text ("ACCESS_OFF" when the source is off); runs on
// the caller's thread and blocks.
std::expected<std::filesystem::path, std::string> database_of(const app::AppHandle& app, std::string_view source);
Text guarded_read(const app::AppHandle& app, const std::filesystem::path& database, std::string_view source,
                  std::int64_t now);

std::expected<std::shared_ptr<app::AsyncLock>, std::string> source_lane(const app::AppHandle& app,
                                                                        std::string_view owner,
                                                                        std::string_view source);
Text remember_snapshot(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                       const std::string& source, json::Json snapshot);

boost::asio::awaitable<Text> sync_contacts(app::AppHandle app, std::string owner);

}  // namespace ostrel::interaction_sync::records
