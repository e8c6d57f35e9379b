// The analytics event log of the plain local database: timestamped events
// that the interface and the local chat loop append, the newest listed
// first, campaign scans counted, and events older than a number of days
// deleted. Metadata is kept as canonical compact JSON (keys in byte order);
// an absent or null metadata value is stored as NULL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/sqlite.h"
#include "desktop/assistant/local_db/plain_db.h"

namespace ostrel::local_db {

inline constexpr std::int32_t kRetentionDays = 90;
inline constexpr char kSystemInitEvent[] = "SYSTEM_INIT";
inline constexpr char kCampaignScanEvent[] = "CAMPAIGN_SCAN";
inline constexpr std::size_t kTopCampaigns = 10;
inline constexpr char kUnknownCampaign[] = "UNKNOWN";

// The first of the five start-up steps: makes the folder, the table, a start
// event in an empty log, and deletes events older than 90 days. Only the
// folder, the connection and the table can fail it.
Status init_analytics_db(const std::filesystem::path& db);

Status log_event_internal(sqlite::Database& connection, const std::string& event_type,
                          const std::optional<json::Json>& metadata);
Status log_event(const std::filesystem::path& db, const std::string& event_type,
                 const std::optional<json::Json>& metadata);

// `RawEvent`s, newest id first; a negative limit gives all.
Result<json::Json> get_recent_events(const std::filesystem::path& db, std::int64_t limit);
// `CampaignStat`s, the ten most scanned campaigns.
Result<json::Json> get_dashboard_stats(const std::filesystem::path& db);
Result<json::Json> get_analytics_overview(const std::filesystem::path& db);
// The number of events stamped before the cut-off of `days_to_keep` days.
Result<std::uint64_t> prune_old_events(const std::filesystem::path& db, std::int64_t days_to_keep);

}  // namespace ostrel::local_db
