// One sync run of one source, and the upload of its queued interaction rows.
//
// `sync_source` checks the interactions consent and the contact mirror's
// freshness, reads the source, matches its peers, queues interaction rows
// and reply observations, then uploads the queue and, when that finished,
// the pending replies. `flush` posts the due rows in batches (at most 12 per
// call), drops the rows of persons that are not contacts on a first
// "unknown person" answer and posts person by person on a second (at most 8
// persons per call), and holds failed batches back by the back-off rules.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "desktop/sources/interaction_sync/driver.h"

namespace ostrel::interaction_sync {

inline constexpr std::int64_t kContactsFreshSeconds = 86'399;
inline constexpr std::size_t kEnqueueChunk = 5'000;
inline constexpr int kMaxBatches = 12;
inline constexpr std::size_t kMaxIsolatedGroups = 8;

Task<SyncOutcome> sync_source(Driver& driver, std::string_view source, std::string_view name);

Task<SyncOutcome> flush(Driver& driver, std::string_view source, std::string_view name);

// The back-off base after `attempts` earlier failures: 60 s doubled per
// attempt, at most 21,600 s; of rows, by the largest attempts among them.
std::int64_t backoff_base(std::int64_t attempts);
std::int64_t backoff_base(const std::vector<json::Json>& rows);

// Marks a failed batch and names the failure.
Task<SyncOutcome> failed(Driver& driver, const std::vector<json::Json>& rows, const PostResult& answer);

}  // namespace ostrel::interaction_sync
