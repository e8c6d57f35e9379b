#include "desktop/people/last_contact/last_contact_tool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>

#include "desktop/account/source_access.h"
#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/sources/interaction_sync/source_database.h"
#include "desktop/sources/recent_interactions/snapshot_cache.h"

namespace ostrel::last_contact {

using json::Json;

namespace {

const char* const kSources[] = {"messages", "whatsapp", "instagram", "signal", "telegram"};
constexpr std::size_t kMaxEntryPeers = 3;
constexpr int kWindowDays = 30;

constexpr const char* kInstagramOffNote =
    "Instagram inbox access is off in Ostrel, so Instagram DMs were not read. Activity there is unknown.";
constexpr const char* kOffNote = "Access is Off for this app in Ostrel, so it was not read. Activity there is unknown.";
constexpr const char* kNotReadNote = "No saved read of this app yet on this computer. Activity there is unknown.";
constexpr const char* kLocalCoverage =
    "Direct conversations in the source database on this computer, all dates it holds; groups and reactions excluded.";
constexpr const char* kSnapshotCoverage = "Saved 30-day metadata read on this computer.";
constexpr const char* kNotice =
    "Metadata only; no message text. Answer with the channel and date. lastYouMessagedThemAt is the owner's last "
    "message to them; lastTheyMessagedYouAt is theirs. local_database times cover every date the app holds on this "
    "computer; saved_snapshot times cover only the 30 days before checkedAt. Name each app in offApps as off (not read) "
    "rather than saying there was no contact there. not_read and no-activity results never prove there was no "
    "contact.";

using interaction_sync::int64_member;
using interaction_sync::string_member;

Json app_entry(std::string_view source, std::string status) {
  return {{"source", source}, {"channel", label(source)}, {"status", std::move(status)}};
}

Json off_entry(std::string_view source) {
  Json entry = app_entry(source, "off");
  entry["note"] = source == "instagram" ? kInstagramOffNote : kOffNote;
  return entry;
}

// The later of an entry's two times, or nothing.
std::optional<std::int64_t> latest(const Json& entry) {
  auto out = int64_member(entry, "lastOutboundAt");
  auto in = int64_member(entry, "lastInboundAt");
  if (out && in) return std::max(*out, *in);
  return out ? out : in;
}

// Step 11: only handles whose key names exactly the looked-up person.
boost::asio::awaitable<std::expected<std::set<std::string>, std::string>> only_the_person(
    const StoreContext& store, std::string_view source, const std::string& person, std::set<std::string> handles) {
  std::set<std::string> keys;
  for (const auto& handle : handles) {
    if (auto key = recent_interactions::link_key(handle)) keys.insert(*key);
  }
  std::vector<std::string> asked = matchable({keys.begin(), keys.end()});
  if (asked.empty()) co_return std::set<std::string>{};
  std::vector<std::string> no_ids;
  auto reply = co_await matches_for(store, std::string(source), std::move(asked), std::move(no_ids));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  std::set<std::string> kept;
  for (const auto& handle : handles) {
    auto key = recent_interactions::link_key(handle);
    if (key && person_only(*reply, *key, person)) kept.insert(handle);
  }
  co_return kept;
}

struct LocalRead {
  bool access_off = false;
  std::expected<TimesByLabel, std::string> times;
};

}  // namespace

std::expected<std::filesystem::path, std::string> source_database_of(const app::AppHandle& app,
                                                                     std::string_view source) {
  if (app.options().home) return recent_interactions::source_database_in(source, *app.options().home);
  return recent_interactions::source_database(source);
}

std::vector<std::string> matchable(std::vector<std::string> keys) {
  std::erase_if(keys, [](const std::string& key) {
    return key.empty() || key.size() > interaction_sync::kMaxMatchKeyBytes;
  });
  return keys;
}

bool person_only(const Json& reply, const std::string& key, const std::string& person) {
  const Json* matches = interaction_sync::member(reply, "matches");
  if (!matches || !matches->is_object()) return false;
  auto found = matches->find(key);
  if (found == matches->end() || !found->is_array() || found->size() != 1) return false;
  const std::string* id = (*found)[0].is_object() ? string_member((*found)[0], "id") : nullptr;
  return id && *id == person;
}

std::optional<std::string> person_text(const Json& value, bool trim) {
  if (!value.is_string()) return std::nullopt;
  std::string text(trim ? recent_interactions::trim_white(value.get<std::string>()) : value.get<std::string>());
  if (text.empty() || text.size() > kMaxPersonArgumentBytes || has_control_char(text)) return std::nullopt;
  return text;
}

std::vector<std::pair<std::string, std::string>> handle_peers(std::string_view key) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (key.size() <= 5) return pairs;
  if (key.starts_with("phone:")) {
    std::string_view rest = key.substr(6);
    pairs.emplace_back("messages", std::string(rest));
    while (rest.starts_with('+')) rest.remove_prefix(1);
    pairs.emplace_back("whatsapp", std::string(rest) + std::string(recent_interactions::kWhatsAppPersonalSuffix));
  } else if (key.starts_with("email:")) {
    pairs.emplace_back("messages", std::string(key.substr(6)));
  } else if (key.starts_with("whatsapp-lid:") && key.size() > 12) {
    std::string_view rest = key;
    while (rest.starts_with("whatsapp-lid:")) rest.remove_prefix(13);
    pairs.emplace_back("whatsapp", std::string(rest));
  } else if (key.starts_with("signal:")) {
    pairs.emplace_back("signal", std::string(key));
  } else if (key.starts_with("telegram:user:") && key.size() > 13) {
    pairs.emplace_back("telegram", std::string(key));
  }
  return pairs;
}

