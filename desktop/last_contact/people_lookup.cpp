#include "desktop/last_contact/people_lookup.h"

#include <ctime>

#include <fmt/format.h>

#include "desktop/account/source_access.h"
#include "desktop/interaction_sync/communication_keys.h"
#include "desktop/interaction_sync/interaction_records.h"
#include "desktop/interaction_sync/source_database.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/messages/source_database.h"

namespace ostrel::last_contact {

using json::Json;
using recent_interactions::link_key;

namespace {

constexpr std::size_t kMaxUsernameBytes = 30;
constexpr std::size_t kMaxInstagramIdBytes = 80;
constexpr std::size_t kMaxInstagramRows = 200;
constexpr std::size_t kMaxCandidates = 10;
constexpr std::size_t kMaxPersonHandles = 20;
constexpr std::size_t kMaxPersonHandleBytes = 330;
constexpr std::size_t kMaxNameQueryChars = 200;

constexpr const char* kContactsUnavailableNotice =
    "Ostrel contacts have not synced to this Mac yet, so names cannot be resolved. Ask the owner to sync Contacts in "
    "Ostrel, or ask for a phone number, email or @instagram username.";
constexpr const char* kNameNotFoundNotice =
    "No Ostrel contact on this Mac matches this name. Ask for a phone number, email or @instagram username, or check "
    "the spelling. Never substitute a similar name.";
constexpr const char* kAmbiguousNotice =
    "More than one Ostrel contact matches. Ask the owner which person they mean, then call local_last_contact again "
    "with that person_id. Never pick one yourself.";
constexpr const char* kPersonNotFoundNotice =
    "This person is not in the Ostrel contacts synced to this Mac. Sync Contacts and retry; never substitute another "
    "person.";

const local_messages::OpenTexts kOpenTexts{kSourceUnavailableText, kSourceCannotOpenText, kSourceBusyText,
                                           local_messages::kReadOnlyUnavailableText};

const std::string* text_of(const Json& object, std::string_view name) {
  return interaction_sync::string_member(object, name);
}

std::string text_or_empty(const Json& object, std::string_view name) {
  const std::string* text = text_of(object, name);
  return text ? *text : std::string();
}

std::size_t code_point_bytes(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// The pieces of `text` between runs of Unicode white space.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = std::min(code_point_bytes(static_cast<unsigned char>(text[i])), text.size() - i);
    std::string_view one = text.substr(i, n);
    if (recent_interactions::has_white(one)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current += one;
    }
    i += n;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

const Json* array_member(const Json& object, std::string_view name) {
  const Json* value = interaction_sync::member(object, name);
  return value && value->is_array() ? value : nullptr;
}

// The candidates the reply lists under `key`, or none.
const Json* candidates_of(const Json& reply, const std::string& key) {
  const Json* matches = interaction_sync::member(reply, "matches");
  if (!matches || !matches->is_object()) return nullptr;
  return array_member(*matches, key);
}

Json decide(const Json* candidates, std::string_view source) {
  if (!candidates || candidates->empty()) return {{"status", "unresolved"}};
  if (candidates->size() > 1) return {{"status", "ambiguous"}, {"candidateCountAtLeast", candidates->size()}};
  const Json& one = (*candidates)[0];
  const std::string* id = one.is_object() ? text_of(one, "id") : nullptr;
  if (!id || id->empty()) return {{"status", "unresolved"}};
  std::string basis = text_or_empty(one, "basis") == "explicit_link" ? "explicit_owner_link"
                      : source == "instagram"                        ? "exact_instagram_username"
                                                                     : "exact_phone_or_email";
  const Json* name = interaction_sync::member(one, "name");
  return {{"status", "exact_unique"}, {"personId", *id}, {"name", name ? *name : Json()}, {"basis", basis}};
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x21 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

}  // namespace

// ---- Source readiness and read-only access ----

std::expected<sqlite::Database, std::string> open(const std::filesystem::path& path) {
  return local_messages::open_source(path, kOpenTexts);
}

std::vector<std::string> columns(sqlite::Database& db, std::string_view table) {
  return local_messages::columns_or_empty(db, table);
}

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 1; i <= n; ++i) {
    if (i > 1) out += ',';
    out += '?' + std::to_string(i);
  }
  return out;
}

Json iso(std::optional<std::int64_t> seconds) {
  if (!seconds) return Json();
  // Years beyond what the C library's calendar keeps are not shown.
  constexpr std::int64_t kLimit = 8'000'000'000'000LL;
  if (*seconds > kLimit || *seconds < -kLimit) return Json();
  std::time_t t = static_cast<std::time_t>(*seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return Json();
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  offset = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", local.tm_year + 1900L, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 3600,
                     (offset % 3600) / 60);
}

std::string label(std::string_view source) {
  if (source == "messages") return "iMessage/SMS";
  if (source == "whatsapp") return "WhatsApp";
  if (source == "instagram") return "Instagram DM";
  if (source == "signal") return "Signal";
  if (source == "telegram") return "Telegram";
  return "Unknown";
}

bool readable(const app::AppHandle& app, std::string_view owner, std::string_view source) {
  auto* access = app.try_state<source_access::SourceAccess>();
  if (!access) return false;
  if (source != "instagram") return access->readable(source);
  auto entry = access->instagram_entry();
  return entry && entry->owner == owner && entry->inbox;
}

std::expected<std::filesystem::path, std::string> source_database_of(const app::AppHandle& app,
                                                                     std::string_view source) {
  if (app.options().home) return recent_interactions::source_database_in(source, *app.options().home);
  return recent_interactions::source_database(source);
}

// ---- Handle-to-contact matching ----

std::string normalize(std::string_view text) {
  std::string joined;
  for (const std::string& word : words(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return recent_interactions::unicode_lower(joined);
}

std::optional<std::string> instagram_username(std::string_view text) {
  std::string_view rest = recent_interactions::trim_white(text);
  while (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
  if (rest.empty() || rest.size() > kMaxUsernameBytes) return std::nullopt;
  std::string out;
  for (char c : rest) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return std::nullopt;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

std::vector<std::string> matchable(std::vector<std::string> keys) {
  std::erase_if(keys, [](const std::string& key) {
    return key.empty() || key.size() > interaction_sync::kMaxMatchKeyBytes;
  });
  return keys;
}

MatchRequest match_request(const Json& rows, std::string_view source) {
  std::set<std::string> keys;
  std::set<std::string> ids;
  if (rows.is_array()) {
    std::size_t seen = 0;
    for (const Json& row : rows) {
      if (!row.is_object()) continue;
      if (source == "instagram") {
        if (seen++ >= kMaxInstagramRows) break;
        if (const std::string* name = text_of(row, "name")) {
          if (auto username = instagram_username(*name)) keys.insert(*username);
        }
        const std::string* peer = text_of(row, "peer");
        if (peer && peer->size() <= kMaxInstagramIdBytes && all_digits(*peer)) ids.insert(*peer);
      } else if (const std::string* peer = text_of(row, "peer")) {
        if (auto key = link_key(*peer)) keys.insert(*key);
      }
    }
  }
  MatchRequest request;
  request.keys = matchable({keys.begin(), keys.end()});
  if (request.keys.size() > kMaxRequestKeys) request.keys.resize(kMaxRequestKeys);
  request.instagram_ids.assign(ids.begin(), ids.end());
  return request;
}

boost::asio::awaitable<std::expected<Json, std::string>> matches_for(StoreContext store, std::string source,
                                                                     std::vector<std::string> keys,
                                                                     std::vector<std::string> instagram_ids) {
  keys = matchable(std::move(keys));
  auto ask = [&](std::string kind, std::vector<std::string> batch_keys, std::vector<std::string> batch_ids) {
    Json action = {{"command", "contact_matches"}, {"kind", std::move(kind)}, {"keys", std::move(batch_keys)},
                   {"instagram_ids", std::move(batch_ids)}};
    return local_store::request(store.app, store.generation, store.owner, std::move(action));
  };
  if (source != "instagram") {
    if (keys.size() > kMaxRequestKeys) keys.resize(kMaxRequestKeys);
    co_return co_await ask("communication", std::move(keys), {});
  }
  std::size_t key_batches = (keys.size() + kMaxRequestKeys - 1) / kMaxRequestKeys;
  std::size_t id_batches = (instagram_ids.size() + kMaxRequestInstagramIds - 1) / kMaxRequestInstagramIds;
  std::size_t requests = std::max<std::size_t>({key_batches, id_batches, 1});
  Json merged = {{"matches", Json::object()}, {"links", {{"items", Json::array()}}}, {"contactsFetchedAt", nullptr}};
  for (std::size_t i = 0; i < requests; ++i) {
    auto slice = [i](const std::vector<std::string>& all, std::size_t size) {
      std::size_t from = std::min(all.size(), i * size);
      std::size_t to = std::min(all.size(), from + size);
      return std::vector<std::string>(all.begin() + from, all.begin() + to);
    };
    auto reply = co_await ask("instagram", slice(keys, kMaxRequestKeys), slice(instagram_ids, kMaxRequestInstagramIds));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (const Json* matches = interaction_sync::member(*reply, "matches"); matches && matches->is_object()) {
      for (const auto& [key, value] : matches->items()) merged["matches"][key] = value;
    }
    if (const Json* links = interaction_sync::member(*reply, "links"); links && links->is_object()) {
      if (const Json* items = array_member(*links, "items")) {
        for (const Json& item : *items) merged["links"]["items"].push_back(item);
      }
    }
    const Json* fetched = interaction_sync::member(*reply, "contactsFetchedAt");
    merged["contactsFetchedAt"] = fetched ? *fetched : Json();
  }
  co_return merged;
}

Json contact_match(std::string_view peer, std::string_view name, std::string_view source, const Json& reply) {
  if (source != "instagram") {
    auto key = link_key(peer);
    if (!key) return {{"status", "unresolved"}};
    return decide(candidates_of(reply, *key), source);
  }
  const Json* links = interaction_sync::member(reply, "links");
  const Json* items = links && links->is_object() ? array_member(*links, "items") : nullptr;
  if (peer.size() <= kMaxInstagramIdBytes && all_digits(peer) && items) {
    for (const Json& item : *items) {
      if (!item.is_object() || text_or_empty(item, "instagramId") != peer) continue;
      const std::string* person = text_of(item, "personId");
      if (item.value("available", Json()) == true && person && !person->empty()) {
        const Json* linked_name = interaction_sync::member(item, "name");
        return {{"status", "exact_unique"}, {"personId", *person}, {"name", linked_name ? *linked_name : Json()},
                {"basis", "explicit_owner_link"}};
      }
      return {{"status", "unresolved"}, {"reason", "linked_contact_unavailable"}};
    }
  }
  auto username = instagram_username(name);
  if (!username) return {{"status", "unresolved"}};
  return decide(candidates_of(reply, *username), source);
}

// ---- Name resolution and person lookup ----

namespace {

Json candidate_of(const Json& row) {
  auto pick = [&](std::string_view key) {
    const Json* value = interaction_sync::member(row, key);
    return value ? *value : Json();
  };
  return {{"personId", pick("id")}, {"name", pick("name")}, {"relationship", pick("relationship")}};
}

Json ambiguous_list(const std::vector<const Json*>& rows) {
  Json list = Json::array();
  for (std::size_t i = 0; i < rows.size() && i < kMaxCandidates; ++i) list.push_back(candidate_of(*rows[i]));
  return list;
}

Found found_of(const Json& row, std::string basis) {
  return {text_or_empty(row, "id"), text_or_empty(row, "name"), std::move(basis)};
}

bool prefix_match(const std::vector<std::string>& tokens, const std::vector<std::string>& name_words) {
  if (name_words.empty()) return false;
  for (const std::string& token : tokens) {
    bool any = false;
    for (const std::string& word : name_words) any = any || word.starts_with(token);
    if (!any) return false;
  }
  return true;
}

std::vector<std::string> split_spaces(const std::string& text) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t to = text.find(' ', from);
    if (to == std::string::npos) to = text.size();
    if (to > from) out.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return out;
}

std::string without_ats(std::string_view text) {
  while (!text.empty() && text.front() == '@') text.remove_prefix(1);
  return std::string(text);
}

Json handle_subject(const std::string& handle, std::string match) {
  return {{"type", "handle"}, {"handle", handle}, {"contactMatch", std::move(match)}};
}

}  // namespace

NameResolution resolve_name(const Json& rows, std::string_view query) {
  std::string q = normalize(without_ats(query));
  std::vector<std::string> tokens = split_spaces(q);
  if (tokens.empty()) return NotFound{};
  std::vector<const Json*> candidates;
  if (rows.is_array()) {
    for (const Json& row : rows) {
      const std::string* id = row.is_object() ? text_of(row, "id") : nullptr;
      if (id && !id->empty()) candidates.push_back(&row);
    }
  }
  std::vector<const Json*> exact;
  for (const Json* row : candidates) {
    const std::string* name = text_of(*row, "name");
    if (name && normalize(*name) == q) exact.push_back(row);
  }
  if (exact.size() == 1) return found_of(*exact[0], "exact_name");
  if (exact.size() > 1) return Ambiguous{ambiguous_list(exact)};

  std::vector<const Json*> by_username;
  if (auto username = instagram_username(q)) {
    for (const Json* row : candidates) {
      const Json* names = array_member(*row, "instagram_usernames");
      bool hit = false;
      for (const Json& one : names ? *names : Json::array()) {
        hit = hit || (one.is_string() && instagram_username(one.get<std::string>()) == username &&
                      one.get<std::string>().size() == username->size());
      }
      if (hit) by_username.push_back(row);
    }
  }
  if (by_username.size() == 1) return found_of(*by_username[0], "exact_instagram_username");

  std::vector<const Json*> prefixed;
  for (const Json* row : candidates) {
    const std::string* name = text_of(*row, "name");
    if (name && prefix_match(tokens, split_spaces(normalize(*name)))) prefixed.push_back(row);
  }
  if (prefixed.size() == 1) return found_of(*prefixed[0], "unique_name_prefix");
  if (prefixed.size() > 1) return Ambiguous{ambiguous_list(prefixed)};
  if (by_username.size() > 1) return Ambiguous{ambiguous_list(by_username)};
  return NotFound{};
}

namespace {

using Store = std::expected<Json, std::string>;

boost::asio::awaitable<Store> rows_for(const StoreContext& store, std::string query) {
  Json action = {{"command", "contacts_rows"}, {"query", std::move(query)}, {"offset", 0}, {"instagram_only", false}};
  co_return co_await local_store::request(store.app, store.generation, store.owner, std::move(action));
}

bool valid_person_handle(const std::string& handle);

const Json& list_of(const Json& object, std::string_view name) {
  static const Json kEmpty = Json::array();
  const Json* list = array_member(object, name);
  return list ? *list : kEmpty;
}

Found by_id(const std::string& id) { return Found{id, "", "person_id"}; }

Found by_handle(const Json& one) {
  std::string basis = text_or_empty(one, "basis") == "explicit_link" ? "explicit_owner_link" : "exact_phone_or_email";
  return Found{text_or_empty(one, "id"), text_or_empty(one, "name"), std::move(basis)};
}

Json handle_candidates(const Json& candidates) {
  Json listed = Json::array();
  for (std::size_t i = 0; i < candidates.size() && i < kMaxCandidates; ++i) {
    const Json* id = interaction_sync::member(candidates[i], "id");
    const Json* name = interaction_sync::member(candidates[i], "name");
    listed.push_back({{"personId", id ? *id : Json()}, {"name", name ? *name : Json()}});
  }
  return listed;
}

Json answer_of(const char* status, const char* notice) { return {{"status", status}, {"notice", notice}}; }

Json person_not_found(const std::string& id) {
  return {{"status", "not_found"}, {"personId", id}, {"notice", kPersonNotFoundNotice}};
}

Json person_subject(const Found& person) {
  return {{"type", "person"}, {"personId", person.id}, {"name", person.name}, {"basis", person.basis}};
}

// Steps 4 to 7 of the second stage: keys, peers and Instagram accounts.
void take_links(const Json& links, Lookup& found) {
  std::size_t looked = 0;
  for (const Json& handle : list_of(links, "communicationHandles")) {
    if (!handle.is_string()) continue;
    if (looked++ >= kMaxPersonHandles) break;
    if (valid_person_handle(handle.get<std::string>())) found.communication_keys.insert(handle.get<std::string>());
  }
  const Json& peers = list_of(links, "peers");
  for (std::size_t i = 0; i < peers.size() && i < kMaxPersonHandles; ++i) {
    const Json& entry = peers[i];
    const std::string* source = entry.is_object() ? text_of(entry, "source") : nullptr;
    const std::string* peer = entry.is_object() ? text_of(entry, "peer") : nullptr;
    const std::string* key = entry.is_object() ? text_of(entry, "linkKey") : nullptr;
    if (!source || !peer || !key) continue;
    found.peers.emplace_back(*source, *peer);
    found.communication_keys.insert(*key);
  }
  for (const Json& entry : list_of(links, "instagram")) {
    if (const std::string* id = entry.is_object() ? text_of(entry, "instagramId") : nullptr) found.instagram_ids.insert(*id);
  }
  for (const Json& name : list_of(links, "instagramUsernames")) {
    if (!name.is_string()) continue;
    if (auto username = instagram_username(name.get<std::string>())) found.instagram_usernames.insert(*username);
  }
}

// The name of `id` in a contacts_rows reply, or nothing.
std::optional<std::string> name_in(const Json& reply, const std::string& id) {
  for (const Json& row : list_of(reply, "rows")) {
    if (!row.is_object() || text_or_empty(row, "id") != id) continue;
    const std::string* name = text_of(row, "name");
    return name ? std::optional<std::string>(*name) : std::nullopt;
  }
  return std::nullopt;
}

bool valid_person_handle(const std::string& handle) {
  if (!handle.starts_with("phone:") && !handle.starts_with("email:")) return false;
  return handle.size() <= kMaxPersonHandleBytes && !has_control(handle) && !recent_interactions::has_white(handle);
}

// Stage B: the person's name, keys, peers and Instagram accounts.
boost::asio::awaitable<LookupOutcome> complete(const StoreContext& store, Found person, const std::string& query) {
  Json ask = {{"command", "person_links"}, {"person_id", person.id}};
  auto links = co_await local_store::request(store.app, store.generation, store.owner, std::move(ask));
  if (!links) co_return Failed{links.error()};
  if (links->value("available", Json()) != true) co_return Answer{person_not_found(person.id)};
  if (person.name.empty()) {
    const std::vector<std::string> searches = {
        recent_interactions::first_chars(normalize(query), kMaxNameQueryChars), std::string()};
    for (const std::string& word : searches) {
      auto rows = co_await rows_for(store, word);
      std::optional<std::string> name = rows ? name_in(*rows, person.id) : std::nullopt;
      if (name) {
        person.name = std::move(*name);
        break;
      }
    }
  }
  Lookup found;
  found.person_id = person.id;
  take_links(*links, found);
  found.subject = person_subject(person);
  co_return Resolved{std::move(found)};
}

}  // namespace

boost::asio::awaitable<LookupOutcome> lookup(StoreContext store, std::optional<std::string> person_id,
                                             std::string query) {
  if (person_id) co_return co_await complete(store, by_id(*person_id), query);

  if (auto key = link_key(query)) {
    Lookup handle;
    handle.communication_keys.insert(*key);
    std::vector<std::string> asked = matchable(std::vector<std::string>(1, *key));
    if (asked.empty()) {
      handle.subject = handle_subject(query, "unmatched_peer");
      co_return Resolved{std::move(handle)};
    }
    auto reply = co_await matches_for(store, std::string(), std::move(asked), std::vector<std::string>());
    if (!reply) co_return Failed{reply.error()};
    const Json* candidates = candidates_of(*reply, *key);
    std::size_t count = candidates ? candidates->size() : 0;
    if (count == 1) {
      co_return co_await complete(store, by_handle((*candidates)[0]), query);
    }
    if (count > 1) {
      handle.subject = handle_subject(query, "ambiguous");
      handle.subject["candidates"] = handle_candidates(*candidates);
      co_return Resolved{std::move(handle)};
    }
    handle.subject = handle_subject(query, "unmatched_peer");
    co_return Resolved{std::move(handle)};
  }

  std::string search;
  for (const std::string& word : split_spaces(normalize(without_ats(query)))) {
    if (word.size() >= search.size()) search = word;
  }
  auto rows = co_await rows_for(store, search);
  if (!rows) co_return Failed{rows.error()};
  const Json* state = interaction_sync::member(*rows, "state");
  const Json* fetched = state ? interaction_sync::member(*state, "fetchedAt") : nullptr;
  auto total = state ? interaction_sync::int64_member(*state, "total") : std::nullopt;
  if ((!fetched || fetched->is_null()) && !(total && *total > 0)) {
    co_return Answer{answer_of("contacts_unavailable", kContactsUnavailableNotice)};
  }
  const Json* list = array_member(*rows, "rows");
  NameResolution resolution = resolve_name(list ? *list : Json::array(), query);
  if (auto* found = std::get_if<Found>(&resolution)) co_return co_await complete(store, std::move(*found), query);
  if (auto* many = std::get_if<Ambiguous>(&resolution)) {
    Json answer = answer_of("ambiguous", kAmbiguousNotice);
    answer["query"] = query;
    answer["candidates"] = many->candidates;
    co_return Answer{std::move(answer)};
  }
  if (query.starts_with("@")) {
    if (auto username = instagram_username(query)) {
      Lookup handle;
      handle.subject = handle_subject("@" + *username, "unmatched_peer");
      handle.instagram_usernames.insert(*username);
      co_return Resolved{std::move(handle)};
    }
  }
  Json answer = answer_of("not_found", kNameNotFoundNotice);
  answer["query"] = query;
  co_return Answer{std::move(answer)};
}

}  // namespace ostrel::last_contact
