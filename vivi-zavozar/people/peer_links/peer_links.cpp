#include "people/peer_links/peer_links.h"

#include <algorithm>
#include <array>

#include "people/contacts/contact_mirror.h"
#include "protocol/field_access.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/synced_state.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker {

namespace {

using fields::member_or_null;

constexpr std::size_t kMaxLinkKeyBytes = 330;
constexpr std::size_t kMaxPeerBytes = 320;
constexpr std::size_t kMaxStateBytes = 16'384;
constexpr std::size_t kMaxPersonPeers = 100;
constexpr std::size_t kMaxPersonInstagram = 20;
constexpr char kStorage[] = "encrypted_local_association";

constexpr std::array<std::string_view, 5> kLinkKeyPrefixes = {"phone:", "email:", "whatsapp-lid:", "signal:",
                                                              "telegram:user:"};
constexpr std::array<std::string_view, 4> kSources = {"messages", "whatsapp", "telegram", "signal"};

// The link's person as the interface shows it, from the contact body.
json::Json link_person(const json::Json& body) {
  return json::Json{{"id", member_or_null(body, "id")},
                    {"name", member_or_null(body, "name")},
                    {"relationship", member_or_null(body, "relationship")},
                    {"profile_image_url", member_or_null(body, "profile_image_url")}};
}

constexpr char kSelectLinkState[] = "SELECT body FROM peer_link_sync WHERE link_key=?1";

Result<json::Json> peer_link_sync(Replica& replica, const json::Json& fields) {
  const auto& link_key = fields::text(fields, "link_key");
  if (!link_key_ok(link_key)) return std::unexpected(Error::InvalidPage);
  return sync_keyed_state(replica.db(),
                          "INSERT INTO peer_link_sync(link_key,body) VALUES(?1,?2) "
                          "ON CONFLICT(link_key) DO UPDATE SET body=excluded.body",
                          kSelectLinkState, link_key, fields.at("value"), kMaxStateBytes);
}

Result<bool> contact_exists(Replica& replica, const std::string& id) {
  auto stmt = prepare(replica.db(), "SELECT 1 FROM contacts_current WHERE id=?1", id);
  if (!stmt) return std::unexpected(stmt.error());
  return step_row(*stmt);
}

Result<void> save_peer_link(Replica& replica, const std::string& link_key, const json::Json& fields) {
  auto person_id = fields::optional_text(fields, "person_id");
  auto source = fields::optional_text(fields, "source");
  auto peer = fields::optional_text(fields, "peer");
  if (!person_id || !token(*person_id)) return std::unexpected(Error::InvalidPage);
  if (!source || std::find(kSources.begin(), kSources.end(), *source) == kSources.end()) {
    return std::unexpected(Error::InvalidPage);
  }
  if (!peer || !peer_ok(*peer)) return std::unexpected(Error::InvalidPage);
  auto exists = contact_exists(replica, *person_id);
  if (!exists) return std::unexpected(exists.error());
  if (!*exists) return std::unexpected(Error::InvalidPage);
  return execute(replica.db(),
                 "INSERT INTO peer_contact_links(link_key,source,peer,person_id,active,updated_at) "
                 "VALUES(?1,?2,?3,?4,1,CAST(strftime('%s','now') AS INTEGER)) "
                 "ON CONFLICT(link_key) DO UPDATE SET source=excluded.source,peer=excluded.peer,"
                 "person_id=excluded.person_id,active=1,updated_at=excluded.updated_at",
                 link_key, *source, *peer, *person_id);
}

Result<json::Json> peer_contact_link(Replica& replica, const json::Json& fields) {
  const auto& link_key = fields::text(fields, "link_key");
  if (!link_key_ok(link_key)) return std::unexpected(Error::InvalidPage);
  const auto& operation = fields::text(fields, "operation");
  if (operation == "save") {
    if (auto r = save_peer_link(replica, link_key, fields); !r) return std::unexpected(r.error());
  } else if (operation == "unlink") {
    if (auto r = execute(replica.db(),
                         "UPDATE peer_contact_links SET active=0,updated_at=CAST(strftime('%s','now') AS INTEGER) "
                         "WHERE link_key=?1",
                         link_key);
        !r) {
      return std::unexpected(r.error());
    }
  } else if (operation != "get") {
    return std::unexpected(Error::InvalidPage);
  }
  auto link = active_peer_link(replica, link_key);
  if (!link) return std::unexpected(link.error());
  return json::Json{{"link", link->value_or(nullptr)}, {"storage", kStorage}};
}

Result<json::Json> person_links(Replica& replica, const json::Json& fields) {
  const auto& person_id = fields::text(fields, "person_id");
  if (!token(person_id)) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();

  json::Json peers = json::Json::array();
  auto peer_rows = prepare(db,
                           "SELECT link_key,source,peer,updated_at FROM peer_contact_links "
                           "WHERE person_id=?1 AND active=1 ORDER BY updated_at DESC,link_key ASC LIMIT ?2",
                           person_id, static_cast<std::int64_t>(kMaxPersonPeers));
  if (!peer_rows) return std::unexpected(peer_rows.error());
  for (;;) {
    auto row = step_row(*peer_rows);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    peers.push_back({{"linkKey", peer_rows->column_text(0)},
                     {"source", peer_rows->column_text(1)},
                     {"peer", peer_rows->column_text(2)},
                     {"updatedAt", peer_rows->column_int64(3)}});
  }

  json::Json instagram = json::Json::array();
  auto instagram_rows = prepare(db,
                                "SELECT instagram_id,updated_at FROM instagram_contact_links "
                                "WHERE person_id=?1 AND active=1 ORDER BY updated_at DESC,instagram_id ASC LIMIT ?2",
                                person_id, static_cast<std::int64_t>(kMaxPersonInstagram));
  if (!instagram_rows) return std::unexpected(instagram_rows.error());
  for (;;) {
    auto row = step_row(*instagram_rows);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    instagram.push_back({{"instagramId", instagram_rows->column_text(0)}, {"updatedAt", instagram_rows->column_int64(1)}});
  }

  auto body = contact_body(replica, person_id);
  if (!body) return std::unexpected(body.error());
  bool available = body->has_value();
  return json::Json{
      {"owner", replica.owner()},
      {"personId", person_id},
      {"available", available},
      {"communicationHandles", available ? member_or_null(**body, "communication_handles") : json::Json::array()},
      {"instagramUsernames", available ? member_or_null(**body, "instagram_usernames") : json::Json::array()},
      {"peers", std::move(peers)},
      {"instagram", std::move(instagram)},
  };
}

}  // namespace

