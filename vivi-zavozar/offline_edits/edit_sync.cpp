// The sync side of the offline edits: the field-by-field check against the
// service's current version, the outcome the desktop reports, the owner's
// resolution of a conflict, the local patch that shows an applied edit in
// the store's mirrors before the next scan, and the contact detail cache.
#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <vector>

#include "offline_edits/edit_operations.h"
#include "offline_edits/edit_record.h"
#include "protocol/field_access.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::offline {

namespace {

using fields::member_or_null;

constexpr std::size_t kMaxVersionTokenBytes = 64;
constexpr std::size_t kMaxCachedPersonBytes = 65'536;
constexpr std::size_t kAnchorDateChars = 10;
constexpr char kExpectedUpdatedAt[] = "expected_updated_at";
constexpr std::array<std::string_view, 6> kErrorCodes = {"busy",     "offline",      "missing",
                                                         "rejected", "needs_access", "not_confirmed"};

bool base_extra(std::string_view kind, std::string_view key) {
  return key == "updated_at" || (kind == "event" && key == "anchor_date");
}

bool version_token(const json::Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return !text.empty() && text.size() <= kMaxVersionTokenBytes && text.find('\0') == std::string::npos;
}

// Loads the edit inside the open transaction: Incomplete when there is none.
Result<Edit> load_existing(sqlite::Database& db, const std::string& id) {
  auto edit = load_edit(db, id);
  if (!edit) return std::unexpected(edit.error());
  if (!*edit) return std::unexpected(Error::Incomplete);
  return std::move(**edit);
}

Result<json::Json> reload_and_commit(sqlite::Database& db, sqlite::Transaction& tx, const std::string& id) {
  auto edit = load_edit(db, id);
  if (!edit || !*edit) return std::unexpected(Error::Storage);
  if (auto r = commit(tx); !r) return std::unexpected(r.error());
  return json::Json{{"edit", (*edit)->json()}};
}

// Writes `body` back to one mirror row after the patch.
Result<void> write_patched(sqlite::Database& db, std::string_view table, const std::string& id, const json::Json& body,
                           const std::string& text) {
  auto text_member = [&](const char* key) {
    auto value = member_or_null(body, key);
    return value.is_string() ? value.get<std::string>() : std::string();
  };
  if (table == "contacts_current") {
    return execute(db, "UPDATE contacts_current SET name=?2,body=?3 WHERE id=?1", id, text_member("name"), text);
  }
  if (table == "event_history_current") {
    return execute(db, "UPDATE event_history_current SET title=?2,event_date=?3,body=?4 WHERE id=?1", id,
                   text_member("title"), text_member("event_date"), text);
  }
  return execute(db, "UPDATE contact_detail_cache SET body=?2 WHERE id=?1", id, text);
}

Result<std::optional<std::string>> read_body(sqlite::Database& db, std::string_view table, const std::string& id) {
  const char* sql = table == "contacts_current"        ? "SELECT body FROM contacts_current WHERE id=?1"
                    : table == "event_history_current" ? "SELECT body FROM event_history_current WHERE id=?1"
                                                       : "SELECT body FROM contact_detail_cache WHERE id=?1";
  auto stmt = prepare(db, sql, id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text(0));
}

// Puts the sent values into the store's own rows of the record, so local
// reads show an applied edit before the next full scan. The contact mirror
// only takes fields its record already carries, and its name.
Result<void> patch_local(sqlite::Database& db, const std::string& kind, const std::string& record, const json::Json& payload) {
  static constexpr std::string_view kContactTables[] = {"contacts_current", "contact_detail_cache"};
  static constexpr std::string_view kEventTables[] = {"event_history_current"};
  std::span<const std::string_view> tables = kind == "contact" ? std::span<const std::string_view>(kContactTables)
                                                               : std::span<const std::string_view>(kEventTables);
  for (auto table : tables) {
    auto text = read_body(db, table, record);
    if (!text) return std::unexpected(text.error());
    if (!*text) continue;
    auto body = decode(**text);
    if (!body) return std::unexpected(body.error());
    if (!body->is_object()) continue;
    for (const auto& [key, value] : payload.items()) {
      if (key == kExpectedUpdatedAt) continue;
      if (table == "contacts_current" && key != "name" && !body->contains(key)) continue;
      (*body)[key] = value;
    }
    auto encoded = encode(*body);
    if (!encoded) return std::unexpected(encoded.error());
    if (auto r = write_patched(db, table, record, *body, *encoded); !r) return r;
  }
  return {};
}

// The service's values of the changed fields, with its version token and
// day when they are strings.
json::Json remote_snapshot(const json::Json& changes, const json::Json& remote) {
  json::Json snapshot = json::Json::object();
  for (const auto& [field, value] : changes.items()) snapshot[field] = member_or_null(remote, field);
  for (const char* key : {"updated_at", "event_date"}) {
    auto value = member_or_null(remote, key);
    if (value.is_string()) snapshot[key] = value;
  }
  return snapshot;
}

}  // namespace

