// The `artifacts` command: the check of its request, its ten operations,
// and the `list` that first files the turns never scanned and repairs the
// times of versions filed long after their turns.
#include <functional>
#include <map>
#include <vector>

#include "assistant/artifacts/artifact_blocks.h"
#include "assistant/artifacts/artifact_text.h"
#include "assistant/artifacts/artifacts.h"
#include "protocol/handlers.h"
#include "assistant/overnight/overnight_rules.h"
#include "protocol/field_access.h"
#include "store/replica.h"
#include "store/statements.h"
#include "text/text_rules.h"

namespace ostrel::worker::artifacts {

namespace {

using json::Json;

constexpr std::int64_t kListScanTurns = 200;
constexpr std::int64_t kListLimit = 200;
constexpr std::int64_t kMaxChanges = 500;
constexpr std::size_t kMaxTurnsAsked = 120;
constexpr std::size_t kMaxRenameBytes = 400;
constexpr std::string_view kCopySuffix = " (copy)";

std::unexpected<Error> fail(Error error) { return std::unexpected(error); }

// An identifier member of `args`: 1 to 512 bytes without a NUL.
std::optional<std::string> identifier_arg(const Json& args, std::string_view key) {
  Json value = fields::member_or_null(args, key);
  if (!value.is_string() || !identifier(value.get_ref<const std::string&>())) return std::nullopt;
  return value.get<std::string>();
}

// An integer member of `args` that fits 64 bits; anything else counts as
// not given.
std::optional<std::int64_t> integer_arg(const Json& args, std::string_view key) {
  return overnight::json_integer(fields::member_or_null(args, key));
}

// The summary of `id` once `tx`'s writes are in, then the commit.
Result<Json> summary_and_commit(Replica& replica, sqlite::Transaction& tx, const std::string& id) {
  auto summary = artifact_summary(replica, id, false);
  if (!summary) return fail(summary.error());
  if (auto r = commit(tx); !r) return fail(r.error());
  return summary;
}

// Runs `sql` on `id` (and the further parameters) and requires that it
// changed exactly one row: InvalidPage otherwise.
template <typename... Args>
Result<void> change_one(sqlite::Database& db, std::string_view sql, const Args&... args) {
  if (auto r = execute(db, sql, args...); !r) return r;
  if (db.changes() != 1) return fail(Error::InvalidPage);
  return {};
}

Result<Json> get(Replica& replica, const Json& args, std::int64_t) {
  auto id = identifier_arg(args, "id");
  if (!id) return fail(Error::InvalidPage);
  auto asked = integer_arg(args, "version");
  auto summary = artifact_summary(replica, *id, false);
  if (!summary) return fail(summary.error());
  auto& db = replica.db();

  auto rows = prepare(db,
                      "SELECT version,run_id,block_index,created_at,length(source) FROM artifact_versions "
                      "WHERE artifact_id=?1 ORDER BY version DESC",
                      *id);
  if (!rows) return fail(rows.error());
  Json versions = Json::array();
  for (;;) {
    auto row = step_row(*rows);
    if (!row) return fail(row.error());
    if (!*row) break;
    versions.push_back({{"version", rows->column_int64(0)},
                        {"runId", rows->is_null(1) ? Json(nullptr) : Json(rows->column_text(1))},
                        {"blockIndex", rows->column_int64(2)},
                        {"createdAt", rows->column_int64(3)},
                        {"size", rows->column_int64(4)}});
  }

  const std::int64_t version = asked.value_or((*summary)["latestVersion"].get<std::int64_t>());
  auto chosen = prepare(db, "SELECT source,run_id,block_index FROM artifact_versions WHERE artifact_id=?1 AND version=?2",
                        *id, version);
  if (!chosen) return fail(chosen.error());
  auto row = step_row(*chosen);
  if (!row) return fail(row.error());
  if (!*row) return fail(Error::InvalidPage);
  Json answer = std::move(*summary);
  answer["versions"] = std::move(versions);
  answer["version"] = version;
  answer["source"] = chosen->column_text(0);
  answer["runId"] = chosen->is_null(1) ? Json(nullptr) : Json(chosen->column_text(1));
  answer["blockIndex"] = chosen->column_int64(2);
  return answer;
}

Result<Json> pin(Replica& replica, const Json& args, std::int64_t now) {
  auto id = identifier_arg(args, "id");
  Json pinned = fields::member_or_null(args, "pinned");
  if (!id || !pinned.is_boolean()) return fail(Error::InvalidPage);
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  if (auto r = change_one(db, "UPDATE artifacts SET pinned=?2 WHERE id=?1", *id, pinned.get<bool>() ? 1 : 0); !r) {
    return fail(r.error());
  }
  if (auto r = changed(replica, *id, "upsert", now); !r) return fail(r.error());
  return summary_and_commit(replica, *tx, *id);
}

Result<Json> rename(Replica& replica, const Json& args, std::int64_t now) {
  auto id = identifier_arg(args, "id");
  Json title = fields::member_or_null(args, "title");
  if (!id || !title.is_string() || title.get_ref<const std::string&>().size() > kMaxRenameBytes) {
    return fail(Error::InvalidPage);
  }
  std::string cleaned = collapse(title.get_ref<const std::string&>());
  if (cleaned.empty()) return fail(Error::InvalidPage);
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  if (auto r = change_one(db, "UPDATE artifacts SET title=?2,title_custom=1 WHERE id=?1", *id, cleaned); !r) {
    return fail(r.error());
  }
  if (auto r = changed(replica, *id, "upsert", now); !r) return fail(r.error());
  return summary_and_commit(replica, *tx, *id);
}

Result<Json> remove(Replica& replica, const Json& args, std::int64_t now) {
  auto id = identifier_arg(args, "id");
  if (!id) return fail(Error::InvalidPage);
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  if (auto r = change_one(db, "DELETE FROM artifacts WHERE id=?1", *id); !r) return fail(r.error());
  // The turns the artifact came from keep their scan rows, so it never
  // comes back by itself.
  for (std::string_view sql : {"DELETE FROM artifact_versions WHERE artifact_id=?1",
                               "DELETE FROM artifact_sources WHERE artifact_id=?1"}) {
    if (auto r = execute(db, sql, *id); !r) return fail(r.error());
  }
  if (auto r = changed(replica, *id, "delete", now); !r) return fail(r.error());
  if (auto r = commit(*tx); !r) return fail(r.error());
  return Json{{"deleted", true}};
}

Result<Json> duplicate(Replica& replica, const Json& args, std::int64_t now) {
  auto id = identifier_arg(args, "id");
  if (!id) return fail(Error::InvalidPage);
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  auto original = prepare(db, "SELECT title,kind,latest_version FROM artifacts WHERE id=?1", *id);
  if (!original) return fail(original.error());
  auto row = step_row(*original);
  if (!row) return fail(row.error());
  if (!*row) return fail(Error::InvalidPage);
  const std::string title = original->column_text(0);
  const std::string kind = original->column_text(1);
  const std::int64_t latest = original->column_int64(2);

  auto count = single_int(db, "SELECT count(*) FROM artifacts");
  if (!count) return fail(count.error());
  if (*count >= kMaxArtifacts) return fail(Error::InvalidPage);
  const std::string copy_id =
      new_id(replica.owner(), *id, 0, "copy:" + std::to_string(now) + ":" + std::to_string(*count));
  const std::string copy_title = text::first_chars(title + std::string(kCopySuffix), kMaxTitleChars).value_or(title);

  if (auto r = change_one(db,
                          "INSERT INTO artifact_versions(artifact_id,version,source,digest,run_id,block_index,created_at) "
                          "SELECT ?1,1,source,digest,NULL,0,?2 FROM artifact_versions WHERE artifact_id=?3 AND version=?4",
                          copy_id, now, *id, latest);
      !r) {
    return fail(r.error());
  }
  if (auto r = execute(db,
                       "INSERT INTO artifacts(id,title,title_custom,kind,match_key,explicit_key,pinned,created_at,"
                       "updated_at,latest_version) VALUES(?1,?2,1,?3,?4,NULL,0,?5,?5,1)",
                       copy_id, copy_title, kind, "copy:" + copy_id, now);
      !r) {
    return fail(r.error());
  }
  if (auto r = changed(replica, copy_id, "upsert", now); !r) return fail(r.error());
  return summary_and_commit(replica, *tx, copy_id);
}

Result<Json> changes(Replica& replica, const Json& args, std::int64_t) {
  const std::int64_t since = integer_arg(args, "since").value_or(0);
  auto stmt = prepare(replica.db(),
                      "SELECT seq,artifact_id,op,at FROM artifact_changes WHERE seq>?1 ORDER BY seq LIMIT ?2", since,
                      kMaxChanges);
  if (!stmt) return fail(stmt.error());
  Json entries = Json::array();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (!*row) break;
    entries.push_back({{"seq", stmt->column_int64(0)},
                       {"id", stmt->column_text(1)},
                       {"op", stmt->column_text(2)},
                       {"at", stmt->column_int64(3)}});
  }
  return Json{{"changes", std::move(entries)}};
}

// The blocks of one turn as filed, in block order, without those whose
// artifact is gone.
Result<Json> turn_items(Replica& replica, const std::string& run) {
  auto stmt = prepare(replica.db(),
                      "SELECT s.block_index,s.artifact_id,s.version,a.title FROM artifact_sources s "
                      "JOIN artifacts a ON a.id=s.artifact_id WHERE s.run_id=?1 ORDER BY s.block_index",
                      run);
  if (!stmt) return fail(stmt.error());
  Json items = Json::array();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (!*row) break;
    items.push_back({{"index", stmt->column_int64(0)},
                     {"id", stmt->column_text(1)},
                     {"version", stmt->column_int64(2)},
                     {"title", stmt->column_text(3)}});
  }
  return items;
}

