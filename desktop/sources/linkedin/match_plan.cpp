#include "desktop/sources/linkedin/match_plan.h"

#include <set>
#include <unordered_map>
#include <unordered_set>

#include "desktop/sources/linkedin/export_text.h"

namespace ostrel::linkedin {

namespace {

using json::Json;
using Index = std::unordered_map<std::string, std::vector<std::string>>;

const Json& member(const Json& object, const char* name) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto found = object.find(name);
  return found == object.end() ? kNull : *found;
}

std::string name_key(std::string_view name) { return lower(clean(name)); }

struct Directory {
  Index by_name;
  Index by_email;
  std::unordered_map<std::string, const Json*> first_by_id;
};

Directory index_directory(const Json& directory) {
  Directory index;
  const Json& contacts = member(directory, "contacts");
  if (!contacts.is_array()) return index;
  for (const Json& contact : contacts) {
    const Json& id = member(contact, "id");
    if (id.is_string()) index.first_by_id.try_emplace(id.get<std::string>(), &contact);
    const Json& name = member(contact, "name");
    if (!id.is_string() || !name.is_string()) continue;
    const std::string& person = id.get_ref<const std::string&>();
    index.by_name[name_key(name.get_ref<const std::string&>())].push_back(person);
    const Json& emails = member(contact, "emails");
    if (!emails.is_array()) continue;
    for (const Json& email : emails) {
      if (email.is_string()) index.by_email[lower(email.get_ref<const std::string&>())].push_back(person);
    }
  }
  return index;
}

std::optional<std::string> cleaned_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string text = clean(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<Work> known_work(const Directory& index, const std::string& person) {
  auto found = index.first_by_id.find(person);
  if (found == index.first_by_id.end()) return std::nullopt;
  const Json& contact = *found->second;
  if (member(contact, "workKnown") != Json(true)) return std::nullopt;
  return Work{cleaned_text(member(contact, "company")), cleaned_text(member(contact, "occupation"))};
}

PlanMatch match_of(const Connection& connection, const std::string& key, const Json& links, const Directory& index) {
  const Json& link = links.is_object() && links.contains(key) ? links[key] : Json();
  if (const Json& person = member(link, "personId"); person.is_string()) {
    return {PlanMatch::Kind::Linked, person.get<std::string>(), {}};
  }
  if (connection.email) {
    auto found = index.by_email.find(*connection.email);
    if (found != index.by_email.end() && !found->second.empty()) {
      std::unordered_set<std::string> distinct(found->second.begin(), found->second.end());
      if (distinct.size() == 1) return {PlanMatch::Kind::Email, found->second.front(), {}};
      return {PlanMatch::Kind::Conflict, {}, kSharedEmailText};
    }
  }
  auto named = index.by_name.find(name_key(connection.name));
  if (named == index.by_name.end() || named->second.empty()) return {};
  if (named->second.size() == 1) return {PlanMatch::Kind::Name, named->second.front(), {}};
  return {PlanMatch::Kind::Conflict, {}, kSharedNameText};
}

bool matched(const PlanMatch& target) {
  return target.kind == PlanMatch::Kind::Linked || target.kind == PlanMatch::Kind::Email ||
         target.kind == PlanMatch::Kind::Name;
}

}  // namespace

std::optional<std::string> person_name(const Json& directory, std::string_view person_id) {
  const Json& contacts = member(directory, "contacts");
  if (!contacts.is_array()) return std::nullopt;
  for (const Json& contact : contacts) {
    const Json& id = member(contact, "id");
    if (!id.is_string() || id.get_ref<const std::string&>() != person_id) continue;
    const Json& name = member(contact, "name");
    if (!name.is_string()) return std::nullopt;
    return name.get<std::string>();
  }
  return std::nullopt;
}

Plan plan(const std::vector<Connection>& connections, const Json& directory) {
  const Directory index = index_directory(directory);
  const Json& links = member(directory, "links");
  Plan result;
  std::set<std::string, std::less<>> seen;
  for (const Connection& connection : connections) {
    if (!connection.profile_key) {
      ++result.without_profile;
      continue;
    }
    const std::string& key = *connection.profile_key;
    if (!seen.insert(key).second) {
      ++result.duplicates;
      continue;
    }
    PlanRow row{match_of(connection, key, links, index), connection, key, std::nullopt, std::nullopt};
    if (row.target.kind == PlanMatch::Kind::Linked) {
      if (const Json& account = member(links[key], "accountId"); account.is_string()) row.account_id = account.get<std::string>();
    }
    if (matched(row.target)) row.work = known_work(index, row.target.person_id);
    result.rows.push_back(std::move(row));
  }
  std::unordered_map<std::string, std::size_t> wanted;
  for (const PlanRow& row : result.rows) {
    if (matched(row.target)) ++wanted[row.target.person_id];
  }
  for (PlanRow& row : result.rows) {
    if ((row.target.kind == PlanMatch::Kind::Email || row.target.kind == PlanMatch::Kind::Name) &&
        wanted[row.target.person_id] >= 2) {
      row.target = {PlanMatch::Kind::Conflict, {}, kSharedPersonText};
    }
  }
  return result;
}

}  // namespace ostrel::linkedin