Result<json::Json> check_edit(Replica& replica, const json::Json& args, std::int64_t now) {
  auto id = identifier_arg(args, "id");
  auto request = identifier_arg(args, "request");
  const json::Json remote = member_or_null(args, "remote");
  if (!id || !request || !(remote.is_null() || remote.is_object())) return std::unexpected(Error::InvalidPage);

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto edit = load_existing(db, *id);
  if (!edit) return std::unexpected(edit.error());
  if (edit->state != "pending") return std::unexpected(Error::OperationConflict);
  if (!edit->changes.is_object() || !edit->base.is_object()) return std::unexpected(Error::InvalidPage);

  json::Json payload = json::Json::object();
  json::Json conflicts = json::Json::array();
  for (const auto& [field, mine] : edit->changes.items()) {
    if (remote.is_null()) {
      if (edit->forced) {
        payload[field] = mine;
      } else {
        conflicts.push_back(field);
      }
      continue;
    }
    const auto theirs = member_or_null(remote, field);
    if (same(field, theirs, mine)) continue;  // the service already has it
    if (same(field, theirs, member_or_null(edit->base, field))) {
      payload[field] = mine;  // nobody else changed it
    } else {
      conflicts.push_back(field);
    }
  }

  if (!conflicts.empty()) {
    auto snapshot = encode(remote.is_null() ? json::Json(nullptr) : remote_snapshot(edit->changes, remote));
    if (!snapshot) return std::unexpected(snapshot.error());
    auto conflict_text = encode(conflicts);
    if (!conflict_text) return std::unexpected(conflict_text.error());
    if (auto r = execute(db,
                         "UPDATE offline_edits SET state='conflict',remote=?2,conflicts=?3,error=NULL,retry_at=NULL,"
                         "updated_at=?4 WHERE id=?1",
                         *id, *snapshot, *conflict_text, now);
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = commit(*tx); !r) return std::unexpected(r.error());
    return json::Json{{"outcome", "conflict"}, {"conflicts", std::move(conflicts)}};
  }

  if (payload.empty()) {
    if (auto r = execute(db, "UPDATE offline_edits SET state='applied',error=NULL,retry_at=NULL,updated_at=?2 WHERE id=?1",
                         *id, now);
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = commit(*tx); !r) return std::unexpected(r.error());
    return json::Json{{"outcome", "applied"}};
  }

  if (auto token_value = member_or_null(remote, "updated_at"); version_token(token_value)) {
    payload[kExpectedUpdatedAt] = token_value;
  }
  // The same payload always goes out under the same request id.
  const std::string send_request = edit->sent && *edit->sent == payload ? edit->request : *request;
  auto sent_text = encode(payload);
  if (!sent_text) return std::unexpected(sent_text.error());
  if (auto r = execute(db, "UPDATE offline_edits SET request=?2,sent=?3,attempts=attempts+1,updated_at=?4 WHERE id=?1",
                       *id, send_request, *sent_text, now);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return json::Json{{"outcome", "send"},
                    {"request", send_request},
                    {"kind", edit->kind},
                    {"record", edit->record},
                    {"args", std::move(payload)}};
}

Result<json::Json> finish_edit(Replica& replica, const json::Json& args, std::int64_t now) {
  auto id = identifier_arg(args, "id");
  if (!id) return std::unexpected(Error::InvalidPage);
  std::optional<std::string> code;
  if (auto error = member_or_null(args, "error"); error.is_string()) {
    code = error.get<std::string>();
    if (std::find(kErrorCodes.begin(), kErrorCodes.end(), *code) == kErrorCodes.end()) {
      return std::unexpected(Error::InvalidPage);
    }
  }
  std::optional<std::int64_t> retry_at;
  if (auto value = member_or_null(args, "retry_at"); value.is_number_integer()) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      retry_at = value.get<std::int64_t>();
    }
  }

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto edit = load_existing(db, *id);
  if (!edit) return std::unexpected(edit.error());
  if (edit->state != "pending") return std::unexpected(Error::OperationConflict);
  const auto outcome = member_or_null(args, "outcome");

  if (outcome == "offline") {
    if (!retry_at || *retry_at < now) return std::unexpected(Error::InvalidPage);
    if (auto r = execute(db, "UPDATE offline_edits SET error=?2,retry_at=?3,updated_at=?4 WHERE id=?1", *id,
                         code.value_or("offline"), *retry_at, now);
        !r) {
      return std::unexpected(r.error());
    }
  } else if (outcome == "failed") {
    if (auto r = execute(db, "UPDATE offline_edits SET state='failed',error=?2,retry_at=NULL,updated_at=?3 WHERE id=?1",
                         *id, code.value_or("rejected"), now);
        !r) {
      return std::unexpected(r.error());
    }
  } else if (outcome == "applied") {
    if (!edit->sent) return std::unexpected(Error::Incomplete);
    if (!edit->sent->is_object()) return std::unexpected(Error::InvalidPage);
    if (auto r = execute(db, "UPDATE offline_edits SET state='applied',error=NULL,retry_at=NULL,updated_at=?2 WHERE id=?1",
                         *id, now);
        !r) {
      return std::unexpected(r.error());
    }
    if (auto r = patch_local(db, edit->kind, edit->record, *edit->sent); !r) return std::unexpected(r.error());
  } else {
    return std::unexpected(Error::InvalidPage);
  }
  return reload_and_commit(db, *tx, *id);
}