Result<Json> for_turn(Replica& replica, const Json& args, std::int64_t) {
  auto run = identifier_arg(args, "run");
  if (!run) return fail(Error::InvalidPage);
  auto items = turn_items(replica, *run);
  if (!items) return fail(items.error());
  return Json{{"items", std::move(*items)}};
}

Result<Json> for_turns(Replica& replica, const Json& args, std::int64_t) {
  Json runs = fields::member_or_null(args, "runs");
  if (!runs.is_array() || runs.size() > kMaxTurnsAsked) return fail(Error::InvalidPage);
  for (const auto& run : runs) {
    if (!run.is_string() || !identifier(run.get_ref<const std::string&>())) return fail(Error::InvalidPage);
  }
  Json turns = Json::object();
  for (const auto& run : runs) {
    auto items = turn_items(replica, run.get_ref<const std::string&>());
    if (!items) return fail(items.error());
    turns[run.get<std::string>()] = std::move(*items);
  }
  return Json{{"turns", std::move(turns)}};
}

Result<Json> save_block(Replica& replica, const Json& args, std::int64_t now) {
  auto run = identifier_arg(args, "run");
  auto index = integer_arg(args, "index");
  auto kind = identifier_arg(args, "kind");
  Json source = fields::member_or_null(args, "source");
  auto at = integer_arg(args, "at");
  if (!run || !index || !kind || !source.is_string()) return fail(Error::InvalidPage);
  const auto& text = source.get_ref<const std::string&>();

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  auto turn = turn_time(replica, *run);
  if (!turn) return fail(turn.error());
  std::optional<std::int64_t> block_time = *turn ? *turn : at;
  if (block_time && *block_time < kEarliestKnownTime) block_time.reset();
  const std::int64_t version_time = block_time ? std::min(*block_time, now) : now;

  auto filed = artifact_ingest_block(replica, BlockFiling{*kind, text, *run, *index, version_time, now});
  if (!filed) return fail(filed.error());
  if (block_time) {
    auto repaired = repair_times(replica, (*filed)["id"].get<std::string>(), (*filed)["version"].get<std::int64_t>(),
                                 std::min(*block_time, now), digest(text), now);
    if (!repaired) return fail(repaired.error());
  }
  if (auto r = commit(*tx); !r) return fail(r.error());
  return filed;
}