bool row_belongs(const Json& row, std::string_view source, const Lookup& lookup, const Json& reply) {
  std::string peer = row.is_object() && string_member(row, "peer") ? *string_member(row, "peer") : "";
  std::string name = row.is_object() && string_member(row, "name") ? *string_member(row, "name") : "";
  if (!lookup.person_id) {
    if (source == "instagram") {
      auto username = instagram_username(name);
      return username && lookup.instagram_usernames.contains(*username);
    }
    auto key = recent_interactions::link_key(peer);
    return key && lookup.communication_keys.contains(*key);
  }
  Json match = contact_match(peer, name, source, reply);
  return match.value("personId", Json()) == *lookup.person_id;
}

SnapshotSummary from_snapshot(const Json& snapshot, std::string_view source, const Lookup& lookup, const Json& reply) {
  SnapshotSummary summary;
  const Json* rows = snapshot.is_object() ? interaction_sync::member(snapshot, "rows") : nullptr;
  if (!rows || !rows->is_array()) return summary;
  auto later = [](std::optional<std::int64_t>& slot, std::optional<std::int64_t> value) {
    if (value) slot = slot ? std::max(*slot, *value) : *value;
  };
  for (const Json& row : *rows) {
    if (!row.is_object() || !row_belongs(row, source, lookup, reply)) continue;
    Direction d = directional(row);
    later(summary.times.inbound, d.inbound);
    later(summary.times.outbound, d.outbound);
    if (!d.known) later(summary.unknown, int64_member(row, "lastAt"));
    const std::string* peer = string_member(row, "peer");
    if (summary.times.peers.size() <= 2 && peer) {
      if (source == "instagram") {
        const std::string* name = string_member(row, "name");
        summary.times.peers.insert("@" + (name ? *name : *peer));
      } else {
        summary.times.peers.insert(*peer);
      }
    }
  }
  return summary;
}

Json channel_entry(const std::string& channel, std::string_view source, const Times& times, std::string_view basis,
                   const Json& extras) {
  auto number = [](std::optional<std::int64_t> t) { return t ? Json(*t) : Json(); };
  Json peers = Json::array();
  for (const auto& peer : times.peers) {
    if (peers.size() >= kMaxEntryPeers) break;
    peers.push_back(peer);
  }
  Json entry = {{"channel", channel},
                {"source", source},
                {"lastYouMessagedThemAt", iso(times.outbound)},
                {"lastTheyMessagedYouAt", iso(times.inbound)},
                {"lastOutboundAt", number(times.outbound)},
                {"lastInboundAt", number(times.inbound)},
                {"basis", basis},
                {"peers", std::move(peers)}};
  if (extras.is_object()) {
    for (const auto& [key, value] : extras.items()) entry[key] = value;
  }
  return entry;
}