Result<json::Json> resolve_edit(Replica& replica, const json::Json& args, std::int64_t now) {
  auto id = identifier_arg(args, "id");
  auto request = identifier_arg(args, "request");
  const json::Json choices = member_or_null(args, "choices");
  if (!id || !request || !choices.is_object()) return std::unexpected(Error::InvalidPage);

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto edit = load_existing(db, *id);
  if (!edit) return std::unexpected(edit.error());
  if (edit->state != "conflict") return std::unexpected(Error::OperationConflict);
  if (!edit->conflicts || !edit->conflicts->is_array()) return std::unexpected(Error::Storage);
  std::vector<std::string> names;
  for (const auto& name : *edit->conflicts) {
    if (name.is_string()) names.push_back(name.get<std::string>());
  }
  if (choices.size() != names.size()) return std::unexpected(Error::InvalidPage);
  for (const auto& name : names) {
    if (!choices.contains(name)) return std::unexpected(Error::InvalidPage);
  }

  const bool known = edit->remote && !edit->remote->is_null();
  const json::Json snapshot = known ? *edit->remote : json::Json(nullptr);
  if (!edit->base.is_object() || !edit->changes.is_object()) return std::unexpected(Error::InvalidPage);
  json::Json base = edit->base;
  json::Json changes = edit->changes;

  for (const auto& field : names) {
    const auto& choice = choices.at(field);
    if (choice == "theirs") {
      changes.erase(field);
    } else if (choice != "mine") {
      if (!choice.is_object() || choice.size() != 1 || !choice.contains("value") || !known ||
          !valid_value(edit->kind, field, choice.at("value"))) {
        return std::unexpected(Error::InvalidPage);
      }
      changes[field] = choice.at("value");
    }
    if (known) base[field] = member_or_null(snapshot, field);
  }

  if (known) {
    for (auto it = changes.begin(); it != changes.end();) {
      it = same(it.key(), it.value(), member_or_null(snapshot, it.key())) ? changes.erase(it) : std::next(it);
    }
    if (auto token_value = member_or_null(snapshot, "updated_at"); token_value.is_string()) {
      base["updated_at"] = token_value;
    } else {
      base.erase("updated_at");
    }
    if (auto day = member_or_null(snapshot, "event_date"); edit->kind == "event" && day.is_string()) {
      auto anchor = text::first_chars(day.get_ref<const std::string&>(), kAnchorDateChars);
      base["anchor_date"] = anchor ? *anchor : day.get<std::string>();
    }
  }
  for (auto it = base.begin(); it != base.end();) {
    it = !changes.contains(it.key()) && !base_extra(edit->kind, it.key()) ? base.erase(it) : std::next(it);
  }

  const bool remaining = !changes.empty();
  auto base_text = encode(base);
  if (!base_text) return std::unexpected(base_text.error());
  auto changes_text = encode(changes);
  if (!changes_text) return std::unexpected(changes_text.error());
  if (auto r = execute(db,
                       "UPDATE offline_edits SET state=?2,base=?3,changes=?4,request=?5,forced=?6,updated_at=?7,"
                       "sent=NULL,remote=NULL,conflicts=NULL,error=NULL,retry_at=NULL WHERE id=?1",
                       *id, remaining ? "pending" : "discarded", *base_text, *changes_text, *request,
                       static_cast<std::int64_t>(!known && remaining ? 1 : 0), now);
      !r) {
    return std::unexpected(r.error());
  }
  return reload_and_commit(db, *tx, *id);
}

