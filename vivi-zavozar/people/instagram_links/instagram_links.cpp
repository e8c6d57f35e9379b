#include "people/instagram_links/instagram_links.h"

#include "protocol/field_access.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/synced_state.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker {

namespace {

using fields::member_or_null;

constexpr std::size_t kMaxStateBytes = 16'384;
constexpr std::size_t kMaxContextIds = 40;
constexpr std::size_t kMaxAvatarPersons = 100;
constexpr std::size_t kContextNameChars = 300;
constexpr std::size_t kContextRelationshipChars = 200;
constexpr char kStorage[] = "encrypted_local_association";

Result<json::Json> instagram_link_sync(Replica& replica, const json::Json& fields) {
  const auto& id = fields::text(fields, "instagram_id");
  if (!instagram_id_ok(id)) return std::unexpected(Error::InvalidPage);
  return sync_keyed_state(replica.db(),
                          "INSERT INTO instagram_link_sync(instagram_id,body) VALUES(?1,?2) "
                          "ON CONFLICT(instagram_id) DO UPDATE SET body=excluded.body",
                          "SELECT body FROM instagram_link_sync WHERE instagram_id=?1", id, fields.at("value"),
                          kMaxStateBytes);
}

Result<json::Json> instagram_contact_link(Replica& replica, const json::Json& fields) {
  const auto& id = fields::text(fields, "instagram_id");
  if (!instagram_id_ok(id)) return std::unexpected(Error::InvalidPage);
  const auto& operation = fields::text(fields, "operation");
  auto& db = replica.db();
  if (operation == "save") {
    auto person_id = fields::optional_text(fields, "person_id");
    if (!person_id || !token(*person_id)) return std::unexpected(Error::InvalidPage);
    auto exists = prepare(db, "SELECT 1 FROM contacts_current WHERE id=?1", *person_id);
    if (!exists) return std::unexpected(exists.error());
    auto found = step_row(*exists);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::unexpected(Error::InvalidPage);
    if (auto r = execute(db,
                         "INSERT INTO instagram_contact_links(instagram_id,person_id,active,updated_at) "
                         "VALUES(?1,?2,1,CAST(strftime('%s','now') AS INTEGER)) "
                         "ON CONFLICT(instagram_id) DO UPDATE SET person_id=excluded.person_id,active=1,"
                         "updated_at=excluded.updated_at",
                         id, *person_id);
        !r) {
      return std::unexpected(r.error());
    }
  } else if (operation == "unlink") {
    if (auto r = execute(db,
                         "UPDATE instagram_contact_links SET active=0,updated_at=CAST(strftime('%s','now') AS INTEGER) "
                         "WHERE instagram_id=?1",
                         id);
        !r) {
      return std::unexpected(r.error());
    }
  } else if (operation != "get") {
    return std::unexpected(Error::InvalidPage);
  }
  return instagram_link_get(replica, id);
}

Result<json::Json> instagram_link_context(Replica& replica, const json::Json& fields) {
  const auto& ids = fields.at("ids");
  if (ids.size() > kMaxContextIds) return std::unexpected(Error::InvalidPage);
  for (const auto& id : ids) {
    if (!instagram_id_ok(id.get_ref<const std::string&>())) return std::unexpected(Error::InvalidPage);
  }
  json::Json items = json::Json::array();
  for (const auto& id : ids) {
    auto answer = instagram_link_get(replica, id.get<std::string>());
    if (!answer) return std::unexpected(answer.error());
    const auto& link = (*answer)["link"];
    if (link.is_null() || link["available"] != true) continue;
    const auto& person = link["person"];
    auto cut = [&](const char* key, std::size_t chars) -> json::Json {
      auto value = member_or_null(person, key);
      if (!value.is_string()) return nullptr;
      auto kept = text::first_chars(value.get_ref<const std::string&>(), chars);
      return kept ? json::Json(*kept) : json::Json(nullptr);
    };
    items.push_back({{"instagramId", id},
                     {"personId", link["personId"]},
                     {"name", cut("name", kContextNameChars)},
                     {"relationship", cut("relationship", kContextRelationshipChars)}});
  }
  return json::Json{{"items", std::move(items)}, {"source", "explicit_local_links"}, {"limit", kMaxContextIds}};
}

Result<json::Json> instagram_avatar_links(Replica& replica, const json::Json& fields) {
  const auto& person_ids = fields.at("person_ids");
  if (person_ids.size() > kMaxAvatarPersons) return std::unexpected(Error::InvalidPage);
  for (const auto& id : person_ids) {
    if (!token(id.get_ref<const std::string&>())) return std::unexpected(Error::InvalidPage);
  }
  auto stmt = replica.db().prepare(
      "SELECT l.instagram_id FROM instagram_contact_links l JOIN contacts_current c ON c.id=l.person_id "
      "WHERE l.person_id=?1 AND l.active=1 ORDER BY l.updated_at DESC,l.instagram_id ASC LIMIT 1");
  if (!stmt) return std::unexpected(Error::Storage);
  json::Json links = json::Json::object();
  for (const auto& id : person_ids) {
    const auto& person_id = id.get_ref<const std::string&>();
    if (auto r = rebind(*stmt, person_id); !r) return std::unexpected(r.error());
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (*row) links[person_id] = stmt->column_text(0);
  }
  return json::Json{{"links", std::move(links)}};
}

}  // namespace

Result<void> initialize_instagram_links(Replica& replica) {
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS instagram_contact_links(instagram_id TEXT PRIMARY KEY,person_id TEXT NOT NULL,"
          "active INTEGER NOT NULL CHECK(active IN (0,1)),updated_at INTEGER NOT NULL);"
          "CREATE TABLE IF NOT EXISTS instagram_link_sync(instagram_id TEXT PRIMARY KEY,body TEXT NOT NULL);")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

Result<json::Json> instagram_link_get(Replica& replica, const std::string& instagram_id) {
  if (!instagram_id_ok(instagram_id)) return std::unexpected(Error::InvalidPage);
  auto stmt = prepare(replica.db(),
                      "SELECT l.person_id,l.updated_at,c.id IS NOT NULL,c.body FROM instagram_contact_links l "
                      "LEFT JOIN contacts_current c ON c.id=l.person_id WHERE l.instagram_id=?1 AND l.active=1",
                      instagram_id);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  json::Json link = nullptr;
  if (*row) {
    bool available = stmt->column_int64(2) != 0;
    json::Json person = nullptr;
    if (available) {
      auto body = decode(stmt->column_text(3));
      if (!body) return std::unexpected(body.error());
      person = {{"id", member_or_null(*body, "id")},
                {"name", member_or_null(*body, "name")},
                {"relationship", member_or_null(*body, "relationship")}};
    }
    link = {{"instagramId", instagram_id},
            {"personId", stmt->column_text(0)},
            {"updatedAt", stmt->column_int64(1)},
            {"available", available},
            {"person", std::move(person)}};
  }
  return json::Json{{"link", std::move(link)}, {"storage", kStorage}, {"cloudContactChanged", false}};
}

void register_instagram_links_handlers(Handlers& handlers) {
  handlers.add(Command::instagram_link_sync, instagram_link_sync);
  handlers.add(Command::instagram_contact_link, instagram_contact_link);
  handlers.add(Command::instagram_link_context, instagram_link_context);
  handlers.add(Command::instagram_avatar_links, instagram_avatar_links);
}

}  // namespace ostrel::worker
