// Replaying the offline-edit queue to the account service, and the
// decisions about what became of each edit.
//
// One run takes the worker's due edits (at most 20, oldest first), reads
// each record's current version from the service, lets the worker compare
// it with the edit, and sends what is left as a saved `update_person` or
// `update_event` data action under the worker's request id, so that a
// repeated send is the same action. Each edit's outcome is written back to
// the worker: applied, failed for good, or pending again from a retry time.
// A run never waits for another queue operation: it answers that it is busy.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::offline_edits {

inline constexpr char kInvalidSavedChangeText[] = "Invalid saved change";
inline constexpr std::int64_t kOfflineRetrySeconds = 60;
inline constexpr std::int64_t kNeedsAccessRetrySeconds = 300;
inline constexpr std::size_t kMaxEventDates = 3;
inline constexpr int kMaxEventPages = 10;

struct FailureClass {
  enum class Kind { RetryLater, NeedsAccess, Rejected } kind;
  std::string reason;  // "busy" or "offline" for RetryLater
};

struct ReplayOutcome {
  enum class Kind { Offline, NeedsAccess, Rejected, NotConfirmed, Conflict, Confirmed } kind;
  std::string reason;  // for Offline
};

FailureClass classify(std::string_view text);
bool confirmed(std::string_view kind, std::string_view record, const json::Json& result);
bool version_conflict(const json::Json& result);
// The structured answer of a tool result, or null.
json::Json payload(const json::Json& result);
std::optional<std::string> date(const json::Json& value);

// The worker's "finish" arguments for an outcome at `now`.
json::Json finish_args(const std::string& id, const ReplayOutcome& outcome, std::int64_t now);

boost::asio::awaitable<std::expected<void, std::string>> finish(app::AppHandle app, std::uint64_t generation,
                                                               std::string owner, std::string id,
                                                               ReplayOutcome outcome);

boost::asio::awaitable<std::expected<json::Json, std::string>> sync_offline_edits(app::AppHandle app,
                                                                                 std::string expected_owner);

}  // namespace ostrel::offline_edits
