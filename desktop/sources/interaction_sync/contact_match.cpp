#include "desktop/sources/interaction_sync/contact_match.h"

#include <algorithm>
#include <set>

#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/interaction_sync/lookup_names.h"

namespace ostrel::last_contact {
namespace {

constexpr std::size_t kMaxInstagramUsernameBytes = 30;
constexpr std::size_t kMaxInstagramIdBytes = 80;

bool instagram_id(std::string_view peer) {
  return !peer.empty() && peer.size() <= kMaxInstagramIdBytes &&
         std::all_of(peer.begin(), peer.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

Json batch(const std::vector<std::string>& list, std::size_t index, std::size_t size) {
  Json out = Json::array();
  for (std::size_t i = index * size; i < list.size() && i < (index + 1) * size; ++i) out.push_back(list[i]);
  return out;
}

Json unresolved() { return Json{{"status", "unresolved"}}; }

}  // namespace

std::string normalize(std::string_view input) {
  std::string joined;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!joined.empty()) joined.push_back(' ');
    joined += piece;
    piece.clear();
  };
  for (std::size_t i = 0; i < input.size();) {
    const std::size_t n = std::min(sequence_length(static_cast<unsigned char>(input[i])), input.size() - i);
    const std::string_view point = input.substr(i, n);
    if (recent_interactions::has_white(point)) flush();
    else piece += point;
    i += n;
  }
  flush();
  return recent_interactions::unicode_lower(joined);
}

std::optional<std::string> instagram_username(std::string_view input) {
  std::string_view rest = recent_interactions::trim_white(input);
  while (!rest.empty() && rest.front() == '@') rest.remove_prefix(1);
  if (rest.empty() || rest.size() > kMaxInstagramUsernameBytes) return std::nullopt;
  std::string out;
  for (char c : rest) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_';
    if (!ok) return std::nullopt;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

MatchRequest match_request(const Json& rows, std::string_view source) {
  MatchRequest out;
  if (!rows.is_array()) return out;
  if (source != "instagram") {
    // The one helper that also leaves out keys the worker would refuse.
    out.keys = interaction_sync::match_keys(Json{{"rows", rows}}, source).keys;
    return out;
  }
  std::set<std::string> usernames, ids;
  const std::size_t limit = std::min(rows.size(), kMaxInstagramRows);
  for (std::size_t i = 0; i < limit; ++i) {
    if (const std::string* name = text_of(rows[i], "name")) {
      if (auto username = instagram_username(*name)) usernames.insert(std::move(*username));
    }
    if (const std::string* peer = text_of(rows[i], "peer"); peer != nullptr && instagram_id(*peer)) ids.insert(*peer);
  }
  out.keys.assign(usernames.begin(), usernames.end());
  out.instagram_ids.assign(ids.begin(), ids.end());
  return out;
}

asio::awaitable<std::expected<Json, std::string>> matches_for(StoreContext store, std::string source,
                                                             std::vector<std::string> keys,
                                                             std::vector<std::string> instagram_ids) {
  auto ask = [&store](std::string_view kind, Json asked, Json ids) {
    Json action = {{"command", "contact_matches"}, {"kind", kind}, {"keys", std::move(asked)},
                   {"instagram_ids", std::move(ids)}};
    return local_store::request(store.app, store.generation, store.owner, std::move(action));
  };
  if (source != "instagram") {
    Json asked = Json::array();
    for (auto& key : keys) asked.push_back(std::move(key));
    co_return co_await ask("communication", std::move(asked), Json::array());
  }
  const auto batches = [](std::size_t n, std::size_t size) { return (n + size - 1) / size; };
  const std::size_t requests = std::max<std::size_t>(
      {1, batches(keys.size(), kMaxMatchKeysPerRequest), batches(instagram_ids.size(), kMaxInstagramIdsPerRequest)});
  Json matches = Json::object(), items = Json::array(), fetched_at;
  for (std::size_t i = 0; i < requests; ++i) {
    auto reply = co_await ask("instagram", batch(keys, i, kMaxMatchKeysPerRequest),
                              batch(instagram_ids, i, kMaxInstagramIdsPerRequest));
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (const Json* found = member(*reply, "matches"); found != nullptr && found->is_object()) {
      for (const auto& [key, candidates] : found->items()) matches[key] = candidates;
    }
    const Json* links = member(*reply, "links");
    if (const Json* entries = links != nullptr ? member(*links, "items") : nullptr; entries && entries->is_array()) {
      for (const Json& entry : *entries) items.push_back(entry);
    }
    fetched_at = copy_or_null(*reply, "contactsFetchedAt");
  }
  co_return Json{{"matches", std::move(matches)}, {"links", {{"items", std::move(items)}}},
                 {"contactsFetchedAt", std::move(fetched_at)}};
}

Json contact_match(std::string_view peer, std::string_view name, std::string_view source, const Json& reply) {
  std::optional<std::string> key;
  if (source != "instagram") {
    key = recent_interactions::link_key(peer);
  } else {
    const Json* links = member(reply, "links");
    const Json* items = links != nullptr ? member(*links, "items") : nullptr;
    if (instagram_id(peer) && items != nullptr && items->is_array()) {
      for (const Json& item : *items) {
        const std::string* id = text_of(item, "instagramId");
        if (id == nullptr || *id != peer) continue;
        const std::string* person = text_of(item, "personId");
        if (copy_or_null(item, "available") == Json(true) && person != nullptr && !person->empty()) {
          return {{"status", "exact_unique"}, {"personId", *person}, {"name", copy_or_null(item, "name")},
                  {"basis", "explicit_owner_link"}};
        }
        return {{"status", "unresolved"}, {"reason", "linked_contact_unavailable"}};
      }
    }
    key = instagram_username(name);
  }
  if (!key) return unresolved();
  const Json* matches = member(reply, "matches");
  const Json* candidates = matches != nullptr ? member(*matches, *key) : nullptr;
  if (candidates == nullptr || !candidates->is_array() || candidates->empty()) return unresolved();
  if (candidates->size() > 1) return {{"status", "ambiguous"}, {"candidateCountAtLeast", candidates->size()}};
  const Json& one = (*candidates)[0];
  const std::string* id = text_of(one, "id");
  if (id == nullptr || id->empty()) return unresolved();
  const std::string* marked = text_of(one, "basis");
  const char* basis = marked != nullptr && *marked == "explicit_link" ? "explicit_owner_link"
                      : source == "instagram"                        ? "exact_instagram_username"
                                                                     : "exact_phone_or_email";
  return {{"status", "exact_unique"}, {"personId", *id}, {"name", copy_or_null(one, "name")}, {"basis", basis}};
}

}  // namespace ostrel::last_contact
