#include "desktop/replies/auto_reply/mission.h"

#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::missions {
namespace {

using json::Json;
namespace text = local_messages;

const Json* member(const Json& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool read_text(const Json& object, std::string_view name, std::string& out) {
  const Json* value = member(object, name);
  if (value == nullptr || !value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

// Absent or null: nothing; a text: the text; anything else: unreadable.
bool read_optional_text(const Json& object, std::string_view name, std::optional<std::string>& out) {
  const Json* value = member(object, name);
  if (value == nullptr || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->get<std::string>();
  return true;
}

std::optional<Offer> read_offer(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Offer offer;
  if (!read_text(value, "id", offer.id) || !read_text(value, "label", offer.label) ||
      !read_optional_text(value, "start", offer.start) || !read_optional_text(value, "end", offer.end)) {
    return std::nullopt;
  }
  return offer;
}

std::string_view trim_ascii_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool holds_control(std::u32string_view s) {
  for (char32_t c : s) {
    if (text::is_control(c)) return true;
  }
  return false;
}

// The trimmed text of a clean JSON string: not empty, no control character.
std::optional<std::u32string> clean_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  auto decoded = text::decode_utf8(value->get_ref<const std::string&>());
  if (!decoded) return std::nullopt;
  std::u32string trimmed = text::trim(*decoded);
  if (trimmed.empty() || holds_control(trimmed)) return std::nullopt;
  return trimmed;
}

std::string first(std::u32string_view s, std::size_t count) {
  return text::encode_utf8(s.substr(0, std::min(count, s.size())));
}

// The first of `first` and `second` that is a JSON string.
const Json* either_text(const Json& event, std::string_view first_name, std::string_view second_name) {
  const Json* value = member(event, first_name);
  if (value != nullptr && value->is_string()) return value;
  value = member(event, second_name);
  return value != nullptr && value->is_string() ? value : nullptr;
}

std::optional<date::sys_days> parse_day(const std::string& s) {
  std::istringstream in(s);
  date::sys_days day;
  in >> date::parse("%Y-%m-%d", day);
  if (in.fail()) return std::nullopt;
  return day;
}

std::optional<std::chrono::minutes> parse_time(const std::string& s) {
  if (s.size() < 5) return std::nullopt;
  // The first five bytes must be whole characters: the sixth byte may not
  // continue a character.
  if (s.size() > 5 && (static_cast<unsigned char>(s[5]) & 0xC0) == 0x80) return std::nullopt;
  std::istringstream in(s.substr(0, 5));
  std::chrono::minutes time;
  in >> date::parse("%H:%M", time);
  if (in.fail()) return std::nullopt;
  return time;
}

}  // namespace

std::optional<Mission> Mission::read(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed) return std::nullopt;
  return from(*parsed);
}

std::optional<Mission> Mission::from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Mission m;
  if (!read_text(value, "id", m.id) || !read_text(value, "threadId", m.thread_id) ||
      !read_text(value, "personId", m.person_id) || !read_optional_text(value, "name", m.name) ||
      !read_text(value, "peer", m.peer) || !read_text(value, "kind", m.kind) || !read_text(value, "goal", m.goal) ||
      !read_text(value, "state", m.state)) {
    return std::nullopt;
  }
  const Json* offers = member(value, "offers");
  if (offers == nullptr || !offers->is_array()) return std::nullopt;
  for (const Json& o : *offers) {
    auto offer = read_offer(o);
    if (!offer) return std::nullopt;
    m.offers.push_back(std::move(*offer));
  }
  if (const Json* opened = member(value, "opened")) {
    if (!opened->is_boolean()) return std::nullopt;
    m.opened = opened->get<bool>();
  }
  const Json* created = member(value, "createdAt");
  if (created == nullptr || !created->is_number_integer()) return std::nullopt;
  if (created->is_number_unsigned() &&
      created->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  m.created_at = created->get<std::int64_t>();
  return m;
}

std::string Mission::block() const {
  std::string out = "Goal: " + goal + "\nOptions you may offer or confirm (only these, written exactly as here):";
  for (const Offer& o : offers) out += "\n[" + o.id + "] " + o.label;
  return out;
}

std::optional<Offer> Mission::offer(std::string_view id) const {
  for (const Offer& o : offers) {
    if (o.id == id) return o;
  }
  return std::nullopt;
}

Outcome outcome(std::optional<std::string_view> verdict) {
  if (!verdict) return NoOutcome{};
  const std::string_view trimmed = trim_ascii_space(*verdict);
  if (text::ascii_iequals(trimmed, "stuck")) return Stuck{};
  const auto colon = trimmed.find(':');
  if (colon == std::string_view::npos) return NoOutcome{};
  const std::string_view id = trim_ascii_space(trimmed.substr(colon + 1));
  if (!text::ascii_iequals(trim_ascii_space(trimmed.substr(0, colon)), "done") || id.empty()) return NoOutcome{};
  return Done{std::string(id)};
}

std::string goal(std::string_view kind, std::string_view name, std::uint32_t minutes, std::uint32_t days,
                 std::optional<std::string_view> title) {
  std::string who = text::trim(name);
  if (who.empty()) who = "them";
  if (kind == "invite" && title) return "Invite " + who + " to " + std::string(*title);
  return "Get a " + std::to_string(minutes) + "-minute meeting with " + who + " in the next " + std::to_string(days) +
         " days";
}

std::optional<Json> upcoming_option(const Json& event, date::sys_days day) {
  if (!event.is_object()) return std::nullopt;
  const Json* id = member(event, "id");
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty() ||
      id->get_ref<const std::string&>().size() > 100) {
    return std::nullopt;
  }
  auto title = clean_text(member(event, "title"));
  if (!title) return std::nullopt;
  const Json* day_text = either_text(event, "date", "event_date");
  if (day_text == nullptr) return std::nullopt;
  auto on = parse_day(day_text->get<std::string>());
  if (!on || *on < day) return std::nullopt;

  std::string when = date::format("%a %d %b", *on);
  if (when.size() > 4 && when[4] == '0') when.erase(4, 1);  // the day of the month without a leading zero
  if (const Json* time_text = either_text(event, "time", "event_time")) {
    if (auto time = parse_time(time_text->get<std::string>())) when += " " + date::format("%H:%M", *time);
  }
  std::u32string label = *title + U", " + *text::decode_utf8(when);
  if (auto place = clean_text(member(event, "location"))) label += U", at " + *place;
  return Json{{"id", *id}, {"title", first(*title, 100)}, {"label", first(label, 150)}};
}

std::vector<Json> upcoming_events(const Json& context, date::sys_days day) {
  std::vector<Json> rows;
  const Json* events = context.is_object() ? member(context, "upcoming_events") : nullptr;
  if (events == nullptr || !events->is_array()) return rows;
  for (const Json& event : *events) {
    if (auto row = upcoming_option(event, day)) rows.push_back(std::move(*row));
    if (rows.size() == kMaxUpcomingEvents) break;
  }
  return rows;
}

std::optional<Json> find_option(std::vector<Json> rows, std::string_view id) {
  for (Json& row : rows) {
    const Json* row_id = member(row, "id");
    if (row_id != nullptr && row_id->is_string() && row_id->get_ref<const std::string&>() == id) return std::move(row);
  }
  return std::nullopt;
}

}  // namespace ostrel::missions
