#include "sources/linkedin/linkedin.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "protocol/handlers.h"
#include "social/json_values.h"
#include "store/replica.h"
#include "store/schema_batch.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::linkedin {

namespace {

using json::Json;
using social::bounded_text;
using social::member;

constexpr std::size_t kMaxMessageIdBytes = 128;
constexpr std::size_t kMaxSenderBytes = 400;
constexpr std::size_t kMaxMessageBodyBytes = 16'384;

std::unexpected<Error> invalid() { return std::unexpected(Error::InvalidPage); }

bool profile_character_ok(char32_t c) {
  bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
  return c != U'/' && !control && !text::unicode_space(c) && !text::unicode_uppercase(c);
}

bool person_text_ok(const Json& value) { return value.is_string() && token(value.get_ref<const std::string&>()); }

// A person or account id: absent, null, or a token.
std::optional<std::optional<std::string>> optional_id(const Json& value) {
  if (value.is_null()) return std::optional<std::string>();
  if (!person_text_ok(value)) return std::nullopt;
  return std::optional<std::string>(value.get<std::string>());
}

Result<std::string> profile_key_of(const Json& args) {
  const Json& key = member(args, "profileKey");
  if (!key.is_string() || !profile_key_ok(key.get_ref<const std::string&>())) return invalid();
  return key.get<std::string>();
}

Result<Json> put(Replica& replica, const Json& args, std::int64_t now) {
  auto key = profile_key_of(args);
  if (!key) return std::unexpected(key.error());
  const Json& body = member(args, "body");
  if (!body.is_object()) return invalid();
  std::string text = json::dump(body);
  if (text.size() > kMaxLinkBodyBytes) return invalid();
  auto person = optional_id(member(args, "personId"));
  auto account = optional_id(member(args, "accountId"));
  if (!person || !account) return invalid();
  // A put never clears a contact or an account once recorded.
  if (auto r = execute(replica.db(),
                       "INSERT INTO linkedin_links(profile_key,person_id,account_id,body,updated_at) VALUES(?1,?2,?3,?4,?5) "
                       "ON CONFLICT(profile_key) DO UPDATE SET person_id=COALESCE(excluded.person_id,person_id),"
                       "account_id=COALESCE(excluded.account_id,account_id),body=excluded.body,updated_at=excluded.updated_at",
                       *key, *person, *account, text, now);
      !r) {
    return std::unexpected(r.error());
  }
  return linkedin_link(replica, *key);
}

bool message_ok(const Json& m) {
  auto non_empty = [&](const char* name) {
    const Json& v = member(m, name);
    return bounded_text(v, kMaxMessageIdBytes) && !v.get_ref<const std::string&>().empty();
  };
  if (!non_empty("id") || !non_empty("conversation")) return false;
  const Json& key = member(m, "profileKey");
  if (!key.is_string() || !profile_key_ok(key.get_ref<const std::string&>())) return false;
  const Json& direction = member(m, "direction");
  if (!direction.is_string() || (direction != "in" && direction != "out")) return false;
  auto at = social::json_int64(member(m, "at"));
  if (!at || *at <= 0) return false;
  return bounded_text(member(m, "sender"), kMaxSenderBytes) && bounded_text(member(m, "body"), kMaxMessageBodyBytes);
}

Result<Json> save_messages(Replica& replica, const Json& args) {
  const Json& messages = member(args, "messages");
  if (!messages.is_array() || messages.size() > kMaxSavedMessages) return invalid();
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto insert = db.prepare("INSERT OR IGNORE INTO linkedin_messages(id,conversation,profile_key,direction,at,sender,body) "
                           "VALUES(?1,?2,?3,?4,?5,?6,?7)");
  if (!insert) return std::unexpected(Error::Storage);
  std::int64_t added = 0;
  for (const auto& m : messages) {
    if (!message_ok(m)) return invalid();
    auto text = [&](const char* name) -> const std::string& { return m[name].get_ref<const std::string&>(); };
    if (auto r = rebind(*insert, text("id"), text("conversation"), text("profileKey"), text("direction"),
                        *social::json_int64(m["at"]), text("sender"), text("body"));
        !r) {
      return std::unexpected(r.error());
    }
    if (!insert->run()) return std::unexpected(Error::Storage);
    added += db.changes();
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return Json{{"added", added}, {"owner", replica.owner()}};
}

struct Message {
  std::string id;
  std::string profile_key;
  std::string direction;
  std::int64_t at = 0;
  std::string sender;
  std::string body;
};

Result<Json> messages_for(Replica& replica, const Json& args) {
  const Json& person = member(args, "personId");
  if (!person_text_ok(person)) return invalid();
  auto& db = replica.db();
  auto keys = prepare(db, "SELECT profile_key FROM linkedin_links WHERE person_id=?1 ORDER BY profile_key LIMIT ?2",
                      person.get_ref<const std::string&>(), kMaxPersonProfiles);
  if (!keys) return std::unexpected(keys.error());
  std::vector<std::string> profile_keys;
  while (true) {
    auto row = step_row(*keys);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    profile_keys.push_back(keys->column_text(0));
  }

  auto count = db.prepare("SELECT COUNT(*) FROM linkedin_messages WHERE profile_key=?1");
  auto newest = db.prepare("SELECT id,direction,at,sender,body FROM linkedin_messages WHERE profile_key=?1 "
                           "ORDER BY at DESC,id ASC LIMIT ?2");
  if (!count || !newest) return std::unexpected(Error::Storage);
  std::int64_t total = 0;
  std::vector<Message> messages;
  for (const auto& key : profile_keys) {
    if (auto r = rebind(*count, key); !r) return std::unexpected(r.error());
    auto counted = step_row(*count);
    if (!counted) return std::unexpected(counted.error());
    if (!*counted) return std::unexpected(Error::Storage);
    total += count->column_int64(0);
    if (auto r = rebind(*newest, key, kMaxPersonMessages); !r) return std::unexpected(r.error());
    while (true) {
      auto row = step_row(*newest);
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      messages.push_back(Message{newest->column_text(0), key, newest->column_text(1), newest->column_int64(2),
                                 newest->column_text(3), newest->column_text(4)});
    }
  }
  // The person's 200 newest messages across profiles, answered oldest first.
  std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) { return a.at > b.at; });
  if (messages.size() > static_cast<std::size_t>(kMaxPersonMessages)) messages.resize(kMaxPersonMessages);
  std::reverse(messages.begin(), messages.end());

