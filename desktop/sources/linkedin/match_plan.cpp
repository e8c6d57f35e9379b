#include "desktop/sources/linkedin/match_plan.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "desktop/sources/linkedin/export_text.h"

namespace ostrel::linkedin {

namespace {

using json::Json;
// Keys are owned (they are lower-cased); the ids are views into the
// directory, which outlives every plan built from it.
using Index = std::unordered_map<std::string, std::vector<std::string_view>>;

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
  std::unordered_map<std::string_view, const Json*> first_by_id;
};

Directory index_directory(const Json& directory) {
  Directory index;
  const Json& contacts = member(directory, "contacts");
  if (!contacts.is_array()) return index;
  index.by_name.reserve(contacts.size());
  index.by_email.reserve(contacts.size());
  index.first_by_id.reserve(contacts.size());
  for (const Json& contact : contacts) {
    const Json& id = member(contact, "id");
    if (!id.is_string()) continue;
    const std::string& person = id.get_ref<const std::string&>();
    index.first_by_id.try_emplace(person, &contact);
    const Json& name = member(contact, "name");
    if (!name.is_string()) continue;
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

std::optional<Work> known_work(const Directory& index, std::string_view person) {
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
      const std::vector<std::string_view>& people = found->second;
      const bool one = std::all_of(people.begin(), people.end(), [&](std::string_view p) { return p == people.front(); });
      if (one) return {PlanMatch::Kind::Email, std::string(people.front()), {}};
      return {PlanMatch::Kind::Conflict, {}, kSharedEmailText};
    }
  }
  auto named = index.by_name.find(name_key(connection.name));
  if (named == index.by_name.end() || named->second.empty()) return {};
  if (named->second.size() == 1) return {PlanMatch::Kind::Name, std::string(named->second.front()), {}};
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

Plan plan(std::vector<Connection> connections, const Json& directory) {
  const Directory index = index_directory(directory);
  const Json& links = member(directory, "links");
  Plan result;
  // Views into the rows' keys: the rows are reserved, so they never move.
  std::unordered_set<std::string_view> seen;
  seen.reserve(connections.size());
  result.rows.reserve(connections.size());
  for (Connection& connection : connections) {
    if (!connection.profile_key) {
      ++result.without_profile;
      continue;
    }
    const std::string& key = *connection.profile_key;
    if (seen.contains(key)) {
      ++result.duplicates;
      continue;
    }
    PlanMatch target = match_of(connection, key, links, index);
    std::string owned_key = key;
    PlanRow row{std::move(target), std::move(connection), std::move(owned_key), std::nullopt, std::nullopt};
    const std::string& row_key = row.key;
    if (row.target.kind == PlanMatch::Kind::Linked) {
      if (const Json& account = member(links[row_key], "accountId"); account.is_string()) row.account_id = account.get<std::string>();
    }
    if (matched(row.target)) row.work = known_work(index, row.target.person_id);
    result.rows.push_back(std::move(row));
    seen.insert(result.rows.back().key);
  }
  // The counts hold views into the rows' ids, so every row is judged
  // before any is turned into a conflict.
  std::unordered_map<std::string_view, std::size_t> wanted;
  wanted.reserve(result.rows.size());
  for (const PlanRow& row : result.rows) {
    if (matched(row.target)) ++wanted[row.target.person_id];
  }
  std::vector<bool> shared(result.rows.size(), false);
  for (std::size_t at = 0; at < result.rows.size(); ++at) {
    const PlanMatch& target = result.rows[at].target;
    shared[at] = (target.kind == PlanMatch::Kind::Email || target.kind == PlanMatch::Kind::Name) &&
                 wanted.find(target.person_id)->second >= 2;
  }
  for (std::size_t at = 0; at < result.rows.size(); ++at) {
    if (shared[at]) result.rows[at].target = {PlanMatch::Kind::Conflict, {}, kSharedPersonText};
  }
  return result;
}

}  // namespace ostrel::linkedin
