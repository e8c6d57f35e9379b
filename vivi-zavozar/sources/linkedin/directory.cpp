// The directory the desktop matches a LinkedIn export against: every
// contact with its e-mail addresses and work data, the stored links that
// name a contact, and the profiles contacts claim in their own records
// (`linkedin_accounts`) where exactly one contact claims a profile that no
// stored link holds yet.
#include <map>
#include <optional>
#include <string>

#include "sources/linkedin/linkedin.h"
#include "social/json_values.h"
#include "store/replica.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::linkedin {

namespace {

using json::Json;
using social::member;

constexpr std::string_view kEmailPrefix = "email:";
constexpr std::size_t kMaxClaimAccountBytes = 200;

struct Claim {
  std::string person_id;
  std::optional<std::string> account_id;
  bool ambiguous = false;
};

// The addresses of the contact's "email:" handles, in list order; none
// unless the handles are a list of texts.
Json emails_of(const Json& body) {
  Json emails = Json::array();
  const Json& handles = member(body, "communication_handles");
  if (!handles.is_array()) return emails;
  for (const auto& handle : handles) {
    if (!handle.is_string()) return Json::array();
  }
  for (const auto& handle : handles) {
    std::string_view text = handle.get_ref<const std::string&>();
    if (text.starts_with(kEmailPrefix)) emails.push_back(std::string(text.substr(kEmailPrefix.size())));
  }
  return emails;
}

// Records the profiles this contact claims; a profile two contacts claim
// is ambiguous for good.
void add_claims(const Json& body, const std::string& person_id, std::map<std::string, Claim>& claims) {
  const Json& accounts = member(body, "linkedin_accounts");
  if (!accounts.is_array()) return;
  std::size_t looked = 0;
  for (const auto& entry : accounts) {
    if (looked++ == kMaxClaimsPerContact) break;
    const Json& key = member(entry, "profile_key");
    if (!key.is_string() || !profile_key_ok(key.get_ref<const std::string&>())) continue;
    const Json& account = member(entry, "account_id");
    std::optional<std::string> account_id;
    if (social::bounded_text(account, kMaxClaimAccountBytes)) account_id = account.get<std::string>();
    auto [it, inserted] = claims.try_emplace(key.get<std::string>(), Claim{person_id, account_id});
    if (!inserted && it->second.person_id != person_id) it->second.ambiguous = true;
  }
}

Json text_or_null(const Json& value) { return value.is_string() ? value : Json(nullptr); }

}  // namespace

Result<Json> linkedin_directory(Replica& replica) {
  auto& db = replica.db();
  Json links = Json::object();
  auto stored = prepare(db,
                        "SELECT profile_key,person_id,account_id FROM linkedin_links WHERE person_id IS NOT NULL "
                        "ORDER BY profile_key");
  if (!stored) return std::unexpected(stored.error());
  while (true) {
    auto row = step_row(*stored);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto account = stored->column_optional_text(2);
    links[stored->column_text(0)] =
        Json{{"accountId", account ? Json(*account) : Json(nullptr)}, {"personId", stored->column_text(1)}};
  }

  Json contacts = Json::array();
  std::map<std::string, Claim> claims;
  auto people = prepare(db, "SELECT id,name,body FROM contacts_current ORDER BY id LIMIT ?1", kMaxDirectoryContacts);
  if (!people) return std::unexpected(people.error());
  while (true) {
    auto row = step_row(*people);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    std::string id = people->column_text(0);
    auto body = decode(people->column_text(2));
    if (!body) return std::unexpected(body.error());
    add_claims(*body, id, claims);
    contacts.push_back(Json{{"company", text_or_null(member(*body, "company"))},
                            {"emails", emails_of(*body)},
                            {"id", id},
                            {"name", people->column_text(1)},
                            {"occupation", text_or_null(member(*body, "occupation"))},
                            {"workKnown", body->is_object() && body->contains("company")}});
  }

  for (const auto& [key, claim] : claims) {
    if (claim.ambiguous || links.contains(key)) continue;
    links[key] = Json{{"accountId", claim.account_id ? Json(*claim.account_id) : Json(nullptr)},
                      {"personId", claim.person_id},
                      {"source", "ostrel"}};
  }

  auto meta = prepare(db, "SELECT fetched_at FROM contacts_meta WHERE id=1");
  if (!meta) return std::unexpected(meta.error());
  auto row = step_row(*meta);
  if (!row) return std::unexpected(row.error());
  Json fetched_at = *row ? Json(meta->column_int64(0)) : Json(nullptr);
  return Json{{"contacts", std::move(contacts)},
              {"contactsFetchedAt", std::move(fetched_at)},
              {"links", std::move(links)},
              {"owner", replica.owner()}};
}

}  // namespace ostrel::worker::linkedin
