#include "sources/photo_index/photo_index_prune.h"

#include "store/replica.h"
#include "store/statements.h"

namespace ostrel::worker {

Result<PruneOutcome> prune_photo_index(Replica& replica, const std::string& scan, std::uint64_t total) {
  auto& db = replica.db();
  auto counts = prepare(db,
                        "SELECT count(*), count(CASE WHEN id NOT IN (SELECT id FROM photo_catalog WHERE scan=?1) "
                        "THEN 1 END) FROM photo_analysis",
                        scan);
  if (!counts) return std::unexpected(counts.error());
  auto row = step_row(*counts);
  if (!row || !*row) return std::unexpected(Error::Storage);
  const std::int64_t all = counts->column_int64(0);
  const std::int64_t stale = counts->column_int64(1);
  const bool hold = stale > 0 && (total == 0 || 2 * stale >= all);

  auto held_stmt = prepare(db, "SELECT prune_held FROM photo_index_state WHERE id=1");
  if (!held_stmt) return std::unexpected(held_stmt.error());
  auto held_row = step_row(*held_stmt);
  if (!held_row) return std::unexpected(held_row.error());
  const bool held = *held_row && held_stmt->column_int64(0) != 0;

  const bool hold_now = hold && !held;
  if (auto r = execute(db,
                       "INSERT INTO photo_index_state(id,prune_held) VALUES(1,?1) "
                       "ON CONFLICT(id) DO UPDATE SET prune_held=excluded.prune_held",
                       hold_now ? 1 : 0);
      !r)
    return std::unexpected(r.error());
  if (hold_now) return PruneOutcome::HeldBack;
  if (stale == 0) return PruneOutcome::Done;
  if (auto r = execute(db, "DELETE FROM photo_analysis WHERE id NOT IN (SELECT id FROM photo_catalog WHERE scan=?1)", scan);
      !r)
    return std::unexpected(r.error());
  if (auto r = execute(db, "DELETE FROM photo_embeddings WHERE id NOT IN (SELECT id FROM photo_catalog WHERE scan=?1)",
                       scan);
      !r)
    return std::unexpected(r.error());
  return PruneOutcome::Done;
}

}  // namespace ostrel::worker
