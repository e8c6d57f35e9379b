#include "people/contacts/contact_commands.h"

#include "people/contacts/contact_matching.h"
#include "people/contacts/contact_mirror.h"
#include "people/contacts/contact_search.h"
#include "people/instagram_links/instagram_links.h"

namespace ostrel::worker {

namespace {

constexpr std::size_t kMaxInstagramIds = 40;

// The matches, the explicit Instagram links of the requested account ids
// and the mirror's fetch time, in one answer.
Result<json::Json> contact_matches_command(Replica& replica, const json::Json& fields) {
  auto keys = fields.at("keys").get<std::vector<std::string>>();
  auto matches = contact_matches(replica, fields.at("kind").get<std::string>(), keys);
  if (!matches) return std::unexpected(matches.error());

  const auto& instagram_ids = fields.at("instagram_ids");
  if (instagram_ids.size() > kMaxInstagramIds) return std::unexpected(Error::InvalidPage);
  json::Json items = json::Json::array();
  for (const auto& id : instagram_ids) {
    auto answer = instagram_link_get(replica, id.get<std::string>());
    if (!answer) return std::unexpected(answer.error());
    const auto& link = (*answer)["link"];
    if (link.is_null()) continue;
    const auto& person = link["person"];
    items.push_back({{"instagramId", id},
                     {"personId", link["personId"]},
                     {"available", link["available"]},
                     {"name", person.is_object() ? person["name"] : json::Json(nullptr)}});
  }

  auto state = contacts_state(replica);
  if (!state) return std::unexpected(state.error());
  return json::Json{{"owner", replica.owner()},
                    {"matches", std::move(*matches)},
                    {"links", {{"items", std::move(items)}}},
                    {"contactsFetchedAt", (*state)["fetchedAt"]}};
}

}  // namespace

void register_contacts_handlers(Handlers& handlers) {
  handlers.add(Command::contacts_state, [](Replica& replica, const json::Json&) { return contacts_state(replica); });
  handlers.add(Command::contacts_begin, [](Replica& replica, const json::Json& fields) -> Result<json::Json> {
    if (auto r = contacts_begin(replica, fields); !r) return std::unexpected(r.error());
    return json::Json{{"ok", true}};
  });
  handlers.add(Command::contacts_apply, [](Replica& replica, const json::Json& fields) -> Result<json::Json> {
    if (auto r = contacts_apply(replica, fields); !r) return std::unexpected(r.error());
    return contacts_state(replica);
  });
  handlers.add(Command::contact_upsert, [](Replica& replica, const json::Json& fields) {
    return upsert_verified_contact(replica, fields.at("person"));
  });
  handlers.add(Command::contacts_rows, contacts_filtered);
  handlers.add(Command::contact_matches, contact_matches_command);
  handlers.add(Command::telegram_contact_matches, telegram_contact_matches);
}

}  // namespace ostrel::worker
