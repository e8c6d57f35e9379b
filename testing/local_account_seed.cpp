#include "testing/local_account_seed.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <optional>

#include <date/date.h>

#include "core/crypto.h"
#include "core/uuid.h"

namespace ostrel::testing {

using json::Json;

namespace {

std::optional<date::sys_days> parse_day(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int y = 0;
  unsigned m = 0, d = 0;
  auto digits = [](std::string_view part, auto& out) {
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    return std::from_chars(part.data(), part.data() + part.size(), out).ec == std::errc();
  };
  if (!digits(text.substr(0, 4), y) || !digits(text.substr(5, 2), m) || !digits(text.substr(8, 2), d)) {
    return std::nullopt;
  }
  date::year_month_day ymd{date::year{y}, date::month{m}, date::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return date::sys_days(ymd);
}

std::string day_text(date::sys_days day) {
  date::year_month_day ymd(day);
  char out[16];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return out;
}

// Checks the entries of one member, naming the first that does not fit.
template <typename Check>
std::expected<std::vector<Json>, std::string> entries(const Json& seed, const char* member, Check check) {
  std::vector<Json> out;
  auto list = seed.find(member);
  if (list == seed.end()) return out;
  if (!list->is_array()) return std::unexpected(std::string("\"") + member + "\" is not a list");
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& entry = (*list)[i];
    std::string at = std::string(member) + "[" + std::to_string(i) + "]";
    if (!entry.is_object()) return std::unexpected(at + " is not an object");
    auto checked = check(entry, i);
    if (!checked) return std::unexpected(at + " " + checked.error());
    out.push_back(std::move(*checked));
  }
  return out;
}

std::expected<void, std::string> text_member(const Json& entry, const char* name) {
  auto it = entry.find(name);
  if (it == entry.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::unexpected(std::string("needs a text \"") + name + "\"");
  }
  return {};
}

// The entry's own UUID in its canonical form, or one made from `basis`.
std::expected<std::string, std::string> entry_id(const Json& entry, const std::string& basis) {
  auto it = entry.find("id");
  if (it == entry.end()) return derived_uuid(basis);
  auto parsed = it->is_string() ? uuid::parse(it->get_ref<const std::string&>()) : std::nullopt;
  if (!parsed) return std::unexpected(std::string("has an \"id\" that is not a UUID"));
  return uuid::hyphenated(*parsed);
}

}  // namespace

bool is_day(std::string_view text) { return parse_day(text).has_value(); }

std::string add_days(const std::string& day, int days) {
  auto parsed = parse_day(day);
  if (!parsed) return day;
  return day_text(*parsed + date::days{days});
}

std::string derived_uuid(const std::string& text) {
  auto digest = crypto::sha256(crypto::as_bytes(text));
  uuid::Uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = digest[i];
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
  return uuid::hyphenated(id);
}

std::optional<std::string> seed_date(const Json& value, const std::string& today) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (is_day(text)) return std::string(text);
  if (!text.starts_with("today") || !is_day(today)) return std::nullopt;
  text.remove_prefix(5);
  if (text.empty()) return today;
  if (text.size() < 2 || text.size() > 5 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  int days = 0;
  std::string_view number = text.substr(1);
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), days);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return add_days(today, text[0] == '-' ? -days : days);
}

