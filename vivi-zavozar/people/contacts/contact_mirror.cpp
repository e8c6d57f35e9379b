#include "people/contacts/contact_mirror.h"

#include "people/peer_links/cloud_peer_links.h"
#include "protocol/field_access.h"
#include "scan/staged_scan.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker {

namespace {

// The contact record's own rule: a name of at most 2,048 bytes without NUL.
bool contact_name_ok(const json::Json& record) {
  auto name = record.find("name");
  if (name == record.end() || !name->is_string()) return false;
  const auto& text = name->get_ref<const std::string&>();
  return text.size() <= kMaxContactNameBytes && text.find('\0') == std::string::npos;
}

struct ScanRow {
  std::string as_of;
  std::optional<std::string> cursor;
};

// Upserts one record into the mirror or the staging table.
constexpr char kUpsertCurrent[] =
    "INSERT INTO contacts_current(id,name,body) VALUES(?1,?2,?3) "
    "ON CONFLICT(id) DO UPDATE SET name=excluded.name,body=excluded.body";
constexpr char kUpsertStaging[] =
    "INSERT INTO contacts_staging(id,name,body) VALUES(?1,?2,?3) "
    "ON CONFLICT(id) DO UPDATE SET name=excluded.name,body=excluded.body";

// The handle index: each current contact's communication handles and
// Instagram usernames as stored (the text elements json_each gives), and
// the lower-cased usernames of a contact whose usernames are an array, as
// the list's username filter compares them. Triggers keep it in the
// transaction of every change of `contacts_current`, whoever makes it.
// `row` names the contact; `from` adds the table it comes from, if any.
std::string handles_of(const std::string& row, const std::string& from) {
  return "SELECT 'communication',h.value," + row + ".id FROM " + from + "json_each(" + row +
         ".body,'$.communication_handles') h WHERE h.type='text' "
         "UNION ALL SELECT 'instagram',u.value," + row + ".id FROM " + from + "json_each(" + row +
         ".body,'$.instagram_usernames') u WHERE u.type='text' "
         "UNION ALL SELECT 'instagram_lower',lower(u.value)," + row + ".id FROM " + from + "json_each(" + row +
         ".body,'$.instagram_usernames') u WHERE json_type(" + row +
         ".body,'$.instagram_usernames')='array' AND lower(u.value) IS NOT NULL";
}

std::string contact_handles_schema() {
  const std::string insert = "INSERT OR IGNORE INTO contact_handles(kind,key,id) " + handles_of("NEW", "") + "; END;";
  return "CREATE TABLE IF NOT EXISTS contact_handles(kind TEXT NOT NULL,key TEXT NOT NULL,id TEXT NOT NULL,"
         "PRIMARY KEY(kind,key,id)) WITHOUT ROWID;"
         "CREATE INDEX IF NOT EXISTS contact_handles_by_id ON contact_handles(id);"
         "CREATE TRIGGER IF NOT EXISTS contact_handles_insert AFTER INSERT ON contacts_current BEGIN " + insert +
         "CREATE TRIGGER IF NOT EXISTS contact_handles_update AFTER UPDATE ON contacts_current BEGIN "
         "DELETE FROM contact_handles WHERE id=OLD.id; " + insert +
         "CREATE TRIGGER IF NOT EXISTS contact_handles_delete AFTER DELETE ON contacts_current BEGIN "
         "DELETE FROM contact_handles WHERE id=OLD.id; END;";
}

}  // namespace

Result<void> initialize_contacts(Replica& replica) {
  // A store from before the handle index gets it built from its mirror once.
  auto indexed = holds_table(replica.db(), "contact_handles");
  if (!indexed) return std::unexpected(indexed.error());
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS contacts_current(id TEXT PRIMARY KEY,name TEXT NOT NULL,body TEXT NOT NULL);"
          "CREATE TABLE IF NOT EXISTS contacts_staging(id TEXT PRIMARY KEY,name TEXT NOT NULL,body TEXT NOT NULL);"
          "CREATE TABLE IF NOT EXISTS contacts_scan(id INTEGER PRIMARY KEY CHECK(id=1),as_of TEXT NOT NULL,"
          "cursor TEXT,started_at INTEGER NOT NULL);"
          "CREATE TABLE IF NOT EXISTS contacts_meta(id INTEGER PRIMARY KEY CHECK(id=1),fetched_at INTEGER NOT NULL);")) {
    return std::unexpected(Error::Storage);
  }
  if (!create_schema(replica, contact_handles_schema())) return std::unexpected(Error::Storage);
  if (!*indexed) {
    const std::string all = "INSERT OR IGNORE INTO contact_handles(kind,key,id) " + handles_of("c", "contacts_current c,");
    if (auto r = execute(replica.db(), all); !r) return r;
  }
  return {};
}

