// Finished runs and the morning digests: `overnight_finish` checks a run's
// end and its digest and stores them in one transaction; a digest is then
// read back by day, its cards are ticked off one by one, and its upload
// state tells the desktop which day is due for upload. The worker keeps
// every digest exactly as given, card states apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker::overnight {

// True when `digest` is a digest record: day, markdown, items, cards,
// generatedAt, and optionally model and stats.
bool valid_digest(const json::Json& digest);

// The digest view of `day`, or of the newest day without one; nothing when
// no digest matches.
Result<std::optional<json::Json>> digest_row(Replica& replica, const std::optional<std::string>& day);

struct Finish {
  std::string run;
  std::string state;
  std::optional<std::string> reason;
  json::Json stats;
  json::Json digest;  // null when absent
  bool sync = false;
  std::int64_t now = 0;
};

Result<json::Json> overnight_finish(Replica& replica, const Finish& finish);
Result<json::Json> overnight_digest(Replica& replica, const std::optional<std::string>& day);
Result<json::Json> overnight_card(Replica& replica, const std::string& day, const std::string& card,
                                  const std::string& state);
Result<json::Json> overnight_sync_due(Replica& replica, std::int64_t now);
Result<json::Json> overnight_sync_result(Replica& replica, const std::string& day, const std::string& state,
                                         std::optional<std::int64_t> retry_at, std::int64_t now);

}  // namespace ostrel::worker::overnight
