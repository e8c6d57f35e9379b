// Import jobs for the recent metadata of the four local message sources
// (`messages`, `whatsapp`, `telegram`, `signal`), in two phases so that the
// kept snapshot is never half written and a failed import is repeated from
// the store without reading the source again:
//   begin  — a new `collecting` job becomes the source's head, superseding
//            the previous head while it is still live;
//   stage  — the checked snapshot is kept in the job as its payload, with
//            its SHA-256, and the job is `pending`;
//   apply  — in one transaction the payload becomes the source's snapshot
//            and the job `completed`; when that fails the job is `failed`
//            with a retry time (1, 2, 4 … 32 seconds, then 60) and a later
//            apply repeats the import from the kept payload.
// A job can be cancelled until it completes. Every command answers {job}
// with the job as the command leaves it; the payload is never returned. Of
// a source's jobs the 20 begun last and its head are kept.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

namespace source_ingestion {

inline constexpr std::size_t kMaxJobIdBytes = 80;
inline constexpr int kKeptJobs = 20;
inline constexpr std::int64_t kMaxRetryDelaySeconds = 60;

Result<void> initialize_source_ingestion(Replica& replica);

// {job}: the job record of `job`, or null when there is no such job.
Result<json::Json> source_ingestion_job(Replica& replica, const std::string& job);

Result<json::Json> source_ingestion_status(Replica& replica, const std::string& source);
Result<json::Json> begin_source_ingestion(Replica& replica, const std::string& job, const std::string& source, std::int64_t now);
Result<json::Json> stage_source_ingestion(Replica& replica, const std::string& job, const json::Json& snapshot, std::int64_t now);
Result<json::Json> apply_source_ingestion(Replica& replica, const std::string& job, std::int64_t now);
Result<json::Json> cancel_source_ingestion(Replica& replica, const std::string& job, std::int64_t now);

// The wait before the next import after `attempts` failed ones.
std::int64_t retry_delay(std::int64_t attempts);

}  // namespace source_ingestion

void register_source_ingestion_handlers(Handlers& handlers);

}  // namespace ostrel::worker
