#include "sources/social_mirror/keyed_state.h"

#include <array>
#include <vector>

#include "protocol/handlers.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::keyed_state {

namespace {

using json::Json;

// One prune: every entry of the group beyond its `keep` newest goes. The
// group is counted first, so a put below the bound sorts nothing, and the
// surplus is taken from the oldest end.
struct Prune {
  const char* count;
  const char* remove_oldest;  // ?1 = how many
  std::int64_t keep;
};

// Everything that tells the two stores apart. All SQL is fixed text.
struct Store {
  bool (*key_ok)(std::string_view);
  std::size_t max_body;
  const char* get;
  const char* upsert;
  std::vector<Prune> prunes;
  const char* list;  // ?1 = limit
  std::int64_t list_limit;
  const char* clear;
  const char* remove;
};

const Store& mirror() {
  static const Store store{
      mirror_key_ok,
      kMaxMirrorBodyBytes,
      "SELECT body FROM social_mirror_state WHERE key=?1",
      "INSERT INTO social_mirror_state(key,body,updated_at) VALUES(?1,?2,?3) "
      "ON CONFLICT(key) DO UPDATE SET body=excluded.body,updated_at=excluded.updated_at",
      {{"SELECT COUNT(*) FROM social_mirror_state WHERE substr(key,1,5)='item:'",
        "DELETE FROM social_mirror_state WHERE key IN (SELECT key FROM social_mirror_state "
        "WHERE substr(key,1,5)='item:' ORDER BY updated_at ASC,key DESC LIMIT ?1)",
        kKeptMirrorItems}},
      "SELECT body FROM social_mirror_state WHERE substr(key,1,5)='item:' ORDER BY updated_at DESC,key ASC LIMIT ?1",
      kListedMirrorItems,
      "DELETE FROM social_mirror_state WHERE substr(key,1,5)='item:'",
      "DELETE FROM social_mirror_state WHERE key=?1",
  };
  return store;
}

const Store& relationships() {
  static const Store store{
      relationship_key_ok,
      kMaxRelationshipBodyBytes,
      "SELECT body FROM instagram_relationships_state WHERE key=?1",
      "INSERT INTO instagram_relationships_state(key,body,updated_at) VALUES(?1,?2,?3) "
      "ON CONFLICT(key) DO UPDATE SET body=excluded.body,updated_at=excluded.updated_at",
      {{"SELECT COUNT(*) FROM instagram_relationships_state WHERE key<>'settings' AND substr(key,1,8)<>'profile:'",
        "DELETE FROM instagram_relationships_state WHERE key IN (SELECT key FROM instagram_relationships_state "
        "WHERE key<>'settings' AND substr(key,1,8)<>'profile:' ORDER BY updated_at ASC,key DESC LIMIT ?1)",
        kKeptRelationshipRecords},
       {"SELECT COUNT(*) FROM instagram_relationships_state WHERE substr(key,1,8)='profile:'",
        "DELETE FROM instagram_relationships_state WHERE key IN (SELECT key FROM instagram_relationships_state "
        "WHERE substr(key,1,8)='profile:' ORDER BY updated_at ASC,key DESC LIMIT ?1)",
        kKeptRelationshipProfiles}},
      "SELECT body FROM instagram_relationships_state WHERE key<>'settings' ORDER BY updated_at ASC,key ASC LIMIT ?1",
      kListedRelationshipEntries,
      "DELETE FROM instagram_relationships_state WHERE key<>'settings'",
      "DELETE FROM instagram_relationships_state WHERE key=?1",
  };
  return store;
}

bool user_name_ok(std::string_view name) {
  if (name.empty() || name.size() > 30) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::string> valid_key(const Store& store, const std::optional<std::string>& key) {
  if (!key || !store.key_ok(*key)) return std::unexpected(Error::InvalidPage);
  return *key;
}

Result<Json> get(Replica& replica, const Store& store, const std::optional<std::string>& key) {
  auto checked = valid_key(store, key);
  if (!checked) return std::unexpected(checked.error());
  auto stmt = prepare(replica.db(), store.get, *checked);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Json{{"value", nullptr}};
  auto body = decode(stmt->column_text(0));
  if (!body) return std::unexpected(body.error());
  return Json{{"value", std::move(*body)}};
}

Result<void> run_prune(sqlite::Database& db, const Prune& prune) {
  auto count = prepare(db, prune.count);
  if (!count) return std::unexpected(count.error());
  auto row = step_row(*count);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(Error::Storage);
  std::int64_t surplus = count->column_int64(0) - prune.keep;
  if (surplus <= 0) return {};
  return execute(db, prune.remove_oldest, surplus);
}

Result<Json> put(Replica& replica, const Store& store, const std::optional<std::string>& key, const Json& value,
                 std::int64_t now) {
  auto checked = valid_key(store, key);
  if (!checked) return std::unexpected(checked.error());
  if (!value.is_object()) return std::unexpected(Error::InvalidPage);
  std::string body = json::dump(value);
  if (body.size() > store.max_body) return std::unexpected(Error::InvalidPage);

  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  if (auto r = execute(db, store.upsert, *checked, body, now); !r) return std::unexpected(r.error());
  for (const auto& prune : store.prunes) {
    if (auto r = run_prune(db, prune); !r) return std::unexpected(r.error());
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"saved", true}};
}

Result<Json> list(Replica& replica, const Store& store) {
  auto stmt = prepare(replica.db(), store.list, store.list_limit);
  if (!stmt) return std::unexpected(stmt.error());
  Json items = Json::array();
  while (true) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) return Json{{"items", std::move(items)}};
    auto body = decode(stmt->column_text(0));
    if (!body) return std::unexpected(body.error());
    items.push_back(std::move(*body));
  }
}

