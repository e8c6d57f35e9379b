#include "people/contacts/contact_matching.h"

#include <optional>

#include "people/contacts/contact_mirror.h"
#include "people/peer_links/peer_links.h"
#include "protocol/field_access.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker {

namespace {

using fields::member_or_null;

constexpr std::size_t kMaxKeys = 200;
constexpr std::size_t kMaxKeyBytes = 320;
constexpr std::size_t kMaxTelegramPeers = 200;
constexpr std::string_view kTelegramPeerPrefix = "telegram:user:";
constexpr std::size_t kMinTelegramPeerBytes = 15;
constexpr std::size_t kMaxTelegramPeerBytes = 34;
constexpr std::size_t kMinNameChars = 3;
constexpr std::size_t kMaxNameBytes = 200;

json::Json summary(const json::Json& body) {
  return json::Json{{"id", member_or_null(body, "id")},
                    {"name", member_or_null(body, "name")},
                    {"profile_image_url", member_or_null(body, "profile_image_url")}};
}

// Runs a prepared match query with its value (?1) and gives the summaries.
Result<json::Json> summaries(sqlite::Statement& stmt, const std::string& value) {
  if (auto r = rebind(stmt, value); !r) return std::unexpected(r.error());
  json::Json out = json::Json::array();
  for (;;) {
    auto row = step_row(stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto body = decode(stmt.column_text(0));
    if (!body) return std::unexpected(body.error());
    out.push_back(summary(*body));
  }
  return out;
}

// The contacts whose handles (or Instagram usernames) hold ?1 exactly,
// found through the handle index the mirror keeps beside its contacts.
constexpr char kByCommunicationHandle[] =
    "SELECT c.body FROM contact_handles h JOIN contacts_current c ON c.id=h.id "
    "WHERE h.kind='communication' AND h.key=?1 ORDER BY h.id LIMIT 10";
constexpr char kByInstagramUsername[] =
    "SELECT c.body FROM contact_handles h JOIN contacts_current c ON c.id=h.id "
    "WHERE h.kind='instagram' AND h.key=?1 ORDER BY h.id LIMIT 10";

Result<sqlite::Statement> prepare_match(sqlite::Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(Error::Storage);
  return std::move(*stmt);
}

// The hints of a Telegram peer, each kept only when it passes its rule.
std::optional<std::string> phone_hint(const json::Json& entry) {
  auto value = member_or_null(entry, "phone");
  if (!value.is_string()) return std::nullopt;
  const auto& phone = value.get_ref<const std::string&>();
  if (phone.size() < 8 || phone.size() > 16 || phone[0] != '+' || phone[1] == '0') return std::nullopt;
  if (!text::ascii_digits(std::string_view(phone).substr(1))) return std::nullopt;
  return "phone:" + phone;
}

std::optional<std::string> username_hint(const json::Json& entry) {
  auto value = member_or_null(entry, "username");
  if (!value.is_string()) return std::nullopt;
  std::string_view name = value.get_ref<const std::string&>();
  while (!name.empty() && name.front() == '@') name.remove_prefix(1);
  std::string lower = text::ascii_lower(name);
  if (lower.size() < 4 || lower.size() > 32) return std::nullopt;
  for (char c : lower) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  }
  return lower;
}

std::optional<std::string> name_hint(const json::Json& entry) {
  auto value = member_or_null(entry, "name");
  if (!value.is_string()) return std::nullopt;
  const auto& name = value.get_ref<const std::string&>();
  auto points = text::code_points(name);
  if (!points) return std::nullopt;
  // The words between runs of white space, joined by single spaces.
  std::string joined;
  std::size_t chars = 0;
  std::size_t i = 0;
  bool pending_space = false;
  for (char32_t c : *points) {
    std::size_t start = i;
    i += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (text::unicode_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) {
      joined.push_back(' ');
      ++chars;
      pending_space = false;
    }
    joined.append(name, start, i - start);
    ++chars;
  }
  if (chars < kMinNameChars || joined.size() > kMaxNameBytes) return std::nullopt;
  return joined;
}

bool telegram_peer_ok(std::string_view peer) {
  return peer.size() >= kMinTelegramPeerBytes && peer.size() <= kMaxTelegramPeerBytes &&
         peer.starts_with(kTelegramPeerPrefix) && text::ascii_digits(peer.substr(kTelegramPeerPrefix.size()));
}

json::Json answer(const char* status, const char* basis, json::Json people) {
  return json::Json{{"status", status}, {"basis", basis}, {"people", std::move(people)}};
}

}  // namespace