  Json list = Json::array();
  for (auto& m : messages) {
    list.push_back(Json{{"at", m.at},
                        {"body", std::move(m.body)},
                        {"direction", std::move(m.direction)},
                        {"id", std::move(m.id)},
                        {"profileKey", std::move(m.profile_key)},
                        {"sender", std::move(m.sender)}});
  }
  return Json{{"messages", std::move(list)},
              {"owner", replica.owner()},
              {"personId", person},
              {"profileKeys", profile_keys},
              {"total", total}};
}

Result<Json> messages_count(Replica& replica) {
  auto messages = single_int(replica.db(), "SELECT COUNT(*) FROM linkedin_messages");
  if (!messages) return std::unexpected(messages.error());
  auto linked = single_int(replica.db(), "SELECT COUNT(*) FROM linkedin_links WHERE account_id IS NOT NULL");
  if (!linked) return std::unexpected(linked.error());
  return Json{{"linkedContacts", *linked}, {"messages", *messages}, {"owner", replica.owner()}};
}

}  // namespace

bool profile_key_ok(std::string_view key) {
  std::string_view rest;
  if (key.starts_with("in/")) {
    rest = key.substr(3);
  } else if (key.starts_with("pub/")) {
    rest = key.substr(4);
  } else {
    return false;
  }
  if (rest.empty() || rest.size() > kMaxProfileRestBytes) return false;
  auto points = text::code_points(rest);
  return points && std::all_of(points->begin(), points->end(), profile_character_ok);
}

Result<void> initialize_linkedin(Replica& replica) {
  if (!create_schema(replica, "CREATE TABLE IF NOT EXISTS linkedin_links(profile_key TEXT PRIMARY KEY,person_id TEXT,"
                         "account_id TEXT,body TEXT NOT NULL,updated_at INTEGER NOT NULL);"
                         "CREATE INDEX IF NOT EXISTS linkedin_links_person ON linkedin_links(person_id);"
                         "CREATE TABLE IF NOT EXISTS linkedin_messages(id TEXT PRIMARY KEY,conversation TEXT NOT NULL,"
                         "profile_key TEXT NOT NULL,direction TEXT NOT NULL CHECK(direction IN ('in','out')),"
                         "at INTEGER NOT NULL,sender TEXT NOT NULL,body TEXT NOT NULL);"
                         "CREATE INDEX IF NOT EXISTS linkedin_messages_profile ON linkedin_messages(profile_key,at);")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

Result<Json> linkedin_link(Replica& replica, std::string_view profile_key) {
  auto& db = replica.db();
  auto stmt = prepare(db, "SELECT person_id,account_id,body,updated_at FROM linkedin_links WHERE profile_key=?1",
                      profile_key);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  Json key(profile_key);
  if (!*row) return Json{{"link", nullptr}, {"profileKey", std::move(key)}};
  auto person = stmt->column_optional_text(0);
  auto account = stmt->column_optional_text(1);
  auto body = decode(stmt->column_text(2));
  if (!body) return std::unexpected(body.error());
  std::int64_t updated_at = stmt->column_int64(3);

  bool available = false;
  Json name = nullptr;
  if (person) {
    auto contact = prepare(db, "SELECT name FROM contacts_current WHERE id=?1", *person);
    if (!contact) return std::unexpected(contact.error());
    auto found = step_row(*contact);
    if (!found) return std::unexpected(found.error());
    if (*found) {
      available = true;
      name = contact->column_text(0);
    }
  }
  Json link = {{"accountId", account ? Json(*account) : Json(nullptr)},
               {"available", available},
               {"body", std::move(*body)},
               {"name", std::move(name)},
               {"personId", person ? Json(*person) : Json(nullptr)},
               {"updatedAt", updated_at}};
  return Json{{"link", std::move(link)}, {"profileKey", std::move(key)}};
}

Result<Json> linkedin(Replica& replica, std::string_view operation, const Json& args, std::int64_t now) {
  if (operation == "get") {
    auto key = profile_key_of(args);
    if (!key) return std::unexpected(key.error());
    return linkedin_link(replica, *key);
  }
  if (operation == "put") return put(replica, args, now);
  if (operation == "messages_for") return messages_for(replica, args);
  if (operation == "save_messages") return save_messages(replica, args);
  if (operation == "messages_count") return messages_count(replica);
  if (operation == "directory") return linkedin_directory(replica);
  return invalid();
}

void register_handlers(Handlers& handlers) {
  handlers.add(Command::linkedin, [](Replica& replica, const Json& f) {
    return linkedin(replica, f["operation"].get_ref<const std::string&>(), f["args"], f["now"].get<std::int64_t>());
  });
}

}  // namespace ostrel::worker::linkedin
