#include "assistant/artifacts/artifact_tables.h"

#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"

namespace ostrel::worker {

namespace {

// A version's source is its last column: a source of up to 128,000 bytes
// spills onto overflow pages, and a column after it could only be read by
// walking them. The listing, the time repair and the digest rule read the
// other columns of many versions and never load a large source.
constexpr char kArtifactTables[] =
    "CREATE TABLE IF NOT EXISTS artifacts(id TEXT PRIMARY KEY,title TEXT NOT NULL,"
    "title_custom INTEGER NOT NULL DEFAULT 0,kind TEXT NOT NULL CHECK(kind IN ('react','html')),"
    "match_key TEXT NOT NULL,explicit_key TEXT,pinned INTEGER NOT NULL DEFAULT 0,created_at INTEGER NOT NULL,"
    "updated_at INTEGER NOT NULL,latest_version INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS artifacts_match ON artifacts(match_key);"
    "CREATE TABLE IF NOT EXISTS artifact_versions(artifact_id TEXT NOT NULL,version INTEGER NOT NULL,"
    "digest TEXT NOT NULL,run_id TEXT,block_index INTEGER NOT NULL,created_at INTEGER NOT NULL,"
    "source TEXT NOT NULL,PRIMARY KEY(artifact_id,version));"
    "CREATE TABLE IF NOT EXISTS artifact_sources(run_id TEXT NOT NULL,block_index INTEGER NOT NULL,"
    "artifact_id TEXT NOT NULL,version INTEGER NOT NULL,PRIMARY KEY(run_id,block_index));"
    "CREATE TABLE IF NOT EXISTS artifact_scans(run_id TEXT PRIMARY KEY,scanned_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS artifact_changes(seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "artifact_id TEXT NOT NULL,op TEXT NOT NULL,at INTEGER NOT NULL);"
    // The backlog scan and the time repair of every `list` read the turns
    // and their versions from these indexes alone, never from the pages
    // that hold the answers and the sources.
    "CREATE INDEX IF NOT EXISTS artifact_turns_answered ON local_turns(state,run_id,created_at) "
    "WHERE answer IS NOT NULL;"
    "CREATE INDEX IF NOT EXISTS artifact_turn_times ON local_turns(created_at,run_id);"
    "CREATE INDEX IF NOT EXISTS artifact_version_times ON artifact_versions(artifact_id,version,run_id,created_at);";

}  // namespace

Result<void> initialize_artifacts(Replica& replica) {
  if (auto r = create_schema(replica, kArtifactTables); !r) return r;
  return {};
}

namespace artifacts {

Result<SummaryReader> SummaryReader::open(Replica& replica) {
  // The source is read only for a thumbnail: its byte length comes from
  // the record header, so large sources are not loaded.
  auto stmt = replica.db().prepare(
      "SELECT a.title,a.kind,a.pinned,a.created_at,a.updated_at,a.latest_version,"
      "(SELECT count(*) FROM artifact_versions c WHERE c.artifact_id=a.id),"
      "v.run_id,octet_length(v.source),"
      "CASE WHEN ?2 AND a.kind='html' AND octet_length(v.source)<=?3 THEN v.source END "
      "FROM artifacts a JOIN artifact_versions v ON v.artifact_id=a.id AND v.version=a.latest_version "
      "WHERE a.id=?1");
  if (!stmt) return std::unexpected(Error::Storage);
  return SummaryReader(std::move(*stmt));
}

Result<json::Json> SummaryReader::read(const std::string& id, bool thumbnail) {
  if (auto r = rebind(stmt_, id, static_cast<std::int64_t>(thumbnail), static_cast<std::int64_t>(kMaxThumbnailBytes));
      !r) {
    return std::unexpected(r.error());
  }
  auto row = step_row(stmt_);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error::InvalidPage);
  auto optional_text = [&](int column) -> json::Json {
    if (stmt_.is_null(column)) return nullptr;
    return stmt_.column_text(column);
  };
  return json::Json{
      {"id", id},
      {"title", stmt_.column_text(0)},
      {"kind", stmt_.column_text(1)},
      {"pinned", stmt_.column_int64(2) != 0},
      {"createdAt", stmt_.column_int64(3)},
      {"updatedAt", stmt_.column_int64(4)},
      {"latestVersion", stmt_.column_int64(5)},
      {"versionCount", stmt_.column_int64(6)},
      {"sourceRun", optional_text(7)},
      {"size", stmt_.column_int64(8)},
      {"thumbnail", optional_text(9)},
  };
}

Result<json::Json> artifact_summary(Replica& replica, const std::string& id, bool thumbnail) {
  auto reader = SummaryReader::open(replica);
  if (!reader) return std::unexpected(reader.error());
  return reader->read(id, thumbnail);
}

Result<void> changed(Replica& replica, const std::string& id, std::string_view op, std::int64_t at) {
  return execute(replica.db(), "INSERT INTO artifact_changes(artifact_id,op,at) VALUES(?1,?2,?3)", id, op, at);
}

}  // namespace artifacts
}  // namespace ostrel::worker