Result<json::Json> cache_contact(Replica& replica, const json::Json& args, std::int64_t now) {
  const json::Json person = member_or_null(args, "person");
  auto id = person.is_object() ? identifier_arg(person, "id") : std::nullopt;
  if (!id || id->size() > kMaxRecordBytes) return std::unexpected(Error::InvalidPage);
  auto body = encode(person);
  if (!body) return std::unexpected(body.error());
  if (body->size() > kMaxCachedPersonBytes) return std::unexpected(Error::InvalidPage);
  // The last call wins, even with an older `now`.
  if (auto r = execute(replica.db(),
                       "INSERT INTO contact_detail_cache(id,fetched_at,body) VALUES(?1,?2,?3) "
                       "ON CONFLICT(id) DO UPDATE SET fetched_at=excluded.fetched_at,body=excluded.body",
                       *id, now, *body);
      !r) {
    return std::unexpected(r.error());
  }
  return json::Json{{"saved", true}};
}

Result<json::Json> cached_contact(Replica& replica, const json::Json& args, std::int64_t) {
  auto record = identifier_arg(args, "record");
  if (!record) return std::unexpected(Error::InvalidPage);
  auto stmt = prepare(replica.db(), "SELECT fetched_at,body FROM contact_detail_cache WHERE id=?1", *record);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return json::Json{{"cached", nullptr}};
  auto person = decode(stmt->column_text(1));
  if (!person) return std::unexpected(person.error());
  return json::Json{{"cached", {{"fetchedAt", stmt->column_int64(0)}, {"person", std::move(*person)}}}};
}

}  // namespace ostrel::worker::offline
