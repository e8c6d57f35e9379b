#include "desktop/sources/interaction_sync/interaction_records.h"

#include <cstdio>
#include <limits>
#include <map>
#include <tuple>
#include <unordered_set>

#include "desktop/sources/interaction_sync/communication_keys.h"

namespace ostrel::interaction_sync {
namespace {

using json::Json;

constexpr std::size_t kMaxInstagramIdBytes = 80;
constexpr std::size_t kMaxInstagramUsernameBytes = 30;
// The calendar range whose dates are written (years −262,144 to 262,143).
constexpr std::int64_t kMinYear = -262'144;
constexpr std::int64_t kMaxYear = 262'143;
constexpr std::int64_t kSecondsPerDay = 86'400;

bool instagram_id(std::string_view text) {
  if (text.empty() || text.size() > kMaxInstagramIdBytes) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The lower-cased username, when `text` is 1 to 30 bytes of letters, digits, "_" and ".".
std::optional<std::string> instagram_username(std::string_view text) {
  if (text.empty() || text.size() > kMaxInstagramUsernameBytes) return std::nullopt;
  std::string out;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
    if (!ok) return std::nullopt;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

const Json* rows_of(const Json& document) {
  const Json* rows = member(document, "rows");
  return rows != nullptr && rows->is_array() ? rows : nullptr;
}

const std::string* single_candidate(const Json& answer, const std::string& key) {
  const Json* matches = member(answer, "matches");
  if (matches == nullptr) return nullptr;
  const Json* candidates = member(*matches, key);
  if (candidates == nullptr || !candidates->is_array() || candidates->size() != 1) return nullptr;
  const std::string* id = string_member((*candidates)[0], "id");
  return id != nullptr && !id->empty() ? id : nullptr;
}

// Howard Hinnant's civil-from-days, on 64-bit values.
std::tuple<std::int64_t, unsigned, unsigned> civil_from_days(std::int64_t z) {
  z += 719'468;
  const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(z - era * 146'097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

}  // namespace

const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

std::optional<std::int64_t> as_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> int64_member(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value == nullptr ? std::nullopt : as_int64(*value);
}

std::optional<std::string_view> wire_source(std::string_view source) {
  if (source == "messages") return "imessage";
  if (source == "whatsapp") return "whatsapp";
  if (source == "instagram") return "instagram";
  return std::nullopt;
}

std::optional<std::string> utc_text(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  auto [year, month, day] = civil_from_days(days);
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  char text[48];
  const char* format = year >= 0 && year <= 9999 ? "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ"
                                                  : "%+05lld-%02u-%02uT%02lld:%02lld:%02lldZ";
  std::snprintf(text, sizeof text, format, static_cast<long long>(year), month, day,
                static_cast<long long>(rest / 3600), static_cast<long long>(rest % 3600 / 60),
                static_cast<long long>(rest % 60));
  return std::string(text);
}

MatchKeys match_keys(const Json& document, std::string_view source) {
  MatchKeys out;
  const Json* rows = rows_of(document);
  if (rows == nullptr) return out;
  if (source != "instagram") {
    std::set<std::string> keys;
    for (const Json& row : *rows) {
      const std::string* peer = string_member(row, "peer");
      if (peer == nullptr) continue;
      auto key = recent_interactions::link_key(*peer);
      // The worker refuses a whole request holding one longer key.
      if (key && key->size() <= kMaxMatchKeyBytes) keys.insert(std::move(*key));
    }
    for (auto it = keys.begin(); it != keys.end() && out.keys.size() < kMaxMatchKeys; ++it) out.keys.push_back(*it);
    return out;
  }
  std::unordered_set<std::string> seen;
  const std::size_t limit = std::min(rows->size(), kMaxInstagramRows);
  for (std::size_t i = 0; i < limit; ++i) {
    const Json& row = (*rows)[i];
    const std::string* name = string_member(row, "name");
    auto username = name != nullptr ? instagram_username(*name) : std::nullopt;
    if (!username) continue;
    const std::string* peer = string_member(row, "peer");
    if (peer == nullptr || !instagram_id(*peer) || !seen.insert(*peer).second) continue;
    out.keys.push_back(std::move(*username));
    out.instagram_ids.push_back(*peer);
  }
  return out;
}

const std::string* person_for(const Json& row, std::string_view source, const Json& answer) {
  const std::string* peer = string_member(row, "peer");
  if (peer == nullptr) return nullptr;
  if (source != "instagram") {
    auto key = recent_interactions::link_key(*peer);
    return key ? single_candidate(answer, *key) : nullptr;
  }
  if (!instagram_id(*peer)) return nullptr;
  const Json* links = member(answer, "links");
  const Json* items = links != nullptr ? member(*links, "items") : nullptr;
  if (items != nullptr && items->is_array()) {
    for (const Json& item : *items) {
      const std::string* id = string_member(item, "instagramId");
      if (id == nullptr || *id != *peer) continue;
      const Json* available = member(item, "available");
      const std::string* person = string_member(item, "personId");
      if (available == nullptr || !available->is_boolean() || !available->get<bool>()) return nullptr;
      return person != nullptr && !person->empty() ? person : nullptr;
    }
  }
  const std::string* name = string_member(row, "name");
  auto username = name != nullptr ? instagram_username(*name) : std::nullopt;
  return username ? single_candidate(answer, *username) : nullptr;
}

std::vector<Json> matched_rows(const Json& document, std::string_view source, const Json& answer) {
  std::vector<Json> out;
  auto wire_name = wire_source(source);
  if (!wire_name) return out;
  const Json* version = member(document, "schemaVersion");
  if (version == nullptr || as_int64(*version) != 2 || version->is_number_float()) return out;
  if (const std::string* named = string_member(document, "source"); named != nullptr && *named != source) return out;
  const Json* rows = rows_of(document);
  if (rows == nullptr) return out;

  using Key = std::tuple<std::string, std::string, std::string>;  // person, direction, day
  std::map<Key, std::int64_t> earliest;
  auto fold = [&](const std::string& person, const char* direction, const std::string& day, const Json& entry,
                  std::string_view name) {
    auto time = int64_member(entry, name);
    if (!time) return;
    auto [it, inserted] = earliest.try_emplace(Key{person, direction, day}, *time);
    if (!inserted && *time < it->second) it->second = *time;
  };
  for (const Json& row : *rows) {
    const std::string* person = person_for(row, source, answer);
    if (person == nullptr) continue;
    const Json* days = member(row, "days");
    if (days == nullptr || !days->is_array()) continue;
    for (const Json& entry : *days) {
      const std::string* day = string_member(entry, "day");
      if (day == nullptr) continue;
      fold(*person, "in", *day, entry, "firstInAt");
      fold(*person, "out", *day, entry, "firstOutAt");
    }
  }
  for (const auto& [key, time] : earliest) {
    auto occurred = utc_text(time);
    if (!occurred) continue;
    out.push_back(Json{{"personId", std::get<0>(key)},
                       {"source", *wire_name},
                       {"direction", std::get<1>(key)},
                       {"day", std::get<2>(key)},
                       {"occurredAt", *occurred}});
  }
  return out;
}

Json wire(const Json& record) {
  Json out = Json::object();
  for (const char* name : {"personId", "source", "direction", "day", "occurredAt"}) {
    const Json* value = member(record, name);
    out[name] = value != nullptr ? *value : Json();
  }
  return out;
}

std::vector<std::string> queue_ids(const std::vector<Json>& items) {
  std::vector<std::string> out;
  for (const Json& item : items) {
    if (const std::string* id = string_member(item, "id")) out.push_back(*id);
  }
  return out;
}

std::vector<std::string> unknown_person_ids(const std::vector<Json>& items, const std::set<std::string>& known) {
  std::vector<std::string> out;
  for (const Json& item : items) {
    const std::string* id = string_member(item, "id");
    if (id == nullptr) continue;
    const std::string* person = string_member(item, "personId");
    if (person == nullptr || known.empty() || !known.contains(*person)) out.push_back(*id);
  }
  return out;
}

}  // namespace ostrel::interaction_sync