Result<Json> run(Replica& replica, const Store& store, std::string_view operation, const std::optional<std::string>& key,
                 const Json& value, std::int64_t now) {
  if (operation == "get") return get(replica, store, key);
  if (operation == "put") return put(replica, store, key, value, now);
  if (operation == "list") return list(replica, store);
  if (operation == "clear") {
    if (auto r = execute(replica.db(), store.clear); !r) return std::unexpected(r.error());
    return Json{{"cleared", true}};
  }
  if (operation == "delete") {
    auto checked = valid_key(store, key);
    if (!checked) return std::unexpected(checked.error());
    if (auto r = execute(replica.db(), store.remove, *checked); !r) return std::unexpected(r.error());
    return Json{{"deleted", true}};
  }
  return std::unexpected(Error::InvalidPage);
}

Result<void> create_table(Replica& replica, const char* sql) {
  if (!create_schema(replica, sql)) return std::unexpected(Error::Storage);
  return {};
}

std::optional<std::string> optional_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

}  // namespace

bool mirror_key_ok(std::string_view key) {
  if (key == "settings") return true;
  constexpr std::string_view kItem = "item:";
  if (!key.starts_with(kItem)) return false;
  std::string_view rest = key.substr(kItem.size());
  auto colon = rest.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view kind = rest.substr(0, colon);
  if (kind != "post" && kind != "story") return false;
  return text::ascii_digits(rest.substr(colon + 1), 1, 80);
}

bool relationship_key_ok(std::string_view key) {
  if (key == "settings") return true;
  std::array<std::string_view, 3> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    auto colon = key.find(':', start);
    std::string_view part = key.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
    if (count == parts.size()) return false;
    parts[count++] = part;
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count != 3) return false;
  if (parts[1] != "followers" && parts[1] != "following") return false;
  if (parts[0] == "scan" || parts[0] == "changes") return text::ascii_digits(parts[2], 1, 10);
  if (parts[0] == "profile") return user_name_ok(parts[2]);
  return false;
}

Result<void> initialize_social_mirror(Replica& replica) {
  return create_table(replica,
                      "CREATE TABLE IF NOT EXISTS social_mirror_state(key TEXT PRIMARY KEY,body TEXT NOT NULL,"
                      "updated_at INTEGER NOT NULL)");
}

Result<void> initialize_instagram_relationships(Replica& replica) {
  return create_table(replica,
                      "CREATE TABLE IF NOT EXISTS instagram_relationships_state(key TEXT PRIMARY KEY,body TEXT NOT NULL,"
                      "updated_at INTEGER NOT NULL)");
}

Result<Json> social_mirror_state(Replica& replica, std::string_view operation, const std::optional<std::string>& key,
                                 const Json& value, std::int64_t now) {
  return run(replica, mirror(), operation, key, value, now);
}

Result<Json> instagram_relationships_state(Replica& replica, std::string_view operation,
                                           const std::optional<std::string>& key, const Json& value, std::int64_t now) {
  return run(replica, relationships(), operation, key, value, now);
}

void register_handlers(Handlers& handlers) {
  handlers.add(Command::social_mirror_state, [](Replica& replica, const Json& f) {
    return social_mirror_state(replica, f["operation"].get_ref<const std::string&>(), optional_text(f["key"]), f["value"],
                               f["now"].get<std::int64_t>());
  });
  handlers.add(Command::instagram_relationships_state, [](Replica& replica, const Json& f) {
    return instagram_relationships_state(replica, f["operation"].get_ref<const std::string&>(), optional_text(f["key"]),
                                         f["value"], f["now"].get<std::int64_t>());
  });
}

}  // namespace ostrel::worker::keyed_state