Result<json::Json> contacts_state(Replica& replica) {
  auto& db = replica.db();
  auto total = single_int(db, "SELECT count(*) FROM contacts_current");
  if (!total) return std::unexpected(total.error());
  auto progress = single_int(db, "SELECT count(*) FROM contacts_staging");
  if (!progress) return std::unexpected(progress.error());

  auto meta = prepare(db, "SELECT fetched_at FROM contacts_meta WHERE id=1");
  if (!meta) return std::unexpected(meta.error());
  auto has_meta = step_row(*meta);
  if (!has_meta) return std::unexpected(has_meta.error());
  json::Json fetched_at = *has_meta ? json::Json(meta->column_int64(0)) : json::Json(nullptr);

  auto scan = prepare(db, "SELECT as_of,cursor,started_at FROM contacts_scan WHERE id=1");
  if (!scan) return std::unexpected(scan.error());
  auto has_scan = step_row(*scan);
  if (!has_scan) return std::unexpected(has_scan.error());
  json::Json scan_json = *has_scan ? scan::scan_object(scan->column_text(0), scan->column_optional_text(1), scan->column_int64(2))
                                   : json::Json(nullptr);

  return json::Json{{"owner", replica.owner()}, {"total", *total},   {"progress", *progress},
                    {"fetchedAt", fetched_at},   {"scan", scan_json}};
}

Result<void> contacts_begin(Replica& replica, const json::Json& fields) {
  return scan::open_scan(replica.db(), "DELETE FROM contacts_staging",
                         "INSERT INTO contacts_scan(id,as_of,cursor,started_at) VALUES(1,?1,NULL,?2) "
                         "ON CONFLICT(id) DO UPDATE SET as_of=excluded.as_of,cursor=NULL,started_at=excluded.started_at",
                         fields);
}

Result<void> contacts_apply(Replica& replica, const json::Json& fields) {
  auto page = scan::page_request(fields);
  auto staged = scan::check_page(page, kMaxContactPageItems, contact_name_ok);
  if (!staged) return std::unexpected(staged.error());

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());

  // No scan row means no scan is open: the sender skipped the begin or the
  // scan has already completed.
  auto scan_row = prepare(db, "SELECT as_of,cursor FROM contacts_scan WHERE id=1");
  if (!scan_row) return std::unexpected(scan_row.error());
  auto found = step_row(*scan_row);
  if (!found || !*found) return std::unexpected(Error::Storage);
  ScanRow open{scan_row->column_text(0), scan_row->column_optional_text(1)};
  if (!scan::continues(open.as_of, open.cursor, page)) return std::unexpected(Error::CursorMismatch);

  auto upsert = prepare(db, kUpsertStaging);
  if (!upsert) return std::unexpected(upsert.error());
  for (const auto& item : *staged) {
    const auto& name = item.record->at("name").get_ref<const std::string&>();
    if (auto r = rebind(*upsert, item.id, name, item.body); !r) return r;
    if (!upsert->run()) return std::unexpected(Error::Storage);
  }

  if (page.next_cursor) {
    if (auto r = execute(db, "UPDATE contacts_scan SET cursor=?1 WHERE id=1", *page.next_cursor); !r) return r;
    return commit(*tx);
  }

  // The last page: the staged copy becomes the mirror.
  if (auto r = execute(db, "DELETE FROM contacts_current"); !r) return r;
  if (auto r = execute(db, "INSERT INTO contacts_current(id,name,body) SELECT id,name,body FROM contacts_staging"); !r) return r;
  if (auto r = execute(db, "DELETE FROM contacts_staging"); !r) return r;
  if (auto r = restore_cloud_peer_links(db); !r) return std::unexpected(r.error());
  if (auto r = execute(db, "DELETE FROM contacts_scan"); !r) return r;
  if (auto r = execute(db,
                       "INSERT INTO contacts_meta(id,fetched_at) VALUES(1,?1) "
                       "ON CONFLICT(id) DO UPDATE SET fetched_at=excluded.fetched_at",
                       page.fetched_at);
      !r) {
    return r;
  }
  return commit(*tx);
}

Result<json::Json> upsert_verified_contact(Replica& replica, const json::Json& person) {
  if (!person.is_object()) return std::unexpected(Error::InvalidPage);
  auto id = person.find("id");
  if (id == person.end() || !id->is_string() || !token(id->get_ref<const std::string&>()) || !contact_name_ok(person)) {
    return std::unexpected(Error::InvalidPage);
  }
  auto body = encode(person);
  if (!body) return std::unexpected(body.error());
  if (body->size() > scan::kMaxRecordBytes) return std::unexpected(Error::InvalidPage);
  const auto& id_text = id->get_ref<const std::string&>();
  const auto& name = person.at("name").get_ref<const std::string&>();

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db, kUpsertCurrent, id_text, name, *body); !r) return std::unexpected(r.error());
  // While a scan is open the record is staged too, so the swap at its end
  // does not drop it.
  if (auto r = execute(db,
                       "INSERT INTO contacts_staging(id,name,body) SELECT ?1,?2,?3 WHERE EXISTS(SELECT 1 FROM contacts_scan) "
                       "ON CONFLICT(id) DO UPDATE SET name=excluded.name,body=excluded.body",
                       id_text, name, *body);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return json::Json{{"owner", replica.owner()}, {"personId", id_text}};
}

Result<std::optional<json::Json>> contact_body(Replica& replica, const std::string& id) {
  auto stmt = prepare(replica.db(), "SELECT body FROM contacts_current WHERE id=?1", id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<json::Json>();
  auto body = decode(stmt->column_text(0));
  if (!body) return std::unexpected(body.error());
  return std::optional<json::Json>(std::move(*body));
}

}  // namespace ostrel::worker
