#include "people/peer_links/cloud_peer_links.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "people/peer_links/peer_links.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker {

namespace {

constexpr std::size_t kAccountIdBytes = 36;
constexpr std::size_t kMinCloudKeyBytes = 6;

struct CloudAccount {
  std::string person_id;
  std::string account_id;
  std::string source;
  std::string peer;
};

// 8-4-4-4-12 hexadecimal digits, either case.
bool account_id_ok(std::string_view id) {
  if (id.size() != kAccountIdBytes) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> source_of_platform(std::string_view platform) {
  if (platform == "signal") return "signal";
  if (platform == "whatsapp") return "whatsapp";
  if (platform == "imessage") return "messages";
  if (platform == "telegram") return "telegram";
  return std::nullopt;
}

// Which sources each key prefix allows, and whether the stored peer is the
// rest of the key or the whole key.
struct PrefixRule {
  std::string_view prefix;
  std::vector<std::string_view> sources;
  bool peer_is_whole_key;
};

const std::vector<PrefixRule>& prefix_rules() {
  static const std::vector<PrefixRule> rules = {
      {"phone:", {"whatsapp", "messages"}, false},
      {"email:", {"messages"}, false},
      {"whatsapp-lid:", {"whatsapp"}, false},
      {"signal:", {"signal"}, true},
      {"telegram:user:", {"telegram"}, true},
  };
  return rules;
}

// The peer that a link key gives for a source, or nothing when the prefix
// does not allow the source.
std::optional<std::string> peer_for(std::string_view key, std::string_view source) {
  for (const auto& rule : prefix_rules()) {
    if (!key.starts_with(rule.prefix)) continue;
    for (auto allowed : rule.sources) {
      if (allowed == source) return std::string(rule.peer_is_whole_key ? key : key.substr(rule.prefix.size()));
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// A value that is present must be text; a number or a boolean fails the read.
Result<std::optional<std::string>> optional_text_column(sqlite::Statement& stmt, int value, int type) {
  if (stmt.is_null(value)) return std::optional<std::string>();
  auto json_type = stmt.column_text(type);
  if (json_type == "integer" || json_type == "real" || json_type == "true" || json_type == "false") {
    return std::unexpected(Error::Storage);
  }
  return std::optional<std::string>(stmt.column_text(value));
}

Result<bool> key_is_taken(sqlite::Database& db, const std::string& key) {
  auto stmt = prepare(db,
                      "SELECT EXISTS(SELECT 1 FROM peer_contact_links WHERE link_key=?1) "
                      "OR EXISTS(SELECT 1 FROM peer_link_sync WHERE link_key=?1)",
                      key);
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row || !*row) return std::unexpected(Error::Storage);
  return stmt->column_int64(0) != 0;
}

}  // namespace

Result<std::int64_t> restore_cloud_peer_links(sqlite::Database& db) {
  // One row per object element of every `messaging_accounts` array, by
  // contact id and then array order.
  auto stmt = prepare(db,
                      "SELECT c.id,"
                      "json_extract(a.value,'$.account_id'),json_type(a.value,'$.account_id'),"
                      "json_extract(a.value,'$.platform'),json_type(a.value,'$.platform'),"
                      "json_extract(a.value,'$.link_key'),json_type(a.value,'$.link_key') "
                      "FROM contacts_current c,json_each(c.body,'$.messaging_accounts') a "
                      "WHERE json_type(c.body,'$.messaging_accounts')='array' AND a.type='object' "
                      "ORDER BY c.id,a.key");
  if (!stmt) return std::unexpected(stmt.error());

  std::map<std::string, std::vector<CloudAccount>> by_key;
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto account_id = optional_text_column(*stmt, 1, 2);
    auto platform = optional_text_column(*stmt, 3, 4);
    auto link_key = optional_text_column(*stmt, 5, 6);
    if (!account_id || !platform || !link_key) return std::unexpected(Error::Storage);
    if (!*account_id || !*platform || !*link_key) continue;
    std::string person_id = stmt->column_text(0);
    if (!token(person_id) || !account_id_ok(**account_id)) continue;
    auto source = source_of_platform(**platform);
    if (!source) continue;
    const std::string& key = **link_key;
    if (key.size() < kMinCloudKeyBytes) continue;
    auto peer = peer_for(key, *source);
    if (!peer || !link_key_ok(key) || !peer_ok(*peer)) continue;
    by_key[key].push_back({std::move(person_id), **account_id, *source, *peer});
  }

  std::int64_t restored = 0;
  for (const auto& [key, accounts] : by_key) {
    bool one_person = true;
    for (const auto& account : accounts) one_person = one_person && account.person_id == accounts.front().person_id;
    if (!one_person) continue;
    auto taken = key_is_taken(db, key);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) continue;
    const auto& first = accounts.front();
    if (auto r = execute(db,
                         "INSERT INTO peer_contact_links(link_key,source,peer,person_id,active,updated_at) "
                         "VALUES(?1,?2,?3,?4,1,CAST(strftime('%s','now') AS INTEGER))",
                         key, first.source, first.peer, first.person_id);
        !r) {
      return std::unexpected(r.error());
    }
    auto state = encode(json::Json{{"accountId", first.account_id}, {"personId", first.person_id}});
    if (!state) return std::unexpected(Error::Storage);
    if (auto r = execute(db, "INSERT INTO peer_link_sync(link_key,body) VALUES(?1,?2)", key, *state); !r) {
      return std::unexpected(r.error());
    }
    ++restored;
  }
  return restored;
}

}  // namespace ostrel::worker
