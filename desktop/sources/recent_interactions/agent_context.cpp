#include "desktop/sources/recent_interactions/agent_context.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/sources/interaction_sync/source_database.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/interaction_sync/contact_match.h"
#include "desktop/sources/interaction_sync/people_sources.h"
#include "desktop/sources/recent_interactions/snapshot_cache.h"

namespace ostrel::recent_interactions {
namespace {

using json::Json;
using interaction_sync::as_int64;
using interaction_sync::int64_member;

constexpr char kCoverage[] =
    "Available direct conversations on this computer only; groups excluded. Source app sync time is unknown. Counts are "
    "observed messages, not relationship strength.";
constexpr char kInstagramOffNote[] =
    "Instagram inbox access is off in Ostrel, so Instagram DMs were not read. Activity there is unknown.";
constexpr char kOffNote[] = "Access is Off for this app in Ostrel, so it was not read. Activity there is unknown.";
constexpr char kNotice[] =
    "Saved metadata, not a live feed, and never message text. people lists Ostrel contacts matched exactly (explicit "
    "link, or a phone/email/Instagram username only one contact holds) with, per channel, lastOutboundAt (owner "
    "messaged them) and lastInboundAt (they messaged the owner). Items whose contactMatch is ambiguous or unresolved "
    "are unmatched peers: never name them as a Ostrel contact. Off apps were not read; Off, not_read and unavailable "
    "do not mean no activity. Respect checkedAt, windowDays, partial and coverage. A saved empty result covers only "
    "the stated local window at checkedAt. For exact times beyond this window use local_last_contact when it is "
    "connected.";

Json copy_or_null(const Json& object, std::string_view name) {
  auto it = object.is_object() ? object.find(name) : object.end();
  return object.is_object() && it != object.end() ? *it : Json();
}

std::int64_t sort_key(const Json& value) {
  return int64_member(value, "lastAt").value_or(0);
}

Json optional_time(const std::optional<std::int64_t>& time) { return time ? Json(*time) : Json(); }

std::string text_member(const Json& object, std::string_view name) {
  const Json value = copy_or_null(object, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// The mirror's rows for the items of one saved block: each item's peer and name.
Json item_rows(const Json& items) {
  Json rows = Json::array();
  for (const Json& item : items) {
    rows.push_back({{"peer", copy_or_null(item, "sourcePeer")}, {"name", copy_or_null(item, "sourceName")}});
  }
  return rows;
}

std::string mode_for(const app::AppHandle& app, const std::string& owner, std::string_view source,
                     const Json& local_app_access) {
  if (local_app_access.is_object()) {
    const Json allowed = copy_or_null(local_app_access, source);
    if (allowed == Json(false) || allowed == Json("off")) return "off";
  }
  auto& access = app.state<source_access::SourceAccess>();
  if (source == "instagram") {
    auto entry = access.instagram_entry();
    return entry && entry->owner == owner && entry->inbox ? "read_only" : "off";
  }
  if (!access.readable(source)) return "off";
  return std::string(source_access::mode_text(access.mode(source)));
}

}  // namespace

std::string_view channel_label(std::string_view source) { return last_contact::label(source); }

Direction directional(const Json& row) {
  Direction d;
  d.inbound = int64_member(row, "lastInboundAt");
  d.outbound = int64_member(row, "lastOutboundAt");
  if (d.inbound || d.outbound) {
    d.known = true;
    return d;
  }
  auto last = int64_member(row, "lastAt");
  const bool usable = last && *last > 0;
  const bool sent = int64_member(row, "sent").value_or(0) > 0;
  const bool received = int64_member(row, "received").value_or(0) > 0;
  if (sent && !received) {
    if (usable) d.outbound = last;
    d.known = true;
  } else if (received && !sent) {
    if (usable) d.inbound = last;
    d.known = true;
  }
  return d;
}

Json saved_source(const std::optional<Json>& snapshot, std::string_view source, std::string_view mode,
                  std::int64_t now) {
  Json block = {{"source", source},          {"channel", channel_label(source)}, {"timestampUnit", "unix_seconds"},
                {"windowDays", 30},          {"coverage", kCoverage},            {"items", Json::array()}};
  if (mode != "read_only" && mode != "interact") {
    block["status"] = "off";
    block["note"] = source == "instagram" ? kInstagramOffNote : kOffNote;
    return block;
  }
  if (!snapshot) {
    block["status"] = "not_read";
    return block;
  }
  if (copy_or_null(*snapshot, "status") == Json("unavailable")) {
    block["status"] = "unavailable";
    block["checkedAt"] = copy_or_null(*snapshot, "checkedAt");
    return block;
  }
  auto checked = int64_member(*snapshot, "checkedAt");
  if (!checked || *checked <= 0 || *checked > now) {
    block["status"] = "unavailable";
    return block;
  }
  const Json rows = copy_or_null(*snapshot, "rows");
  block["status"] = "saved";
  block["checkedAt"] = *checked;
  block["ageSeconds"] = now - *checked;
  block["windowStart"] = *checked - kWindowSeconds;
  block["sourceSyncedAt"] = nullptr;
  block["partial"] = copy_or_null(*snapshot, "partial") == Json(true) || (rows.is_array() && rows.size() > kMaxItems);
  if (const Json coverage = copy_or_null(*snapshot, "coverage"); coverage.is_string()) block["coverage"] = coverage;
  if (rows.is_array()) {
    for (std::size_t i = 0; i < rows.size() && i < kMaxItems; ++i) {
      const Json& row = rows[i];
      const Direction d = directional(row);
      block["items"].push_back({{"sourcePeer", copy_or_null(row, "peer")},
                                {"sourceName", copy_or_null(row, "name")},
                                {"lastAt", copy_or_null(row, "lastAt")},
                                {"lastInboundAt", optional_time(d.inbound)},
                                {"lastOutboundAt", optional_time(d.outbound)},
                                {"directionKnown", d.known},
                                {"sent", copy_or_null(row, "sent")},
                                {"received", copy_or_null(row, "received")},
                                {"contactMatch", {{"status", "not_selected"}}}});
    }
  }
  return block;
}

Json people_summary(const std::vector<Json>& blocks) {
  std::map<std::string, Json> persons;
  for (const Json& block : blocks) {
    const Json items = copy_or_null(block, "items");
    if (!items.is_array()) continue;
    for (const Json& item : items) {
      const Json match = copy_or_null(item, "contactMatch");
      const Json id = copy_or_null(match, "personId");
      if (!id.is_string() || copy_or_null(match, "status") != Json("exact_unique")) continue;
      auto [it, created] = persons.try_emplace(id.get<std::string>());
      Json& person = it->second;
      if (created) {
        person = {{"personId", id}, {"name", copy_or_null(match, "name")}, {"lastAt", nullptr},
                  {"channels", Json::array()}};
      }
      auto item_last = int64_member(item, "lastAt");
      auto person_last = int64_member(person, "lastAt");
      if (item_last && (!person_last || *person_last < *item_last)) person["lastAt"] = *item_last;
      person["channels"].push_back({{"channel", copy_or_null(block, "channel")},
                                    {"source", copy_or_null(block, "source")},
                                    {"lastOutboundAt", copy_or_null(item, "lastOutboundAt")},
                                    {"lastInboundAt", copy_or_null(item, "lastInboundAt")},
                                    {"lastAt", copy_or_null(item, "lastAt")},
                                    {"directionKnown", copy_or_null(item, "directionKnown")},
                                    {"basis", copy_or_null(match, "basis")},
                                    {"checkedAt", copy_or_null(block, "checkedAt")}});
    }
  }
  std::vector<Json> ordered;
  ordered.reserve(persons.size());
  for (auto& [id, person] : persons) ordered.push_back(std::move(person));
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const Json& a, const Json& b) { return sort_key(a) > sort_key(b); });
  if (ordered.size() > kMaxPeople) ordered.resize(kMaxPeople);
  return Json(std::move(ordered));
}

std::map<std::string, Json> pick_channels(const std::vector<ChannelRows>& sources, const std::set<std::string>& wanted) {
  std::map<std::string, Json> picks;
  for (const ChannelRows& channel : sources) {
    if (!channel.rows.is_array()) continue;
    for (const Json& row : channel.rows) {
      const Json peer = copy_or_null(row, "peer");
      if (!peer.is_string() || peer.get_ref<const std::string&>().empty()) continue;
      const Json match = last_contact::contact_match(peer.get_ref<const std::string&>(), text_member(row, "name"),
                                                     channel.source, channel.matches);
      const Json person = copy_or_null(match, "personId");
      if (!person.is_string() || copy_or_null(match, "status") != Json("exact_unique") ||
          !wanted.contains(person.get<std::string>())) {
        continue;
      }
      const std::int64_t last_at = sort_key(row);
      auto [pick, fresh] = picks.try_emplace(person.get<std::string>());
      if (fresh || sort_key(pick->second) < last_at) {
        pick->second = Json{{"source", channel.source}, {"peer", peer}, {"lastAt", last_at}};
      }
    }
  }
  return picks;
}

boost::asio::awaitable<std::expected<Json, std::string>> agent_context(app::AppHandle app, std::string owner,
                                                                      std::uint64_t generation,
                                                                      Json local_app_access) {
  if (ostrel_account::account_generation(app) != generation) co_return std::unexpected(kAccountChangedText);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::vector<Json> blocks;
  Json off_apps = Json::array();
  for (std::string_view name : kContextSources) {
    const std::string source(name);
    const std::string mode = mode_for(app, owner, source, local_app_access);
    std::optional<Json> snapshot;
    if (mode == "read_only" || mode == "interact") {
      auto saved = co_await saved_snapshot(app, owner, source, generation);
      if (!saved) co_return std::unexpected(std::move(saved.error()));
      snapshot = std::move(*saved);
    }
    Json block = saved_source(snapshot, source, mode, now);
    if (block["status"] == "saved" && !block["items"].empty()) {
      auto asked = last_contact::match_request(item_rows(block["items"]), source);
      last_contact::StoreContext store{app, owner, generation};
      auto reply = co_await last_contact::matches_for(store, source, std::move(asked.keys), std::move(asked.instagram_ids));
      if (reply) block["contactsFetchedAt"] = copy_or_null(*reply, "contactsFetchedAt");
      for (Json& item : block["items"]) {
        item["contactMatch"] = reply ? last_contact::contact_match(text_member(item, "sourcePeer"), text_member(item, "sourceName"),
                                                     source, *reply)
                                     : Json{{"status", "unavailable"}};
      }
    }
    if (block["status"] == "off") off_apps.push_back(block["channel"]);
    blocks.push_back(std::move(block));
  }
  if (ostrel_account::account_generation(app) != generation) co_return std::unexpected(kAccountChangedText);
  Json people = people_summary(blocks);
  co_return Json{{"schemaVersion", 2},          {"source", "local_read_snapshots"}, {"people", std::move(people)},
                 {"offApps", std::move(off_apps)}, {"sources", Json(std::move(blocks))}, {"notice", kNotice}};
}

}  // namespace ostrel::recent_interactions
