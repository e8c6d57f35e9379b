// The queue side of the offline edits: a new edit, coalescing into the
// record's untouched open edit, idempotent replay, listing, due edits,
// retry and discard.
#include <algorithm>
#include <iterator>

#include "offline_edits/edit_operations.h"
#include "offline_edits/edit_record.h"
#include "protocol/field_access.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::offline {

namespace {

using fields::member_or_null;

constexpr std::int64_t kMaxOpenEdits = 500;
constexpr std::size_t kMaxNewEditBytes = 65'536;
constexpr std::int64_t kMaxListed = 200;
constexpr std::int64_t kMaxDue = 20;
constexpr std::size_t kAnchorDateBytes = 10;

// Keys of a base object that are not fields: the version token and, for
// events, the day the edited version was on.
bool base_extra(std::string_view kind, std::string_view key) {
  return key == "updated_at" || (kind == "event" && key == "anchor_date");
}

struct QueueRequest {
  std::string id;
  std::string request;
  std::string kind;
  std::string record;
  json::Json base;
  json::Json effective;  // the changes that differ from their starting values
};

Result<QueueRequest> read_queue_request(const json::Json& args) {
  auto id = identifier_arg(args, "id");
  auto request = identifier_arg(args, "request");
  auto record = identifier_arg(args, "record");
  auto kind = member_or_null(args, "kind");
  const auto changes = member_or_null(args, "changes");
  const auto base = member_or_null(args, "base");
  if (!id || !request || !record || !(kind == "contact" || kind == "event") || !changes.is_object() ||
      !base.is_object() || record->size() > kMaxRecordBytes || changes.empty()) {
    return std::unexpected(Error::InvalidPage);
  }
  const std::string kind_text = kind.get<std::string>();
  for (const auto& [field, value] : changes.items()) {
    if (!editable_field(kind_text, field) || !valid_value(kind_text, field, value)) {
      return std::unexpected(Error::InvalidPage);
    }
  }
  for (const auto& [key, value] : base.items()) {
    if (!changes.contains(key) && !base_extra(kind_text, key)) return std::unexpected(Error::InvalidPage);
  }
  for (const auto& [field, value] : changes.items()) {
    if (!base.contains(field)) return std::unexpected(Error::InvalidPage);
  }
  if (auto it = base.find("updated_at"); it != base.end() && !it->is_null()) {
    if (!it->is_string() || !token(it->get_ref<const std::string&>())) return std::unexpected(Error::InvalidPage);
  }
  if (auto it = base.find("anchor_date"); it != base.end()) {
    if (!it->is_string() || it->get_ref<const std::string&>().size() != kAnchorDateBytes ||
        it->get_ref<const std::string&>().find('\0') != std::string::npos) {
      return std::unexpected(Error::InvalidPage);
    }
  }
  json::Json effective = json::Json::object();
  for (const auto& [field, value] : changes.items()) {
    if (!same(field, value, base.at(field))) effective[field] = value;
  }
  if (effective.empty()) return std::unexpected(Error::InvalidPage);
  return QueueRequest{*id, *request, kind_text, *record, base, std::move(effective)};
}

Result<std::optional<Edit>> open_edit_of(sqlite::Database& db, const std::string& kind, const std::string& record) {
  auto stmt = prepare(db,
                      std::string("SELECT ") + kEditColumns +
                          " FROM offline_edits WHERE kind=?1 AND record=?2 AND state IN ('pending','conflict','failed')",
                      kind, record);
  if (!stmt) return std::unexpected(stmt.error());
  return first_edit(*stmt);
}

// Merges the request's changes into the record's untouched open edit; the
// open edit keeps its own starting values, version token and anchor day.
Result<json::Json> coalesce(sqlite::Database& db, sqlite::Transaction& tx, const Edit& open, const QueueRequest& q,
                            std::int64_t now) {
  if (open.state != "pending" || open.attempts != 0) return std::unexpected(Error::OperationConflict);
  if (!open.base.is_object() || !open.changes.is_object()) return std::unexpected(Error::InvalidPage);
  json::Json base = open.base;
  json::Json changes = open.changes;
  for (const auto& [field, value] : q.effective.items()) {
    if (!base.contains(field)) base[field] = q.base.at(field);
    changes[field] = value;
  }
  for (auto it = changes.begin(); it != changes.end();) {
    it = same(it.key(), it.value(), member_or_null(base, it.key())) ? changes.erase(it) : std::next(it);
  }
  for (auto it = base.begin(); it != base.end();) {
    it = !changes.contains(it.key()) && !base_extra(open.kind, it.key()) ? base.erase(it) : std::next(it);
  }

  if (changes.empty()) {
    if (auto r = execute(db, "UPDATE offline_edits SET state='discarded',updated_at=?2 WHERE id=?1", open.id, now); !r) {
      return std::unexpected(r.error());
    }
  } else {
    auto base_text = encode(base);
    if (!base_text) return std::unexpected(base_text.error());
    auto changes_text = encode(changes);
    if (!changes_text) return std::unexpected(changes_text.error());
    if (auto r = execute(db, "UPDATE offline_edits SET base=?2,changes=?3,updated_at=?4 WHERE id=?1", open.id, *base_text,
                         *changes_text, now);
        !r) {
      return std::unexpected(r.error());
    }
  }
  auto updated = load_edit(db, open.id);
  if (!updated || !*updated) return std::unexpected(Error::Storage);
  if (auto r = commit(tx); !r) return std::unexpected(r.error());
  return json::Json{{"edit", (*updated)->json()}, {"amended", true}};
}

Result<std::int64_t> count_open(sqlite::Database& db) {
  return single_int(db, "SELECT count(*) FROM offline_edits WHERE state IN ('pending','conflict','failed')");
}

Result<json::Json> edits_of(sqlite::Statement& stmt) {
  json::Json edits = json::Json::array();
  for (;;) {
    auto row = step_row(stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return edits;
    auto edit = edit_from_row(stmt);
    if (!edit) return std::unexpected(edit.error());
    edits.push_back(edit->json());
  }
}

}  // namespace

std::optional<std::string> identifier_arg(const json::Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string() || !token(it->get_ref<const std::string&>())) return std::nullopt;
  return it->get<std::string>();
}

