#include "desktop/replies/reply_life/life_brief.h"

#include <algorithm>
#include <chrono>
#include <tuple>

#include "desktop/local_store/store_bridge.h"

namespace ostrel::reply_life {
using json::Json;

namespace {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string format(const std::tm& local, const char* pattern) {
  char out[128];
  std::size_t n = std::strftime(out, sizeof out, pattern, &local);
  return std::string(out, n);
}

}  // namespace

bool mentions(std::string_view value, const std::vector<std::string>& terms) {
  if (terms.empty()) return false;
  for (const auto& word : words(value)) {
    if (std::find(terms.begin(), terms.end(), word.text) != terms.end()) return true;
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
      auto line = ostrel_agent::plan_line(out.terms, event);
      if (!line) continue;
      events.push_back({std::move(line->first), std::move(line->second)});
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