std::expected<Seed, std::string> read_seed(std::string_view text, const std::string& today) {
  if (text.size() > kMaxSeedBytes) return std::unexpected(std::string("the seed file is larger than 16 MiB"));
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::unexpected(std::string("the seed file is not a JSON object"));
  for (const auto& [key, value] : parsed->items()) {
    if (key != "contacts" && key != "events" && key != "timeline") {
      return std::unexpected("the seed file has an unknown member \"" + key + "\"");
    }
  }
  Seed seed;
  auto contacts = entries(*parsed, "contacts", [](const Json& entry, std::size_t i) -> std::expected<Json, std::string> {
    if (auto named = text_member(entry, "name"); !named) return std::unexpected(named.error());
    auto id = entry_id(entry, "contact\n" + std::to_string(i) + "\n" + entry["name"].get<std::string>());
    if (!id) return std::unexpected(id.error());
    if (entry.contains("birthday") && !(entry["birthday"].is_string() && is_day(entry["birthday"].get<std::string>()))) {
      return std::unexpected(std::string("has a \"birthday\" that is not YYYY-MM-DD"));
    }
    Json contact = entry;
    contact["id"] = *id;
    keep_communication_handles(contact);
    if (contact.contains("birthday") && !contact.contains("birthday_precision")) contact["birthday_precision"] = "full";
    return contact;
  });
  if (!contacts) return std::unexpected(contacts.error());
  auto events = entries(*parsed, "events", [&today](const Json& entry, std::size_t i) -> std::expected<Json, std::string> {
    if (auto titled = text_member(entry, "title"); !titled) return std::unexpected(titled.error());
    auto day = seed_date(entry.value("event_date", Json()), today);
    if (!day) return std::unexpected(std::string("needs an \"event_date\" (YYYY-MM-DD or today±N)"));
    auto id = entry_id(entry, "event\n" + std::to_string(i) + "\n" + entry["title"].get<std::string>());
    if (!id) return std::unexpected(id.error());
    Json event = entry;
    event["id"] = *id;
    event["event_date"] = *day;
    if (entry.contains("end_date")) {
      auto end = seed_date(entry["end_date"], today);
      if (!end) return std::unexpected(std::string("has an \"end_date\" that is not a date"));
      event["end_date"] = *end;
    }
    return event;
  });
  if (!events) return std::unexpected(events.error());
  auto timeline = entries(*parsed, "timeline", [&today](const Json& entry, std::size_t) -> std::expected<Json, std::string> {
    auto day = seed_date(entry.value("date", Json()), today);
    if (!day) return std::unexpected(std::string("needs a \"date\" (YYYY-MM-DD or today±N)"));
    Json item = entry;
    item["date"] = *day;
    return item;
  });
  if (!timeline) return std::unexpected(timeline.error());
  seed.contacts = std::move(*contacts);
  seed.events = std::move(*events);
  seed.timeline = std::move(*timeline);
  return seed;
}

namespace {

// "email:" or "phone:+" with the handle's key, or nothing for another text.
std::optional<std::string> handle_key(const std::string& handle) {
  std::size_t begin = handle.find_first_not_of(" \t\r\n");
  std::size_t end = handle.find_last_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::nullopt;
  std::string text = handle.substr(begin, end - begin + 1);
  if (text.find('@') != std::string::npos) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return "email:" + text;
  }
  if (text.front() != '+') return std::nullopt;
  std::string digits;
  for (char c : text.substr(1)) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digits += c;
    } else if (c != ' ' && c != '-' && c != '(' && c != ')' && c != '.') {
      return std::nullopt;
    }
  }
  if (digits.size() < 7 || digits.size() > 15 || digits.front() == '0') return std::nullopt;
  return "phone:+" + digits;
}

}  // namespace

void keep_communication_handles(Json& contact) {
  if (!contact.is_object()) return;
  std::vector<std::string> keys;
  auto keep = [&keys](const std::string& key) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  };
  if (auto it = contact.find("communication_handles"); it != contact.end() && it->is_array()) {
    for (const auto& given : *it) {
      if (given.is_string()) keep(given.get<std::string>());
    }
  }
  auto take = [&](const Json& value) {
    if (!value.is_string()) return;
    if (auto key = handle_key(value.get<std::string>())) keep(*key);
  };
  for (const char* name : {"email", "phone"}) {
    if (auto it = contact.find(name); it != contact.end()) take(*it);
  }
  for (const char* name : {"emails", "phones"}) {
    if (auto it = contact.find(name); it != contact.end() && it->is_array()) {
      for (const auto& value : *it) take(value);
    }
  }
  if (auto it = contact.find("accounts"); it != contact.end() && it->is_array()) {
    for (const auto& account : *it) {
      if (account.is_object() && account.contains("handle")) take(account["handle"]);
    }
  }
  if (!keys.empty()) contact["communication_handles"] = keys;
}

}  // namespace ostrel::testing