Result<json::Json> queue_edit(Replica& replica, const json::Json& args, std::int64_t now) {
  auto q = read_queue_request(args);
  if (!q) return std::unexpected(q.error());
  auto base_text = encode(q->base);
  if (!base_text) return std::unexpected(base_text.error());
  auto changes_text = encode(q->effective);
  if (!changes_text) return std::unexpected(changes_text.error());
  if (base_text->size() + changes_text->size() > kMaxNewEditBytes) return std::unexpected(Error::InvalidPage);

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto stored = load_edit(db, q->id);
  if (!stored) return std::unexpected(stored.error());
  if (*stored) {
    // The same edit again, whatever its request id, writes nothing.
    const auto& edit = **stored;
    if (edit.kind != q->kind || edit.record != q->record || edit.base != q->base || edit.changes != q->effective) {
      return std::unexpected(Error::OperationConflict);
    }
    return json::Json{{"edit", edit.json()}, {"replay", true}};
  }

  auto open = open_edit_of(db, q->kind, q->record);
  if (!open) return std::unexpected(open.error());
  if (*open) return coalesce(db, *tx, **open, *q, now);

  auto open_count = count_open(db);
  if (!open_count) return std::unexpected(open_count.error());
  if (*open_count >= kMaxOpenEdits) return std::unexpected(Error::OperationConflict);
  if (auto r = execute(db,
                       "INSERT INTO offline_edits(id,kind,record,request,base,changes,state,created_at,updated_at) "
                       "VALUES(?1,?2,?3,?4,?5,?6,'pending',?7,?7)",
                       q->id, q->kind, q->record, q->request, *base_text, *changes_text, now);
      !r) {
    return std::unexpected(r.error());
  }
  auto inserted = load_edit(db, q->id);
  if (!inserted || !*inserted) return std::unexpected(Error::Storage);
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return json::Json{{"edit", (*inserted)->json()}};
}