Result<void> initialize_peer_links(Replica& replica) {
  if (!create_schema(replica, 
          "CREATE TABLE IF NOT EXISTS peer_contact_links(link_key TEXT PRIMARY KEY,source TEXT NOT NULL,"
          "peer TEXT NOT NULL,person_id TEXT NOT NULL,active INTEGER NOT NULL CHECK(active IN (0,1)),"
          "updated_at INTEGER NOT NULL);"
          "CREATE INDEX IF NOT EXISTS peer_contact_links_person ON peer_contact_links(person_id,active);"
          "CREATE TABLE IF NOT EXISTS peer_link_sync(link_key TEXT PRIMARY KEY,body TEXT NOT NULL);")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

bool link_key_ok(std::string_view key) {
  if (key.empty() || key.size() > kMaxLinkKeyBytes) return false;
  auto points = text::code_points(key);
  if (!points) return false;
  for (char32_t c : *points) {
    if (c < 0x21 || (c >= 0x7F && c <= 0x9F) || text::unicode_space(c)) return false;
  }
  for (auto prefix : kLinkKeyPrefixes) {
    if (key.size() > prefix.size() && key.starts_with(prefix)) return true;
  }
  return false;
}

bool peer_ok(std::string_view peer) {
  return !peer.empty() && peer.size() <= kMaxPeerBytes && text::free_of_controls(peer);
}

Result<std::optional<json::Json>> active_peer_link(Replica& replica, const std::string& link_key) {
  auto stmt = prepare(replica.db(),
                      "SELECT l.source,l.peer,l.person_id,l.updated_at,c.id IS NOT NULL,c.body "
                      "FROM peer_contact_links l LEFT JOIN contacts_current c ON c.id=l.person_id "
                      "WHERE l.link_key=?1 AND l.active=1",
                      link_key);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<json::Json>();
  bool available = stmt->column_int64(4) != 0;
  json::Json person = nullptr;
  if (available) {
    auto body = decode(stmt->column_text(5));
    if (!body) return std::unexpected(body.error());
    person = link_person(*body);
  }
  return std::optional<json::Json>(json::Json{
      {"linkKey", link_key},
      {"source", stmt->column_text(0)},
      {"peer", stmt->column_text(1)},
      {"personId", stmt->column_text(2)},
      {"updatedAt", stmt->column_int64(3)},
      {"available", available},
      {"person", std::move(person)},
  });
}

Result<std::optional<json::Json>> explicit_peer_match(Replica& replica, const std::string& key) {
  if (!link_key_ok(key)) return std::optional<json::Json>();
  auto link = active_peer_link(replica, key);
  if (!link || !*link) return link;
  json::Json matches = json::Json::array();
  const auto& person = (**link)["person"];
  if (!person.is_null()) {
    matches.push_back({{"id", person["id"]},
                       {"name", person["name"]},
                       {"profile_image_url", person["profile_image_url"]},
                       {"basis", "explicit_link"}});
  }
  return std::optional<json::Json>(std::move(matches));
}

void register_peer_links_handlers(Handlers& handlers) {
  handlers.add(Command::peer_link_sync, peer_link_sync);
  handlers.add(Command::peer_contact_link, peer_contact_link);
  handlers.add(Command::person_links, person_links);
}

}  // namespace ostrel::worker
