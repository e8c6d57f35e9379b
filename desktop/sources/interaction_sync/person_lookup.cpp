#include "desktop/sources/interaction_sync/person_lookup.h"

#include <algorithm>

#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/interaction_sync/lookup_names.h"

namespace ostrel::last_contact {
namespace {

const Json& array_or_empty(const Json& object, std::string_view name) {
  static const Json kEmpty = Json::array();
  const Json* value = member(object, name);
  return value != nullptr && value->is_array() ? *value : kEmpty;
}

std::vector<std::string> words(const std::string& normalized) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= normalized.size()) {
    std::size_t end = normalized.find(' ', start);
    if (end == std::string::npos) end = normalized.size();
    if (end > start) out.push_back(normalized.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string_view without_ats(std::string_view query) {
  while (!query.empty() && query.front() == '@') query.remove_prefix(1);
  return query;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

NameFound found(const Json& row, const char* basis) {
  const std::string* name = text_of(row, "name");
  return NameFound{*text_of(row, "id"), name != nullptr ? *name : std::string(), basis};
}

NameAmbiguous ambiguous(const std::vector<const Json*>& rows) {
  Json candidates = Json::array();
  for (const Json* row : rows) {
    if (candidates.size() == kMaxNameCandidates) break;
    candidates.push_back({{"personId", copy_or_null(*row, "id")},
                          {"name", copy_or_null(*row, "name")},
                          {"relationship", copy_or_null(*row, "relationship")}});
  }
  return NameAmbiguous{std::move(candidates)};
}

// A handle that the mirror holds in this form: "phone:"/"email:", short,
// without control characters or white space.
bool usable_handle(const std::string& handle) {
  if (!handle.starts_with("phone:") && !handle.starts_with("email:")) return false;
  if (handle.size() > kMaxPersonHandleBytes || recent_interactions::has_white(handle)) return false;
  for (std::size_t i = 0; i < handle.size(); ++i) {
    const auto c = static_cast<unsigned char>(handle[i]);
    if (c < 0x21 || c == 0x7F) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < handle.size()) {
      const auto next = static_cast<unsigned char>(handle[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

Json answer(const char* status, const char* notice) { return Json{{"status", status}, {"notice", notice}}; }

struct Person {
  std::string id, name, basis;
};

asio::awaitable<std::expected<Json, std::string>> ask(const StoreContext& store, Json action) {
  co_return co_await local_store::request(store.app, store.generation, store.owner, std::move(action));
}

Json rows_action(std::string query) {
  return Json{{"command", "contacts_rows"}, {"query", std::move(query)}, {"offset", 0}, {"instagram_only", false}};
}

// Stage B: the person's own handles, linked peers and Instagram accounts.
asio::awaitable<LookupOutcome> complete(StoreContext store, Person person, std::string query) {
  Json asked_links = {{"command", "person_links"}, {"person_id", person.id}};
  auto links = co_await ask(store, std::move(asked_links));
  if (!links) co_return Failed{std::move(links.error())};
  if (copy_or_null(*links, "available") != Json(true)) {
    Json missing = {{"status", "not_found"}, {"personId", person.id}, {"notice", kPersonNotFoundNotice}};
    co_return Answer{std::move(missing)};
  }
  if (person.name.empty()) {
    const std::string normalized = recent_interactions::first_chars(normalize(query), kMaxNameQueryChars);
    // Coroutine frames keep no initializer lists: the two queries by index.
    const std::vector<std::string> queries = {normalized, std::string()};
    for (std::size_t i = 0; i < queries.size(); ++i) {
      auto rows = co_await ask(store, rows_action(queries[i]));
      if (!rows) continue;
      const Json& list = array_or_empty(*rows, "rows");
      auto row = std::find_if(list.begin(), list.end(), [&](const Json& r) {
        const std::string* id = text_of(r, "id");
        return id != nullptr && *id == person.id;
      });
      if (row == list.end()) continue;
      if (const std::string* name = text_of(*row, "name")) {
        person.name = *name;
        break;
      }
    }
  }
  Lookup lookup;
  std::size_t seen = 0;
  for (const Json& handle : array_or_empty(*links, "communicationHandles")) {
    if (!handle.is_string()) continue;
    if (seen++ == kMaxPersonHandles) break;
    if (usable_handle(handle.get_ref<const std::string&>())) lookup.communication_keys.insert(handle.get<std::string>());
  }
  const Json& peers = array_or_empty(*links, "peers");
  for (std::size_t i = 0; i < peers.size() && i < kMaxPersonHandles; ++i) {
    const std::string *source = text_of(peers[i], "source"), *peer = text_of(peers[i], "peer"),
                      *key = text_of(peers[i], "linkKey");
    if (source == nullptr || peer == nullptr || key == nullptr) continue;
    lookup.peers.emplace_back(*source, *peer);
    lookup.communication_keys.insert(*key);
  }
  for (const Json& entry : array_or_empty(*links, "instagram")) {
    if (const std::string* id = text_of(entry, "instagramId")) lookup.instagram_ids.insert(*id);
  }
  for (const Json& username : array_or_empty(*links, "instagramUsernames")) {
    if (!username.is_string()) continue;
    if (auto u = instagram_username(username.get_ref<const std::string&>())) lookup.instagram_usernames.insert(*u);
  }
  lookup.person_id = person.id;
  lookup.subject = {{"type", "person"}, {"personId", person.id}, {"name", person.name}, {"basis", person.basis}};
  co_return Resolved{std::move(lookup)};
}

Lookup handle_subject(std::string handle, const char* match) {
  Lookup lookup;
  lookup.subject = {{"type", "handle"}, {"handle", std::move(handle)}, {"contactMatch", match}};
  return lookup;
}

// The longest word of the normalised query; of equally long ones the last.
std::string search_word(const std::string& normalized) {
  std::string best;
  for (auto& word : words(normalized)) {
    if (word.size() >= best.size()) best = std::move(word);
  }
  return best;
}

}  // namespace

NameResolution resolve_name(const Json& rows, std::string_view query) {
  const std::string q = normalize(without_ats(query));
  const std::vector<std::string> tokens = words(q);
  if (tokens.empty()) return NameNotFound{};
  std::vector<const Json*> candidates;
  if (rows.is_array()) {
    for (const Json& row : rows) {
      const std::string* id = text_of(row, "id");
      if (id != nullptr && !id->empty()) candidates.push_back(&row);
    }
  }
  auto normalized_name = [](const Json* row) {
    const std::string* name = text_of(*row, "name");
    return name != nullptr ? std::optional<std::string>(normalize(*name)) : std::nullopt;
  };

  std::vector<const Json*> exact;
  for (const Json* row : candidates) {
    if (normalized_name(row) == q) exact.push_back(row);
  }
  if (exact.size() == 1) return found(*exact[0], "exact_name");
  if (exact.size() > 1) return ambiguous(exact);

  std::vector<const Json*> by_username;
  if (auto u = instagram_username(q)) {
    for (const Json* row : candidates) {
      const Json& names = array_or_empty(*row, "instagram_usernames");
      if (std::any_of(names.begin(), names.end(),
                      [&](const Json& n) { return n.is_string() && ascii_iequal(n.get_ref<const std::string&>(), *u); })) {
        by_username.push_back(row);
      }
    }
  }
  if (by_username.size() == 1) return found(*by_username[0], "exact_instagram_username");

  std::vector<const Json*> by_prefix;
  for (const Json* row : candidates) {
    auto name = normalized_name(row);
    if (!name) continue;
    const std::vector<std::string> name_words = words(*name);
    const bool all = std::all_of(tokens.begin(), tokens.end(), [&](const std::string& token) {
      return std::any_of(name_words.begin(), name_words.end(), [&](const std::string& w) { return w.starts_with(token); });
    });
    if (all) by_prefix.push_back(row);
  }
  if (by_prefix.size() == 1) return found(*by_prefix[0], "unique_name_prefix");
  if (by_prefix.size() > 1) return ambiguous(by_prefix);
  if (by_username.size() > 1) return ambiguous(by_username);
  return NameNotFound{};
}

asio::awaitable<LookupOutcome> lookup(StoreContext store, std::optional<std::string> person_id, std::string query) {
  // Coroutine arguments are named first: g++ 12 destroys a braced
  // temporary handed to a coroutine twice.
  if (person_id) {
    Person given{*person_id, "", "person_id"};
    co_return co_await complete(store, std::move(given), query);
  }

  if (auto key = recent_interactions::link_key(recent_interactions::trim_white(query))) {
    Json asked = {{"command", "contact_matches"}, {"kind", "communication"}, {"keys", Json::array({*key})},
                  {"instagram_ids", Json::array()}};
    auto reply = co_await ask(store, std::move(asked));
    if (!reply) co_return Failed{std::move(reply.error())};
    const Json* matches = member(*reply, "matches");
    const Json* found_rows = matches != nullptr ? member(*matches, *key) : nullptr;
    const Json candidates = found_rows != nullptr && found_rows->is_array() ? *found_rows : Json::array();
    if (candidates.size() == 1) {
      const Json& one = candidates[0];
      const std::string *id = text_of(one, "id"), *name = text_of(one, "name"), *marked = text_of(one, "basis");
      Person person{id != nullptr ? *id : "", name != nullptr ? *name : "",
                    marked != nullptr && *marked == "explicit_link" ? "explicit_owner_link" : "exact_phone_or_email"};
      co_return co_await complete(store, std::move(person), query);
    }
    const bool several = candidates.size() > 1;
    Lookup lookup = handle_subject(std::string(recent_interactions::trim_white(query)),
                                   several ? "ambiguous" : "unmatched_peer");
    if (several) {
      Json listed = Json::array();
      for (const Json& c : candidates) {
        if (listed.size() == kMaxNameCandidates) break;
        listed.push_back({{"personId", copy_or_null(c, "id")}, {"name", copy_or_null(c, "name")}});
      }
      lookup.subject["candidates"] = std::move(listed);
    }
    lookup.communication_keys.insert(*key);
    co_return Resolved{std::move(lookup)};
  }

  auto rows = co_await ask(store, rows_action(search_word(normalize(without_ats(query)))));
  if (!rows) co_return Failed{std::move(rows.error())};
  const Json state = copy_or_null(*rows, "state");
  const Json fetched = copy_or_null(state, "fetchedAt"), total = copy_or_null(state, "total");
  if (fetched.is_null() && !(total.is_number_integer() && total.get<std::int64_t>() > 0)) {
    co_return Answer{answer("contacts_unavailable", kContactsUnavailableNotice)};
  }
  NameResolution resolved = resolve_name(array_or_empty(*rows, "rows"), query);
  if (auto* one = std::get_if<NameFound>(&resolved)) {
    Person named{one->id, one->name, one->basis};
    co_return co_await complete(store, std::move(named), query);
  }
  if (auto* several = std::get_if<NameAmbiguous>(&resolved)) {
    Json listed = {{"status", "ambiguous"}, {"query", query}, {"candidates", several->candidates},
                   {"notice", kAmbiguousNotice}};
    co_return Answer{std::move(listed)};
  }
  if (query.starts_with('@')) {
    if (auto u = instagram_username(query)) {
      Lookup lookup = handle_subject("@" + *u, "unmatched_peer");
      lookup.instagram_usernames.insert(*u);
      co_return Resolved{std::move(lookup)};
    }
  }
  Json none = {{"status", "not_found"}, {"query", query}, {"notice", kNameNotFoundNotice}};
  co_return Answer{std::move(none)};
}

}  // namespace ostrel::last_contact