// Files the oldest finished turns never scanned, at most 200 a request;
// each scan commits by itself. A done turn without an answer is never
// scanned, so it is left out here rather than taking a place among the 200
// every time. The answered turns are read from their partial index (the
// rowid order kept by a sort, "+" so that the rowid scan is not chosen for
// it), never from the pages that hold the answers.
Result<void> scan_backlog(Replica& replica, std::int64_t now) {
  struct Turn {
    std::string run;
    std::int64_t created;
  };
  std::vector<Turn> backlog;
  {
    auto stmt = prepare(replica.db(),
                        "SELECT t.run_id,t.created_at FROM local_turns t WHERE t.state='done' "
                        "AND t.answer IS NOT NULL "
                        "AND NOT EXISTS(SELECT 1 FROM artifact_scans s WHERE s.run_id=t.run_id) "
                        "ORDER BY +t.rowid LIMIT ?1",
                        kListScanTurns);
    if (!stmt) return fail(stmt.error());
    for (;;) {
      auto row = step_row(*stmt);
      if (!row) return fail(row.error());
      if (!*row) break;
      backlog.push_back({stmt->column_text(0), stmt->column_int64(1)});
    }
  }
  for (const auto& turn : backlog) {
    const std::int64_t at = turn.created >= kEarliestKnownTime ? std::min(turn.created, now) : now;
    if (auto r = ingest_turn_at(replica, turn.run, at, now); !r) return fail(r.error());
  }
  return {};
}

