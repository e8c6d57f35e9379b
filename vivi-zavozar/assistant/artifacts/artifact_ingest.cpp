#include "assistant/artifacts/artifact_ingest.h"

#include <algorithm>
#include <vector>

#include "assistant/artifacts/artifact_blocks.h"
#include "assistant/artifacts/artifact_tables.h"
#include "assistant/artifacts/artifact_text.h"
#include "store/replica.h"
#include "store/statements.h"
#include "text/text_rules.h"

namespace ostrel::worker::artifacts {

namespace {

using json::Json;

std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

bool kind_name(std::string_view kind) { return kind == "react" || kind == "html"; }

bool valid_block(const BlockFiling& block) {
  return kind_name(block.kind) && block.source.size() <= kMaxSourceBytes && !text::blank(block.source) &&
         block.source.find('\0') == std::string_view::npos && identifier(block.run) && block.index >= 0 &&
         block.index < static_cast<std::int64_t>(kMaxBlocksPerAnswer);
}

Json block_result(bool created, const std::string& id, std::int64_t version) {
  return {{"created", created}, {"id", id}, {"version", version}};
}

// The first text column of the one row `sql` yields; none when no row.
template <typename... Args>
Result<std::optional<std::string>> first_text(sqlite::Database& db, std::string_view sql, const Args&... args) {
  auto stmt = prepare(db, sql, args...);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text(0));
}

struct Filed {
  std::string id;
  std::int64_t version;
};

// The earlier filing of the same block of the same turn, when its artifact
// still exists; a filing whose artifact was deleted is forgotten.
Result<std::optional<Filed>> earlier_filing(sqlite::Database& db, const BlockFiling& block) {
  auto stmt = prepare(db,
                      "SELECT s.artifact_id,s.version,EXISTS(SELECT 1 FROM artifacts a WHERE a.id=s.artifact_id) "
                      "FROM artifact_sources s WHERE s.run_id=?1 AND s.block_index=?2",
                      block.run, block.index);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<Filed>();
  if (stmt->column_int64(2) != 0) return std::optional<Filed>(Filed{stmt->column_text(0), stmt->column_int64(1)});
  if (auto r = execute(db, "DELETE FROM artifact_sources WHERE run_id=?1 AND block_index=?2", block.run, block.index); !r) {
    return fail(r.error());
  }
  return std::optional<Filed>();
}

struct Fingerprint {
  std::string digest;
  std::string title;
  std::string key;
  std::optional<std::string> explicit_id;
};

// The stored artifact a block belongs to: (a) the one it names by id or
// explicit id, (b) the one with its title, (c) one whose latest version has
// its source; of several, the most recently updated.
Result<std::optional<std::string>> owning_artifact(sqlite::Database& db, std::string_view kind, const Fingerprint& print) {
  if (print.explicit_id) {
    auto named = first_text(db,
                            "SELECT id FROM artifacts WHERE kind=?1 AND (id=?2 OR explicit_key=?2) "
                            "ORDER BY updated_at DESC,id LIMIT 1",
                            kind, *print.explicit_id);
    if (!named || *named) return named;
  }
  auto titled = first_text(db, "SELECT id FROM artifacts WHERE match_key=?1 ORDER BY updated_at DESC,id LIMIT 1", print.key);
  if (!titled || *titled) return titled;
  return first_text(db,
                    "SELECT a.id FROM artifacts a JOIN artifact_versions v "
                    "ON v.artifact_id=a.id AND v.version=a.latest_version "
                    "WHERE a.kind=?1 AND v.digest=?2 ORDER BY a.updated_at DESC,a.id LIMIT 1",
                    kind, print.digest);
}

// The block as the next version of `id`, or a repeat of its latest one.
Result<std::int64_t> revise(Replica& replica, const std::string& id, const BlockFiling& block, const Fingerprint& print) {
  auto& db = replica.db();
  auto stmt = prepare(db,
                      "SELECT a.latest_version,v.digest FROM artifacts a "
                      "LEFT JOIN artifact_versions v ON v.artifact_id=a.id AND v.version=a.latest_version WHERE a.id=?1",
                      id);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return fail(Error::Storage);
  const std::int64_t latest = stmt->column_int64(0);
  if (stmt->column_optional_text(1) == print.digest) return latest;

  const std::int64_t version = latest + 1;
  if (auto r = execute(db,
                       "INSERT INTO artifact_versions(artifact_id,version,source,digest,run_id,block_index,created_at) "
                       "VALUES(?1,?2,?3,?4,?5,?6,?7)",
                       id, version, block.source, print.digest, block.run, block.index, block.created);
      !r) {
    return fail(r.error());
  }
  if (auto r = execute(db,
                       "UPDATE artifacts SET latest_version=?2,updated_at=max(updated_at,?3),"
                       "title=CASE WHEN title_custom=0 THEN ?4 ELSE title END,"
                       "match_key=CASE WHEN title_custom=0 THEN ?5 ELSE match_key END WHERE id=?1",
                       id, version, block.created, print.title, print.key);
      !r) {
    return fail(r.error());
  }
  if (auto r = execute(db, "DELETE FROM artifact_versions WHERE artifact_id=?1 AND version<=?2", id, version - kKeptVersions);
      !r) {
    return fail(r.error());
  }
  if (auto r = changed(replica, id, "upsert", block.now); !r) return fail(r.error());
  return version;
}

// The block as a new artifact at version 1.
Result<std::string> create(Replica& replica, const BlockFiling& block, const Fingerprint& print) {
  auto& db = replica.db();
  auto count = single_int(db, "SELECT count(*) FROM artifacts");
  if (!count) return fail(count.error());
  if (*count >= kMaxArtifacts) return fail(Error::InvalidPage);
  std::string id = new_id(replica.owner(), block.run, block.index, print.digest);
  if (auto r = execute(db,
                       "INSERT INTO artifacts(id,title,kind,match_key,explicit_key,created_at,updated_at,latest_version) "
                       "VALUES(?1,?2,?3,?4,?5,?6,?6,1)",
                       id, print.title, block.kind, print.key, print.explicit_id, block.created);
      !r) {
    return fail(r.error());
  }
  if (auto r = execute(db,
                       "INSERT INTO artifact_versions(artifact_id,version,source,digest,run_id,block_index,created_at) "
                       "VALUES(?1,1,?2,?3,?4,?5,?6)",
                       id, block.source, print.digest, block.run, block.index, block.created);
      !r) {
    return fail(r.error());
  }
  if (auto r = changed(replica, id, "upsert", block.now); !r) return fail(r.error());
  return id;
}

// A block's writes in a scan, inside a savepoint that a failing block rolls
// back to, so the block leaves no rows while the scan goes on: none for a
// block that failed, Storage only when the savepoint itself fails.
Result<std::optional<Json>> file_in_savepoint(Replica& replica, const BlockFiling& block) {
  auto& db = replica.db();
  if (!db.exec("SAVEPOINT artifact_block")) return fail(Error::Storage);
  auto filed = artifact_ingest_block(replica, block);
  if (!filed && !db.exec("ROLLBACK TO artifact_block")) return fail(Error::Storage);
  if (!db.exec("RELEASE artifact_block")) return fail(Error::Storage);
  if (!filed) return std::optional<Json>();
  return std::optional<Json>(std::move(*filed));
}

}  // namespace