Result<json::Json> contact_matches(Replica& replica, const std::string& kind, const std::vector<std::string>& keys) {
  if ((kind != "communication" && kind != "instagram") || keys.size() > kMaxKeys) {
    return std::unexpected(Error::InvalidPage);
  }
  for (const auto& key : keys) {
    if (key.empty() || key.size() > kMaxKeyBytes) return std::unexpected(Error::InvalidPage);
  }
  auto stmt = prepare_match(replica.db(), kind == "communication" ? kByCommunicationHandle : kByInstagramUsername);
  if (!stmt) return std::unexpected(stmt.error());

  json::Json result = json::Json::object();
  for (const auto& key : keys) {
    if (kind == "communication") {
      auto explicit_match = explicit_peer_match(replica, key);
      if (!explicit_match) return std::unexpected(explicit_match.error());
      if (*explicit_match) {
        result[key] = std::move(**explicit_match);
        continue;
      }
    }
    auto found = summaries(*stmt, key);
    if (!found) return std::unexpected(found.error());
    result[key] = std::move(*found);
  }
  return result;
}

Result<json::Json> telegram_contact_matches(Replica& replica, const json::Json& fields) {
  const auto& peers = fields.at("peers");
  if (peers.size() > kMaxTelegramPeers) return std::unexpected(Error::InvalidPage);
  auto& db = replica.db();
  auto by_phone = prepare_match(db, kByCommunicationHandle);
  if (!by_phone) return std::unexpected(by_phone.error());
  auto by_username = prepare_match(db,
                                   "SELECT c.body FROM contacts_current c WHERE instr(c.body,'\"telegram_usernames\":')>0 "
                                   "AND EXISTS(SELECT 1 FROM json_each(c.body,'$.telegram_usernames') u "
                                   "WHERE lower(ltrim(u.value,'@'))=?1) ORDER BY c.id LIMIT 10");
  if (!by_username) return std::unexpected(by_username.error());
  auto by_name = prepare_match(db, "SELECT c.body FROM contacts_current c WHERE c.name=?1 COLLATE NOCASE ORDER BY c.id LIMIT 10");
  if (!by_name) return std::unexpected(by_name.error());

  json::Json matches = json::Json::object();
  for (const auto& entry : peers) {
    auto peer_value = member_or_null(entry, "peer");
    if (!peer_value.is_string() || !telegram_peer_ok(peer_value.get_ref<const std::string&>())) {
      return std::unexpected(Error::InvalidPage);
    }
    const auto& peer = peer_value.get_ref<const std::string&>();

    auto explicit_match = explicit_peer_match(replica, peer);
    if (!explicit_match) return std::unexpected(explicit_match.error());
    if (*explicit_match) {
      bool empty = (*explicit_match)->empty();
      matches[peer] = empty ? answer("unavailable_link", "explicit_link", json::Json::array())
                            : answer("matched", "explicit_link", std::move(**explicit_match));
      continue;
    }

    // The first hint that finds anyone decides.
    struct Hint {
      std::optional<std::string> value;
      sqlite::Statement* query;
      const char* basis;
      const char* single_status;
    };
    Hint hints[] = {
        {phone_hint(entry), &*by_phone, "phone", "matched"},
        {username_hint(entry), &*by_username, "username", "matched"},
        {name_hint(entry), &*by_name, "name", "suggested"},
    };
    json::Json result = answer("none", "none", json::Json::array());
    for (auto& hint : hints) {
      if (!hint.value) continue;
      auto found = summaries(*hint.query, *hint.value);
      if (!found) return std::unexpected(found.error());
      if (found->empty()) continue;
      const char* status = found->size() == 1 ? hint.single_status : "ambiguous";
      result = answer(status, hint.basis, std::move(*found));
      break;
    }
    matches[peer] = std::move(result);
  }

  auto state = contacts_state(replica);
  if (!state) return std::unexpected(state.error());
  return json::Json{{"owner", replica.owner()}, {"matches", std::move(matches)}, {"contactsFetchedAt", (*state)["fetchedAt"]}};
}

}  // namespace ostrel::worker
