#include "people/contacts/contact_search.h"

#include "people/contacts/contact_mirror.h"
#include "protocol/field_access.h"
#include "store/statements.h"
#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker {

namespace {

constexpr std::size_t kMaxQueryBytes = 200;
constexpr std::uint64_t kMaxOffset = 1'000'000;
constexpr std::int64_t kPageRows = 100;
constexpr std::size_t kMaxInstagramUsernameBytes = 30;

bool instagram_username_ok(std::string_view name) {
  if (name.empty() || name.size() > kMaxInstagramUsernameBytes) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// ?1 the LIKE pattern, ?2 1 for Instagram contacts only, ?3 the lower-cased
// username filter or the empty text, looked up in the handle index. Bodies are the worker's canonical
// JSON, in which the text `"instagram_usernames":` stands only where that
// key does: testing for it first spares parsing the JSON of the contacts
// without Instagram usernames, and changes no answer. Only an array holds
// usernames: json_each would give a row for a null, a plain text or an
// object's members as well.
constexpr char kMatch[] =
    " FROM contacts_current c WHERE "
    "(c.name LIKE ?1 ESCAPE '\\' OR (instr(c.body,'\"instagram_usernames\":')>0 AND "
    "json_type(c.body,'$.instagram_usernames')='array' AND "
    "EXISTS(SELECT 1 FROM json_each(c.body,'$.instagram_usernames') u WHERE u.value LIKE ?1 ESCAPE '\\'))) "
    "AND (?2=0 OR (instr(c.body,'\"instagram_usernames\":')>0 AND "
    "json_array_length(c.body,'$.instagram_usernames')>0)) "
    "AND (?3='' OR EXISTS(SELECT 1 FROM contact_handles h WHERE h.kind='instagram_lower' AND h.key=?3 "
    "AND h.id=c.id))";

}  // namespace

Result<json::Json> contacts_filtered(Replica& replica, const json::Json& fields) {
  auto username = fields::optional_text(fields, "instagram_username");
  if (username && !instagram_username_ok(*username)) return std::unexpected(Error::InvalidPage);
  const auto& query = fields::text(fields, "query");
  auto offset = fields::unsigned_integer(fields, "offset");
  if (query.size() > kMaxQueryBytes || offset > kMaxOffset) return std::unexpected(Error::InvalidPage);

  const std::string pattern = text::like_pattern(query);
  const std::int64_t instagram_only = fields.at("instagram_only").get<bool>() ? 1 : 0;
  const std::string filter = username ? text::ascii_lower(*username) : std::string();
  auto& db = replica.db();

  auto count = prepare(db, std::string("SELECT count(*)") + kMatch, pattern, instagram_only, filter);
  if (!count) return std::unexpected(count.error());
  auto counted = step_row(*count);
  if (!counted || !*counted) return std::unexpected(Error::Storage);
  const std::int64_t matched = count->column_int64(0);

  auto rows = prepare(db, std::string("SELECT c.body") + kMatch + " ORDER BY c.name COLLATE NOCASE,c.id LIMIT ?4 OFFSET ?5",
                      pattern, instagram_only, filter, kPageRows, static_cast<std::int64_t>(offset));
  if (!rows) return std::unexpected(rows.error());
  json::Json bodies = json::Json::array();
  for (;;) {
    auto row = step_row(*rows);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto body = decode(rows->column_text(0));
    if (!body) return std::unexpected(body.error());
    bodies.push_back(std::move(*body));
  }

  auto state = contacts_state(replica);
  if (!state) return std::unexpected(state.error());
  return json::Json{{"owner", replica.owner()},
                    {"rows", std::move(bodies)},
                    {"matched", matched},
                    {"hasMore", static_cast<std::int64_t>(offset) + kPageRows < matched},
                    {"state", std::move(*state)}};
}

}  // namespace ostrel::worker