bool identifier(std::string_view text) {
  return !text.empty() && text.size() <= kMaxIdentifierBytes && text.find('\0') == std::string_view::npos;
}

Result<json::Json> artifact_ingest_block(Replica& replica, const BlockFiling& block) {
  if (!valid_block(block)) return fail(Error::InvalidPage);
  auto& db = replica.db();
  auto earlier = earlier_filing(db, block);
  if (!earlier) return fail(earlier.error());
  if (*earlier) return block_result(false, (*earlier)->id, (*earlier)->version);

  Fingerprint print;
  print.digest = digest(block.source);
  print.title = artifact_title(block.kind, block.source);
  print.key = title_key(block.kind, print.title);
  print.explicit_id = explicit_id(block.source);

  auto owner = owning_artifact(db, block.kind, print);
  if (!owner) return fail(owner.error());
  bool created = false;
  std::string id;
  std::int64_t version = 1;
  if (*owner) {
    id = **owner;
    auto revised = revise(replica, id, block, print);
    if (!revised) return fail(revised.error());
    version = *revised;
  } else {
    auto made = create(replica, block, print);
    if (!made) return fail(made.error());
    id = std::move(*made);
    created = true;
  }
  if (auto r = execute(db,
                       "INSERT OR REPLACE INTO artifact_sources(run_id,block_index,artifact_id,version) "
                       "VALUES(?1,?2,?3,?4)",
                       block.run, block.index, id, version);
      !r) {
    return fail(r.error());
  }
  return block_result(created, id, version);
}