Result<json::Json> list_edits(Replica& replica, const json::Json& args, std::int64_t) {
  std::optional<std::string> kind;
  std::optional<std::string> record;
  if (auto it = args.find("kind"); it != args.end() && it->is_string()) {
    kind = it->get<std::string>();
    if (kind != "contact" && kind != "event") return std::unexpected(Error::InvalidPage);
  }
  if (auto it = args.find("record"); it != args.end() && it->is_string()) {
    record = it->get<std::string>();
    if (!token(*record)) return std::unexpected(Error::InvalidPage);
  }

  // One snapshot for the list and its counts; the transaction only reads.
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto stmt = prepare(db,
                      std::string("SELECT ") + kEditColumns +
                          " FROM offline_edits WHERE state IN ('pending','conflict','failed') "
                          "AND (?1 IS NULL OR kind=?1) AND (?2 IS NULL OR record=?2) ORDER BY created_at,id LIMIT ?3",
                      kind, record, kMaxListed);
  if (!stmt) return std::unexpected(stmt.error());
  auto edits = edits_of(*stmt);
  if (!edits) return std::unexpected(edits.error());

  auto count = db.prepare("SELECT count(*) FROM offline_edits WHERE state=?1 AND (?2 IS NULL OR kind=?2)");
  if (!count) return std::unexpected(Error::Storage);
  json::Json counts = json::Json::object();
  for (const char* state : {"pending", "conflict", "failed"}) {
    if (auto r = rebind(*count, state, kind); !r) return std::unexpected(r.error());
    auto row = step_row(*count);
    if (!row || !*row) return std::unexpected(Error::Storage);
    counts[state] = count->column_int64(0);
  }
  return json::Json{{"edits", std::move(*edits)}, {"counts", std::move(counts)}};
}

Result<json::Json> due_edits(Replica& replica, const json::Json&, std::int64_t now) {
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto stmt = prepare(db,
                      std::string("SELECT ") + kEditColumns +
                          " FROM offline_edits WHERE state='pending' AND (retry_at IS NULL OR retry_at<=?1) "
                          "ORDER BY created_at,id LIMIT ?2",
                      now, kMaxDue);
  if (!stmt) return std::unexpected(stmt.error());
  auto edits = edits_of(*stmt);
  if (!edits) return std::unexpected(edits.error());
  return json::Json{{"edits", std::move(*edits)}};
}

Result<json::Json> retry_edit(Replica& replica, const json::Json& args, std::int64_t now) {
  auto id = identifier_arg(args, "id");
  if (!id) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  if (auto r = execute(db,
                       "UPDATE offline_edits SET state='pending',error=NULL,retry_at=NULL,updated_at=?2 "
                       "WHERE id=?1 AND state='failed'",
                       *id, now);
      !r) {
    return std::unexpected(r.error());
  }
  if (db.changes() != 1) return std::unexpected(Error::Incomplete);
  return json::Json{{"retry", true}};
}

Result<json::Json> discard_edit(Replica& replica, const json::Json& args, std::int64_t now) {
  auto id = identifier_arg(args, "id");
  if (!id) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  if (auto r = execute(db,
                       "UPDATE offline_edits SET state='discarded',updated_at=?2 "
                       "WHERE id=?1 AND state IN ('pending','conflict','failed')",
                       *id, now);
      !r) {
    return std::unexpected(r.error());
  }
  if (db.changes() != 1) return std::unexpected(Error::Incomplete);
  return json::Json{{"discarded", true}};
}

}  // namespace ostrel::worker::offline
