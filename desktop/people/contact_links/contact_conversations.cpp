#include "desktop/people/contact_links/contact_conversations.h"

#include <set>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/people/contact_links/link_checks.h"
#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::contact_links {

namespace {

namespace asio = boost::asio;
using json::Json;
using interaction_sync::member;
using interaction_sync::string_member;

Json or_null(const Json* value) { return value != nullptr ? *value : Json(nullptr); }

bool read_mode(const Json& access_modes, const char* source) {
  const std::string* mode = string_member(access_modes, source);
  return mode != nullptr && (*mode == "read_only" || *mode == "interact");
}

// The only candidate of a key, when there is exactly one.
const Json* only_candidate(const Json& matches, const std::string& key) {
  const Json* candidates = member(matches, key);
  if (candidates == nullptr || !candidates->is_array() || candidates->size() != 1) return nullptr;
  return &(*candidates)[0];
}

// Matched items for the rows the contact owns, then link-only items for its
// explicit links not listed yet.
Json source_items(const Json* rows, const Json& matches, const std::string& person_id,
                  const std::vector<const Json*>& linked) {
  Json items = Json::array();
  std::set<std::string> listed;
  if (rows != nullptr && rows->is_array()) {
    for (const Json& row : *rows) {
      const std::string* peer = string_member(row, "peer");
      if (peer == nullptr) continue;
      auto key = recent_interactions::link_key(*peer);
      if (!key) continue;
      const Json* candidate = only_candidate(matches, *key);
      const std::string* id = candidate ? string_member(*candidate, "id") : nullptr;
      if (id == nullptr || *id != person_id) continue;
      const std::string* basis = string_member(*candidate, "basis");
      items.push_back({{"peer", *peer},
                       {"name", or_null(member(row, "name"))},
                       {"lastAt", or_null(member(row, "lastAt"))},
                       {"sent", or_null(member(row, "sent"))},
                       {"received", or_null(member(row, "received"))},
                       {"basis", basis != nullptr && *basis == "explicit_link" ? "explicit_link" : "exact_phone_or_email"}});
      listed.insert(*peer);
    }
  }
  for (const Json* link : linked) {
    const std::string* peer = string_member(*link, "peer");
    if (peer == nullptr || !listed.insert(*peer).second) continue;
    items.push_back({{"peer", *peer}, {"name", nullptr}, {"lastAt", nullptr}, {"basis", "explicit_link"}});
  }
  return items;
}

std::string status_of(const Json& snapshot) { return snapshot.is_null() ? "not_read" : "saved"; }

}  // namespace

asio::awaitable<Result> contact_conversations(app::AppHandle app, std::string expected_owner, std::string person_id,
                                              Json access_modes) {
  auto generation = co_await owner_generation(app, expected_owner);
  if (!generation) co_return std::unexpected(generation.error());
  auto store = [&](Json action) { return local_store::request(app, *generation, expected_owner, std::move(action)); };

  Json ask_links = {{"command", "person_links"}, {"person_id", person_id}};
  auto links = co_await store(std::move(ask_links));
  if (!links) co_return std::unexpected(links.error());
  const Json* peers = member(*links, "peers");
  auto& access = app.state<source_access::SourceAccess>();

  Json sources = Json::array();
  for (const char* source : kConversationSources) {
    std::vector<const Json*> linked;
    if (peers != nullptr && peers->is_array()) {
      for (const Json& link : *peers) {
        if (const std::string* named = string_member(link, "source"); named != nullptr && *named == source) {
          linked.push_back(&link);
        }
      }
    }
    // The page's modes are not trusted alone: the owner's settings must allow it too.
    if (!read_mode(access_modes, source) || !access.readable(source)) {
      Json off = {{"source", source}, {"status", "off"}, {"linked", linked.size()}};
      sources.push_back(std::move(off));
      continue;
    }
    Json ask_snapshot = {{"command", "source_snapshot"}, {"source", source}};
    auto fetched = co_await store(std::move(ask_snapshot));
    Json snapshot = fetched ? or_null(member(*fetched, "snapshot")) : Json(nullptr);
    auto keys = interaction_sync::match_keys(snapshot, source).keys;
    Json matches = Json::object();
    if (!keys.empty()) {
      Json ask_matches = {{"command", "contact_matches"}, {"kind", "communication"}, {"keys", keys},
                          {"instagram_ids", Json::array()}};
      auto answer = co_await store(std::move(ask_matches));
      if (!answer) co_return std::unexpected(answer.error());
      matches = or_null(member(*answer, "matches"));
    }
    Json entry = {{"source", source},
                  {"status", status_of(snapshot)},
                  {"checkedAt", or_null(member(snapshot, "checkedAt"))},
                  {"items", source_items(member(snapshot, "rows"), matches, person_id, linked)}};
    sources.push_back(std::move(entry));
  }

  if (ostrel_account::account_generation(app) != *generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  const Json* handles = member(*links, "communicationHandles");
  co_return Json{{"owner", expected_owner},
                 {"personId", person_id},
                 {"available", or_null(member(*links, "available"))},
                 {"hasHandles", handles != nullptr && handles->is_array() && !handles->empty()},
                 {"instagramUsernames", or_null(member(*links, "instagramUsernames"))},
                 {"sources", std::move(sources)}};
}

}  // namespace ostrel::contact_links