Result<json::Json> ingest_turn_at(Replica& replica, const std::string& run_id, std::optional<std::int64_t> turn_time,
                                  std::int64_t now) {
  const Json nothing = {{"saved", Json::array()}};
  auto& db = replica.db();
  auto answer = first_text(db, "SELECT answer FROM local_turns WHERE run_id=?1 AND state='done' AND answer IS NOT NULL",
                           run_id);
  if (!answer) return fail(answer.error());
  if (!*answer) return nothing;

  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  auto scanned = single_int(db, "SELECT EXISTS(SELECT 1 FROM artifact_scans WHERE run_id=?1)", run_id);
  if (!scanned) return fail(scanned.error());
  if (*scanned) {
    if (auto r = commit(*tx); !r) return fail(r.error());
    return nothing;
  }

  Json saved = Json::array();
  auto blocks = artifact_blocks(**answer);
  for (std::size_t index = 0; index < blocks.size(); ++index) {
    BlockFiling block{blocks[index].kind, blocks[index].body, run_id, static_cast<std::int64_t>(index),
                      turn_time.value_or(now), now};
    auto filed = file_in_savepoint(replica, block);
    if (!filed) return fail(filed.error());
    if (*filed) saved.push_back(std::move(**filed));
  }
  if (auto r = execute(db, "INSERT INTO artifact_scans(run_id,scanned_at) VALUES(?1,?2)", run_id, now); !r) {
    return fail(r.error());
  }
  if (auto r = commit(*tx); !r) return fail(r.error());
  return Json{{"saved", std::move(saved)}};
}

Result<bool> repair_times(Replica& replica, const std::string& id, std::int64_t version, std::int64_t turn_time,
                          const std::optional<std::string>& expected, std::int64_t now) {
  auto& db = replica.db();
  auto stmt = prepare(db,
                      "SELECT created_at,digest FROM artifact_versions "
                      "WHERE artifact_id=?1 AND version=?2 AND run_id IS NOT NULL",
                      id, version);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return false;
  const std::int64_t former = stmt->column_int64(0);
  // Compared as a difference: turn times and version times are both
  // positive, so it cannot overflow.
  if (former <= turn_time || former - turn_time <= kRepairAfterMs) return false;
  if (expected && stmt->column_text(1) != *expected) return false;

  if (auto r = execute(db, "UPDATE artifact_versions SET created_at=?3 WHERE artifact_id=?1 AND version=?2", id, version,
                       turn_time);
      !r) {
    return fail(r.error());
  }
  if (auto r = execute(db,
                       "UPDATE artifacts SET created_at=?3 WHERE id=?1 AND created_at=?4 "
                       "AND ?2=(SELECT min(version) FROM artifact_versions WHERE artifact_id=?1)",
                       id, version, turn_time, former);
      !r) {
    return fail(r.error());
  }
  if (auto r = execute(db,
                       "UPDATE artifacts SET updated_at=max(?3,created_at) WHERE id=?1 AND latest_version=?2 "
                       "AND updated_at=?4",
                       id, version, turn_time, former);
      !r) {
    return fail(r.error());
  }
  if (auto r = changed(replica, id, "upsert", now); !r) return fail(r.error());
  return true;
}

Result<std::optional<std::int64_t>> turn_time(Replica& replica, const std::string& run_id) {
  auto stmt = prepare(replica.db(), "SELECT created_at FROM local_turns WHERE run_id=?1", run_id);
  if (!stmt) return fail(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt->column_int64(0));
}

}  // namespace ostrel::worker::artifacts
