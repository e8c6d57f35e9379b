// The artifact library's five tables in the encrypted store, and the two
// reads and writes every other part of the library shares: the summary of
// one artifact and the append to the change log.
//
// Every writer keeps these: each artifact has the version row its
// `latest_version` names; at most its newest 20 versions remain; at most
// 500 artifacts exist; titles are 1 to 120 characters; every creation or
// change of an artifact appends one change-log row, and change-log and scan
// rows are never removed. Times are milliseconds since the Unix epoch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;

namespace artifacts {

inline constexpr std::int64_t kMaxArtifacts = 500;
inline constexpr std::int64_t kKeptVersions = 20;
inline constexpr std::size_t kMaxThumbnailBytes = 16'000;
// 2024-01-01T00:00:00Z: an earlier time counts as unknown.
inline constexpr std::int64_t kEarliestKnownTime = 1'704'067'200'000;

// {id, title, kind, pinned, createdAt, updatedAt, latestVersion,
// versionCount, sourceRun, size, thumbnail}; `thumbnail` is the latest
// source of an HTML artifact of at most 16,000 bytes when `thumbnail` is
// asked for, else null. An unknown artifact is InvalidPage.
Result<json::Json> artifact_summary(Replica& replica, const std::string& id, bool thumbnail);

// The summaries of many artifacts through one prepared statement.
class SummaryReader {
 public:
  static Result<SummaryReader> open(Replica& replica);
  Result<json::Json> read(const std::string& id, bool thumbnail);

 private:
  explicit SummaryReader(sqlite::Statement stmt) : stmt_(std::move(stmt)) {}
  sqlite::Statement stmt_;
};

// Appends one change-log row; the caller holds the transaction.
Result<void> changed(Replica& replica, const std::string& id, std::string_view op, std::int64_t at);

}  // namespace artifacts

// Creates the five artifact tables and their index when they are absent.
Result<void> initialize_artifacts(Replica& replica);

}  // namespace ostrel::worker
