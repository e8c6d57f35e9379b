#include "assistant/overnight/overnight.h"

#include "protocol/handlers.h"
#include "assistant/overnight/overnight_digests.h"
#include "assistant/overnight/overnight_runs.h"
#include "assistant/overnight/overnight_settings.h"
#include "assistant/overnight/overnight_status.h"
#include "protocol/field_access.h"
#include "store/replica.h"
#include "store/schema_batch.h"

namespace ostrel::worker {

namespace {

using json::Json;

constexpr char kOvernightTables[] =
    "CREATE TABLE IF NOT EXISTS overnight_settings(id INTEGER PRIMARY KEY CHECK(id=1),body TEXT NOT NULL,"
    "updated_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS overnight_cursors(source TEXT PRIMARY KEY,cursor TEXT NOT NULL,"
    "updated_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS overnight_runs(id TEXT PRIMARY KEY,trigger TEXT NOT NULL,state TEXT NOT NULL,"
    "reason TEXT,started_at INTEGER NOT NULL,finished_at INTEGER,stats TEXT,log TEXT NOT NULL DEFAULT '[]');"
    "CREATE TABLE IF NOT EXISTS overnight_items(run TEXT NOT NULL,item_key TEXT NOT NULL,body TEXT NOT NULL,"
    "PRIMARY KEY(run,item_key));"
    "CREATE TABLE IF NOT EXISTS overnight_digests(day TEXT PRIMARY KEY,run TEXT NOT NULL,created_at INTEGER NOT NULL,"
    "body TEXT NOT NULL,sync TEXT NOT NULL,attempts INTEGER NOT NULL DEFAULT 0,retry_at INTEGER,synced_at INTEGER);";

}  // namespace

Result<void> initialize_overnight(Replica& replica) {
  if (auto r = create_schema(replica, kOvernightTables); !r) return r;
  return {};
}

void register_overnight_handlers(Handlers& handlers) {
  using namespace overnight;
  handlers.add(Command::overnight_settings, [](Replica& replica, const Json& fields) {
    return overnight_settings(replica, fields.at("update"), fields::integer(fields, "now"));
  });
  handlers.add(Command::overnight_status, [](Replica& replica, const Json&) { return overnight_status(replica); });
  handlers.add(Command::overnight_begin, [](Replica& replica, const Json& fields) {
    return overnight_begin(replica, fields::text(fields, "run"), fields::text(fields, "trigger"),
                           fields::integer(fields, "now"));
  });
  handlers.add(Command::overnight_skip, [](Replica& replica, const Json& fields) {
    return overnight_skip(replica, fields::text(fields, "run"), fields::text(fields, "trigger"),
                          fields::text(fields, "reason"), fields::integer(fields, "now"));
  });
  handlers.add(Command::overnight_checkpoint, [](Replica& replica, const Json& fields) {
    return overnight_checkpoint(replica, Checkpoint{fields::text(fields, "run"), fields::text(fields, "source"),
                                                    fields::optional_text(fields, "cursor"), fields.at("items"),
                                                    fields::optional_text(fields, "note"),
                                                    fields::integer(fields, "now")});
  });
  handlers.add(Command::overnight_items,
               [](Replica& replica, const Json& fields) { return overnight_items(replica, fields::text(fields, "run")); });
  handlers.add(Command::overnight_reset_cursors,
               [](Replica& replica, const Json&) { return overnight_reset_cursors(replica); });
  handlers.add(Command::overnight_finish, [](Replica& replica, const Json& fields) {
    return overnight_finish(replica, Finish{fields::text(fields, "run"), fields::text(fields, "state"),
                                            fields::optional_text(fields, "reason"), fields.at("stats"),
                                            fields.at("digest"), fields.at("sync").get<bool>(),
                                            fields::integer(fields, "now")});
  });
  handlers.add(Command::overnight_digest, [](Replica& replica, const Json& fields) {
    return overnight_digest(replica, fields::optional_text(fields, "day"));
  });
  handlers.add(Command::overnight_card, [](Replica& replica, const Json& fields) {
    return overnight_card(replica, fields::text(fields, "day"), fields::text(fields, "card"),
                          fields::text(fields, "state"));
  });
  handlers.add(Command::overnight_sync_due, [](Replica& replica, const Json& fields) {
    return overnight_sync_due(replica, fields::integer(fields, "now"));
  });
  handlers.add(Command::overnight_sync_result, [](Replica& replica, const Json& fields) {
    return overnight_sync_result(replica, fields::text(fields, "day"), fields::text(fields, "state"),
                                 fields::optional_integer(fields, "retry_at"), fields::integer(fields, "now"));
  });
  handlers.add(Command::overnight_photo_summary, [](Replica& replica, const Json& fields) {
    return overnight_photo_summary(replica, fields::integer(fields, "from"), fields::integer(fields, "to"));
  });
}

}  // namespace ostrel::worker
