#include "desktop/replies/auto_reply/records.h"

#include <algorithm>
#include <limits>

#include "core/crypto.h"

namespace ostrel::auto_reply {
namespace {

using json::Json;

const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool integer_value(const Json& value, std::int64_t& out) {
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  out = value.get<std::int64_t>();
  return true;
}

bool req_text(const Json& o, std::string_view key, std::string& out) {
  const Json* v = member(o, key);
  if (v == nullptr || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool req_int(const Json& o, std::string_view key, std::int64_t& out) {
  const Json* v = member(o, key);
  return v != nullptr && integer_value(*v, out);
}

bool req_bool(const Json& o, std::string_view key, bool& out) {
  const Json* v = member(o, key);
  if (v == nullptr || !v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

// Absent or null gives none.
bool opt_text(const Json& o, std::string_view key, std::optional<std::string>& out) {
  const Json* v = member(o, key);
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

bool opt_int(const Json& o, std::string_view key, std::optional<std::int64_t>& out) {
  const Json* v = member(o, key);
  if (v == nullptr || v->is_null()) return true;
  std::int64_t n = 0;
  if (!integer_value(*v, n)) return false;
  out = n;
  return true;
}

template <typename T, typename Read>
bool read_list(const Json* list, std::vector<T>& out, Read read) {
  if (list == nullptr || !list->is_array()) return false;
  for (const Json& element : *list) {
    auto value = read(element);
    if (!value) return false;
    out.push_back(std::move(*value));
  }
  return true;
}

std::int64_t day_minute(std::int64_t minute) {
  const std::int64_t m = minute % 1440;
  return m < 0 ? m + 1440 : m;
}

}  // namespace

std::optional<Settings> Settings::from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Settings s;
  if (!req_bool(value, "enabled", s.enabled) || !req_int(value, "delayMinutes", s.delay_minutes) ||
      !req_int(value, "dailyCap", s.daily_cap) || !req_int(value, "quietStart", s.quiet_start) ||
      !req_int(value, "quietEnd", s.quiet_end) || !req_bool(value, "signature", s.signature)) {
    return std::nullopt;
  }
  return s;
}

std::optional<Item> Item::from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Item i;
  if (!req_text(value, "id", i.id) || !req_text(value, "threadId", i.thread_id) ||
      !req_text(value, "personId", i.person_id) || !opt_text(value, "name", i.name) ||
      !req_text(value, "peer", i.peer) || !req_int(value, "receivedAt", i.received_at) ||
      !req_int(value, "ownerOutAt", i.owner_out_at) || !req_text(value, "text", i.text) ||
      !req_text(value, "state", i.state) || !req_int(value, "dueAt", i.due_at) ||
      !opt_int(value, "claimedAt", i.claimed_at) || !opt_text(value, "contextHash", i.context_hash)) {
    return std::nullopt;
  }
  static constexpr std::string_view kStates[] = {"held",       "sending",   "sent",   "cancelled",
                                                 "superseded", "needs_you", "failed", "unknown"};
  if (std::find(std::begin(kStates), std::end(kStates), i.state) == std::end(kStates)) return std::nullopt;
  if (const Json* forced = member(value, "forced")) {
    if (!forced->is_boolean()) return std::nullopt;
    i.forced = forced->get<bool>();
  }
  return i;
}

std::optional<Turn> Turn::from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Turn t;
  if (!req_text(value, "threadId", t.thread_id) || !req_int(value, "handledThrough", t.handled_through) ||
      !opt_int(value, "needsOwnerReceivedAt", t.needs_owner_received_at) ||
      !opt_int(value, "needsOwnerOutAt", t.needs_owner_out_at)) {
    return std::nullopt;
  }
  return t;
}

std::optional<Person> Person::from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Person p;
  if (!req_text(value, "personId", p.person_id)) return std::nullopt;
  return p;
}

namespace shadow {

std::optional<Scope> Scope::from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Scope s;
  if (!req_text(value, "threadId", s.thread_id) || !req_text(value, "personId", s.person_id) ||
      !req_text(value, "peer", s.peer) || !req_bool(value, "enabled", s.enabled) ||
      !req_int(value, "revision", s.revision) || !req_int(value, "blockedThrough", s.blocked_through)) {
    return std::nullopt;
  }
  return s;
}

std::optional<Snapshot> Snapshot::from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Snapshot s;
  if (const Json* people = member(value, "people")) {
    if (!read_list(people, s.people, Scope::from)) return std::nullopt;
  }
  return s;
}

}  // namespace shadow

