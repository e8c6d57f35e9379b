#include "desktop/replies/reply_life/life_brief.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <unicode/uchar.h>

#include "desktop/local_store/store_bridge.h"
#include "desktop/replies/reply_drafts/text_rules.h"

namespace ostrel::reply_life {
namespace text = reply_drafts::text;
using json::Json;

namespace {

constexpr std::array<std::string_view, 21> kStopWords = {
    "with",  "from",  "call",  "time",  "home",   "work",    "chat",    "about",   "after",    "event",    "today",
    "night", "lunch", "catch", "before", "dinner", "meeting", "morning", "evening", "tomorrow", "afternoon"};

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string lower(std::string_view value) {
  std::u32string out;
  for (char32_t c : text::decode(value)) out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  return text::encode(out);
}

bool word_char(char32_t c) {
  if (c == U'\'' || c == U'\u2019') return true;
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<std::u32string> split_words(std::string_view value) {
  std::vector<std::u32string> out;
  std::u32string word;
  for (char32_t c : text::decode(lower(value))) {
    if (word_char(c)) {
      word.push_back(c);
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

std::string format(const std::tm& local, const char* pattern) {
  char out[128];
  std::size_t n = std::strftime(out, sizeof out, pattern, &local);
  return std::string(out, n);
}

}  // namespace

std::optional<std::string> field(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string trimmed = text::trim(value.get<std::string>());
  if (trimmed.empty() || text::has_control(trimmed, false)) return std::nullopt;
  return text::first_chars(trimmed, kMaxFieldChars);
}

void add_terms(std::vector<std::string>& terms, std::string_view value) {
  for (const auto& word : split_words(value)) {
    if (word.size() < kMinTermChars) continue;
    std::string term = text::encode(word);
    if (std::find(kStopWords.begin(), kStopWords.end(), term) != kStopWords.end()) continue;
    if (std::find(terms.begin(), terms.end(), term) != terms.end()) continue;
    terms.push_back(std::move(term));
  }
}

bool mentions(std::string_view value, const std::vector<std::string>& terms) {
  if (terms.empty()) return false;
  for (const auto& word : split_words(value)) {
    if (std::find(terms.begin(), terms.end(), text::encode(word)) != terms.end()) return true;
  }
  return false;
}

std::optional<LifeBrief> brief(const Json& snapshot, std::string_view owner, std::int64_t now, const std::tm& local) {
  const Json* owner_value = member(snapshot, "owner");
  if (!owner_value || !owner_value->is_string() || owner_value->get<std::string>() != owner) return std::nullopt;
  const Json* fetched = member(snapshot, "fetchedAt");
  if (!fetched || !fetched->is_number_integer()) return std::nullopt;
  std::int64_t fetched_at = 0;
  if (fetched->is_number_unsigned()) {
    if (fetched->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    fetched_at = static_cast<std::int64_t>(fetched->get<std::uint64_t>());
  } else {
    fetched_at = fetched->get<std::int64_t>();
  }
  // Compared without overflow: both sides are far inside the range here.
  if (static_cast<long double>(now) - fetched_at > kMaxAgeSeconds) return std::nullopt;
  if (static_cast<long double>(fetched_at) - now > kMaxAheadSeconds) return std::nullopt;

  LifeBrief out;
  static const Json kNull;
  const Json* context = member(snapshot, "context");
  const Json* location = context ? member(*context, "location") : nullptr;
  std::optional<std::string> place;
  if (location && location->is_object()) {
    std::vector<std::string> parts;
    for (const char* key : {"city", "country"}) {
      if (const Json* part = member(*location, key)) {
        if (auto clean = field(*part)) parts.push_back(*clean);
      }
    }
    if (!parts.empty()) place = parts.size() == 2 ? parts[0] + ", " + parts[1] : parts[0];
  } else if (location) {
    place = field(*location);
  }
  if (place) add_terms(out.terms, *place);

  const std::string today = format(local, "%Y-%m-%d");
  struct Kept {
    std::string key;
    std::string line;
  };
  std::vector<Kept> events;
  const Json* upcoming = context ? member(*context, "upcoming_events") : nullptr;
  if (upcoming && upcoming->is_array()) {
    for (const auto& event : *upcoming) {
      const Json* date = member(event, "date");
      if (!date || !date->is_string()) date = member(event, "event_date");
      if (!date || !date->is_string() || date->get<std::string>() != today) continue;
      auto title = field(member(event, "title") ? *member(event, "title") : kNull);
      if (!title) continue;
      auto time = field(member(event, "time") ? *member(event, "time") : kNull);
      if (!time) time = field(member(event, "event_time") ? *member(event, "event_time") : kNull);
      auto where = field(member(event, "location") ? *member(event, "location") : kNull);
      add_terms(out.terms, *title);
      if (where) add_terms(out.terms, *where);
      std::string key = time ? text::first_chars(*time, 5) : std::string();
      std::string line = key.empty() ? "- (all day) " + *title : "- " + key + " " + *title;
      if (where) line += ", at " + *where;
      events.push_back({std::move(key), std::move(line)});
    }
  }
  if (!place && events.empty()) return std::nullopt;
  std::sort(events.begin(), events.end(),
            [](const Kept& a, const Kept& b) { return std::tie(a.key, a.line) < std::tie(b.key, b.line); });
  if (events.size() > kMaxEvents) events.resize(kMaxEvents);

  std::string day = format(local, "%A ") + std::to_string(local.tm_mday) + format(local, " %B %Y, %H:%M");
  out.text = "Local time now: " + day;
  if (place) out.text += "\nWhere the user is: " + *place;
  if (events.empty()) {
    out.text += "\nToday's plans: none saved in Ostrel";
  } else {
    out.text += "\nToday's plans (the user's own Ostrel calendar):";
    for (const auto& e : events) out.text += "\n" + e.line;
  }
  std::int64_t hours = std::max<std::int64_t>(0, (now - fetched_at) / 3'600);
  out.text += "\nSaved " + std::to_string(hours) + " hours ago.";
  return out;
}

namespace {

std::optional<LifeBrief> cached_brief(const local_store::StoreResult& cached, std::string_view owner) {
  if (!cached || !cached->is_object() || !cached->contains("snapshot")) return std::nullopt;
  std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&t, &local);
  return brief((*cached)["snapshot"], owner, now, local);
}

}  // namespace

boost::asio::awaitable<std::optional<LifeBrief>> load(app::AppHandle app, std::string owner, std::uint64_t generation) {
  Json action{{"command", "cached_context"}};
  auto cached = co_await local_store::request(app, generation, owner, std::move(action));
  co_return cached_brief(cached, owner);
}

boost::asio::awaitable<std::optional<LifeBrief>> load(local_store::Session& session, std::string owner) {
  Json action{{"command", "cached_context"}};
  auto cached = co_await session.request(std::move(action));
  co_return cached_brief(cached, owner);
}

}  // namespace ostrel::reply_life