boost::asio::awaitable<ToolResult> last_contact(StoreContext store, Json arguments) {
  // Steps 1 and 2.
  const Json* given = arguments.is_object() ? interaction_sync::member(arguments, "person_or_handle") : nullptr;
  auto query = given ? person_text(*given, true) : std::nullopt;
  if (!query) co_return std::unexpected(std::string(kChoosePersonOrHandleText));
  const Json* id_value = arguments.is_object() ? interaction_sync::member(arguments, "person_id") : nullptr;
  auto person_id = id_value ? person_text(*id_value, false) : std::nullopt;

  // Step 3.
  LookupOutcome outcome = co_await lookup(store, person_id, *query);
  if (auto* failed = std::get_if<Failed>(&outcome)) co_return std::unexpected(std::move(failed->text));
  if (auto* answer = std::get_if<Answer>(&outcome)) co_return std::move(answer->answer);
  const Lookup person = std::move(std::get<Resolved>(outcome).lookup);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();

  std::vector<Json> channels;
  Json apps = Json::array();
  for (const char* source : kSources) {
    // Step 5.
    if (!readable(store.app, store.owner, source)) {
      apps.push_back(off_entry(source));
      continue;
    }
    // Steps 6 to 8.
    auto saved = co_await recent_interactions::saved_snapshot(store.app, store.owner, source, store.generation);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
    const Json snapshot = saved->value_or(Json());
    const Json* rows_value = snapshot.is_object() ? interaction_sync::member(snapshot, "rows") : nullptr;
    const Json rows = rows_value && rows_value->is_array() ? *rows_value : Json::array();
    MatchRequest request = match_request(rows, source);
    if (std::string_view(source) == "instagram") {
      request.keys.insert(request.keys.end(), person.instagram_usernames.begin(), person.instagram_usernames.end());
      request.instagram_ids.insert(request.instagram_ids.end(), person.instagram_ids.begin(),
                                   person.instagram_ids.end());
    }
    Json reply = Json::object();
    if (person.person_id && (!request.keys.empty() || !request.instagram_ids.empty())) {
      auto matched = co_await matches_for(store, source, request.keys, request.instagram_ids);
      if (!matched) co_return std::unexpected(std::move(matched.error()));
      reply = std::move(*matched);
    }

    bool local = std::string_view(source) == "messages" || std::string_view(source) == "whatsapp";
    if (local) {
      // Step 10.
      std::set<std::string> handles;
      for (const auto& key : person.communication_keys) {
        for (auto& [where, handle] : handle_peers(key)) {
          if (where == source) handles.insert(std::move(handle));
        }
      }
      for (const auto& [where, peer] : person.peers) {
        if (where == source) handles.insert(peer);
      }
      for (const Json& row : rows) {
        const std::string* peer = row.is_object() ? string_member(row, "peer") : nullptr;
        if (peer && row_belongs(row, source, person, reply)) handles.insert(*peer);
      }
      // Step 11.
      if (person.person_id && !handles.empty()) {
        auto kept = co_await only_the_person(store, source, *person.person_id, std::move(handles));
        if (!kept) co_return std::unexpected(std::move(kept.error()));
        handles = std::move(*kept);
      }
      // Steps 12 to 14.
      auto database = source_database_of(store.app, source);
      if (!database) co_return std::unexpected(std::move(database.error()));
      std::optional<LocalRead> read;
      auto work = [app = store.app, source = std::string(source), path = *database,
                   asked = std::vector<std::string>(handles.begin(), handles.end()), now] {
        auto* access = app.try_state<source_access::SourceAccess>();
        if (!access || !access->readable(source)) return LocalRead{true, {}};
        return LocalRead{false, exact_times(path, source, asked, now)};
      };
      try {
        read = co_await store.app.runtime().blocking(std::move(work));
      } catch (const std::exception&) {
        read.reset();
      }
      if (!read) co_return std::unexpected(std::string(kReaderStoppedText));
      if (read->access_off) {
        Json entry = app_entry(source, "off");
        entry["note"] = kOffNote;
        apps.push_back(std::move(entry));
        continue;
      }
      if (read->times) {
        for (const auto& [channel, times] : *read->times) {
          Json entry = channel_entry(channel, source, times, "local_database", Json::object());
          entry["coverage"] = kLocalCoverage;
          channels.push_back(std::move(entry));
        }
        Json entry = app_entry(source, read->times->empty() ? "no_direct_messages_found" : "found");
        entry["checkedAt"] = iso(now);
        apps.push_back(std::move(entry));
        continue;
      }
      // An unreadable database falls back to the saved snapshot.
    }

    // Steps 15 to 18.
    if (!saved->has_value() || snapshot.value("status", Json()) == "unavailable") {
      Json entry = app_entry(source, "not_read");
      entry["note"] = kNotReadNote;
      apps.push_back(std::move(entry));
      continue;
    }
    SnapshotSummary summary = from_snapshot(snapshot, source, person, reply);
    auto checked = int64_member(snapshot, "checkedAt");
    bool found = summary.times.inbound || summary.times.outbound || summary.unknown;
    if (found) {
      const std::string* coverage = string_member(snapshot, "coverage");
      Json extras = {{"checkedAt", iso(checked)},
                     {"windowDays", kWindowDays},
                     {"lastMessageDirectionUnknownAt", iso(summary.unknown)},
                     {"lastMessageDirectionUnknownAtUnix", summary.unknown ? Json(*summary.unknown) : Json()},
                     {"coverage", coverage ? *coverage : kSnapshotCoverage}};
      channels.push_back(channel_entry(std::string(label(source)), source, summary.times, "saved_snapshot", extras));
    }
    Json entry = app_entry(source, found ? "found" : "none_in_saved_30_day_read");
    entry["checkedAt"] = iso(checked);
    apps.push_back(std::move(entry));
  }

  // Steps 19 to 21.
  std::stable_sort(channels.begin(), channels.end(), [](const Json& a, const Json& b) {
    auto x = latest(a);
    auto y = latest(b);
    if (!y) return x.has_value();
    return x && *x > *y;
  });
  Json off = Json::array();
  for (const Json& entry : apps) {
    if (entry["status"] == "off") off.push_back(entry["channel"]);
  }
  co_return Json{{"status", "ok"},           {"subject", person.subject}, {"channels", std::move(channels)},
                 {"apps", std::move(apps)},  {"offApps", std::move(off)}, {"timestampUnit", "unix_seconds"},
                 {"notice", kNotice}};
}

}  // namespace ostrel::last_contact