// Moves back to their turns the versions that were filed more than an hour
// after them, in one transaction. The join is fixed to start from the turns
// (CROSS JOIN): only blocks of known turns are looked at, each version by
// its key, instead of a pass over every version row.
Result<void> repair_backlog(Replica& replica, std::int64_t now) {
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return fail(tx.error());
  struct Late {
    std::string id;
    std::int64_t version;
    std::int64_t turn;
  };
  std::vector<Late> late;
  {
    auto stmt = prepare(db,
                        "SELECT s.artifact_id,s.version,t.created_at FROM local_turns t "
                        "CROSS JOIN artifact_sources s ON s.run_id=t.run_id "
                        "CROSS JOIN artifact_versions v ON v.artifact_id=s.artifact_id AND v.version=s.version "
                        "WHERE v.run_id IS NOT NULL AND t.created_at>=?1 AND v.created_at-min(t.created_at,?2)>?3 "
                        "ORDER BY s.artifact_id,s.version,t.created_at",
                        kEarliestKnownTime, now, kRepairAfterMs);
    if (!stmt) return fail(stmt.error());
    for (;;) {
      auto row = step_row(*stmt);
      if (!row) return fail(row.error());
      if (!*row) break;
      late.push_back({stmt->column_text(0), stmt->column_int64(1), stmt->column_int64(2)});
    }
  }
  for (const auto& version : late) {
    auto r = repair_times(replica, version.id, version.version, std::min(version.turn, now), std::nullopt, now);
    if (!r) return fail(r.error());
  }
  return commit(*tx);
}

Result<Json> list(Replica& replica, const Json&, std::int64_t now) {
  if (auto r = scan_backlog(replica, now); !r) return fail(r.error());
  if (auto r = repair_backlog(replica, now); !r) return fail(r.error());
  auto stmt = prepare(replica.db(), "SELECT id FROM artifacts ORDER BY pinned DESC,updated_at DESC,id LIMIT ?1",
                      kListLimit + 1);
  if (!stmt) return fail(stmt.error());
  std::vector<std::string> ids;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return fail(row.error());
    if (!*row) break;
    ids.push_back(stmt->column_text(0));
  }
  const bool more = ids.size() > static_cast<std::size_t>(kListLimit);
  if (more) ids.pop_back();
  auto reader = SummaryReader::open(replica);
  if (!reader) return fail(reader.error());
  Json items = Json::array();
  for (const auto& id : ids) {
    auto summary = reader->read(id, true);
    if (!summary) return fail(summary.error());
    items.push_back(std::move(*summary));
  }
  return Json{{"items", std::move(items)}, {"hasMore", more}, {"limit", kListLimit}};
}

using Operation = Result<Json> (*)(Replica&, const Json&, std::int64_t);

const std::map<std::string, Operation, std::less<>>& operations() {
  static const std::map<std::string, Operation, std::less<>> table = {
      {"get", get},         {"pin", pin},           {"list", list},             {"for_turn", for_turn},
      {"for_turns", for_turns}, {"duplicate", duplicate}, {"save_block", save_block}, {"rename", rename},
      {"delete", remove},   {"changes", changes},
  };
  return table;
}

}  // namespace

Result<json::Json> artifact_operation(Replica& replica, const std::string& operation, const json::Json& args,
                                      std::int64_t now) {
  if (now <= 0 || !args.is_object()) return fail(Error::InvalidPage);
  auto it = operations().find(operation);
  if (it == operations().end()) return fail(Error::InvalidPage);
  return it->second(replica, args, now);
}

}  // namespace ostrel::worker::artifacts

namespace ostrel::worker {

void register_artifact_handlers(Handlers& handlers) {
  handlers.add(Command::artifacts, [](Replica& replica, const json::Json& fields) {
    return artifacts::artifact_operation(replica, fields::text(fields, "operation"), fields.at("args"),
                                         fields::integer(fields, "now"));
  });
}

}  // namespace ostrel::worker
