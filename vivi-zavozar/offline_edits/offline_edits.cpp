#include "offline_edits/offline_edits.h"

#include <string_view>

#include "offline_edits/edit_operations.h"
#include "offline_edits/edit_record.h"
#include "protocol/field_access.h"
#include "store/schema_batch.h"

namespace ostrel::worker {

namespace {

using Operation = Result<json::Json> (*)(Replica&, const json::Json&, std::int64_t);

struct NamedOperation {
  std::string_view name;
  Operation run;
};

constexpr NamedOperation kOperations[] = {
    {"queue", offline::queue_edit},       {"list", offline::list_edits},       {"due", offline::due_edits},
    {"retry", offline::retry_edit},       {"discard", offline::discard_edit},  {"check", offline::check_edit},
    {"finish", offline::finish_edit},     {"resolve", offline::resolve_edit},  {"cache_contact", offline::cache_contact},
    {"cached_contact", offline::cached_contact},
};

Result<json::Json> offline_edits(Replica& replica, const json::Json& fields) {
  const auto now = fields::integer(fields, "now");
  const auto& args = fields.at("args");
  if (now < 1 || now > offline::kLastTime || !args.is_object()) return std::unexpected(Error::InvalidPage);
  const auto& operation = fields::text(fields, "operation");
  for (const auto& named : kOperations) {
    if (named.name != operation) continue;
    auto result = named.run(replica, args, now);
    if (!result) return result;
    (*result)["owner"] = replica.owner();
    return result;
  }
  return std::unexpected(Error::InvalidPage);
}

}  // namespace

Result<void> initialize_offline_edits(Replica& replica) {
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS offline_edits(id TEXT PRIMARY KEY,"
          "kind TEXT NOT NULL CHECK(kind IN ('contact','event')),record TEXT NOT NULL,request TEXT NOT NULL,"
          "base TEXT NOT NULL,changes TEXT NOT NULL,sent TEXT,remote TEXT,conflicts TEXT,"
          "forced INTEGER NOT NULL DEFAULT 0,"
          "state TEXT NOT NULL CHECK(state IN ('pending','conflict','failed','applied','discarded')),"
          "attempts INTEGER NOT NULL DEFAULT 0,error TEXT,retry_at INTEGER,created_at INTEGER NOT NULL,"
          "updated_at INTEGER NOT NULL);"
          "CREATE UNIQUE INDEX IF NOT EXISTS offline_edit_open ON offline_edits(kind,record) "
          "WHERE state IN ('pending','conflict','failed');"
          "CREATE TABLE IF NOT EXISTS contact_detail_cache(id TEXT PRIMARY KEY,fetched_at INTEGER NOT NULL,"
          "body TEXT NOT NULL);")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

void register_offline_edits_handlers(Handlers& handlers) { handlers.add(Command::offline_edits, offline_edits); }

}  // namespace ostrel::worker