std::optional<Snapshot> Snapshot::from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Snapshot s;
  const Json* settings = member(value, "settings");
  if (settings == nullptr) return std::nullopt;
  auto read_settings = Settings::from(*settings);
  if (!read_settings) return std::nullopt;
  s.settings = *read_settings;
  if (!read_list(member(value, "people"), s.people, Person::from) ||
      !read_list(member(value, "items"), s.items, Item::from) || !req_int(value, "sent24h", s.sent24h)) {
    return std::nullopt;
  }
  if (const Json* turns = member(value, "turns"); turns && !read_list(turns, s.turns, Turn::from)) return std::nullopt;
  if (const Json* list = member(value, "missions");
      list && !read_list(list, s.missions, [](const Json& m) { return missions::Mission::from(m); })) {
    return std::nullopt;
  }
  if (const Json* managed = member(value, "managedThreads")) {
    auto text = [](const Json& v) -> std::optional<std::string> {
      if (!v.is_string()) return std::nullopt;
      return v.get<std::string>();
    };
    if (!read_list(managed, s.managed_threads, text)) return std::nullopt;
  }
  if (const Json* sh = member(value, "shadow")) {
    auto read_shadow = shadow::Snapshot::from(*sh);
    if (!read_shadow) return std::nullopt;
    s.shadow = std::move(*read_shadow);
  }
  return s;
}

bool Snapshot::allowed(std::string_view person_id) const {
  const bool on = std::any_of(people.begin(), people.end(), [&](const Person& p) { return p.person_id == person_id; });
  if (!on) return false;
  return std::none_of(shadow.people.begin(), shadow.people.end(),
                      [&](const shadow::Scope& s) { return s.enabled && s.person_id == person_id; });
}

std::size_t Snapshot::person_sent(std::string_view person_id, std::int64_t now) const {
  std::size_t n = 0;
  for (const Item& item : items) {
    if (item.person_id != person_id || !item.claimed_at) continue;
    if (item.state != "sending" && item.state != "sent" && item.state != "unknown") continue;
    if (*item.claimed_at >= now - kDay) ++n;
  }
  return n;
}

const missions::Mission* Snapshot::mission_for(std::string_view thread_id) const {
  for (const auto& m : missions) {
    if (m.state == "active" && m.thread_id == thread_id) return &m;
  }
  return nullptr;
}

const Turn* Snapshot::turn_for(std::string_view thread_id) const {
  for (const auto& t : turns) {
    if (t.thread_id == thread_id) return &t;
  }
  return nullptr;
}

std::optional<Owed> owed_from(const Json& element, std::int64_t now) {
  if (!element.is_object()) return std::nullopt;
  Owed o;
  if (!req_text(element, "threadId", o.thread_id) || !req_text(element, "peer", o.peer)) return std::nullopt;
  if (const Json* p = member(element, "personId"); p && p->is_string()) o.person_id = p->get<std::string>();
  if (const Json* n = member(element, "name"); n && n->is_string()) {
    o.name = n->get<std::string>();
  } else if (const Json* l = member(element, "label"); l && l->is_string()) {
    o.name = l->get<std::string>();
  }
  std::int64_t until = 0;
  if (const Json* s = member(element, "snoozeUntil"); s && integer_value(*s, until)) o.snoozed = until > now;
  return o;
}

bool quiet(std::int64_t minute, std::int64_t start, std::int64_t end) {
  const std::int64_t m = day_minute(minute);
  if (start == end) return false;
  if (start < end) return start <= m && m < end;
  return m >= start || m < end;
}

std::int64_t quiet_wait(std::int64_t minute, std::int64_t start, std::int64_t end) {
  if (!quiet(minute, start, end)) return 0;
  return day_minute(end - day_minute(minute)) * 60;
}

std::int64_t due_at(std::int64_t start, std::int64_t minute, const Settings& settings) {
  return start + settings.delay_minutes * 60 +
         quiet_wait(minute + settings.delay_minutes, settings.quiet_start, settings.quiet_end);
}

Due check_due(const Item& item, const Settings& settings, bool person_allowed, bool paused, bool can_send,
              std::int64_t now, std::int64_t minute) {
  if (paused) return Resolve{"needs_you", kPausedReason};
  if (!settings.enabled) return Resolve{"cancelled", kTurnedOffReason};
  if (!person_allowed) return Resolve{"cancelled", kPersonOffReason};
  if (now < item.due_at) return NotDue{};
  const bool late = item.due_at <= std::numeric_limits<std::int64_t>::max() - kLateLimit && now > item.due_at + kLateLimit;
  if (late) return Resolve{"needs_you", kLateReason};
  if (!item.forced && quiet(minute, settings.quiet_start, settings.quiet_end)) {
    return Reschedule{now + std::max<std::int64_t>(quiet_wait(minute, settings.quiet_start, settings.quiet_end), 60)};
  }
  if (!can_send) return Resolve{"needs_you", kNoSendReason};
  return Send{};
}

std::string frame_hash(std::string_view token, const std::vector<Message>& messages) {
  Json list = Json::array();
  for (const Message& m : messages) list.push_back(Json::array({m.mine, m.at, m.text}));
  const Json frame = Json::array({kFrameVersion, std::string(token), std::move(list)});
  return crypto::sha256_hex(json::dump(frame));
}

}  // namespace ostrel::auto_reply
