// How blocks enter the artifact library: the one scan of a finished agent
// turn's answer, the filing of one block as a new artifact, a next version
// or a repeat, and the repair that moves a version filed long after its
// turn back to the turn's time.
//
// A turn is scanned once (its `artifact_scans` row is written with what
// its blocks filed), a block of a turn is filed once (its `artifact_sources`
// row answers every later filing), and in a scan a block that fails leaves
// no rows and only drops out of the result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;

namespace artifacts {

inline constexpr std::size_t kMaxSourceBytes = 128'000;
inline constexpr std::size_t kMaxIdentifierBytes = 512;
inline constexpr std::int64_t kRepairAfterMs = 3'600'000;

// 1 to 512 bytes without a NUL: artifact ids, run ids and kinds in requests.
bool identifier(std::string_view text);

// Files the blocks of the "done" turn `run_id` once: {"saved": [block
// results]}. Its own transaction; a turn without an answer, or one already
// scanned, gives {"saved": []} and records nothing. The blocks take
// `turn_time` as their time, `now` when it is none.
Result<json::Json> ingest_turn_at(Replica& replica, const std::string& run_id, std::optional<std::int64_t> turn_time,
                                  std::int64_t now);

struct BlockFiling {
  std::string_view kind;
  std::string_view source;
  std::string run;
  std::int64_t index = 0;
  std::int64_t created = 0;  // the version's time
  std::int64_t now = 0;      // the change-log time
};

// Files one block inside the caller's transaction: {"created", "id",
// "version"}. InvalidPage for a block outside the limits or a new artifact
// in a full library; nothing is written then.
Result<json::Json> artifact_ingest_block(Replica& replica, const BlockFiling& block);

// Moves version `version` of `id` back to `turn_time` when it came from a
// turn, was filed more than an hour after it and (when given) has the
// `expected` digest; true when it moved anything. Caller's transaction.
Result<bool> repair_times(Replica& replica, const std::string& id, std::int64_t version, std::int64_t turn_time,
                          const std::optional<std::string>& expected, std::int64_t now);

// The `created_at` of the turn `run_id` in any state; none when unknown.
Result<std::optional<std::int64_t>> turn_time(Replica& replica, const std::string& run_id);

}  // namespace artifacts
}  // namespace ostrel::worker
