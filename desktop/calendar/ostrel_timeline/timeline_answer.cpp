#include "desktop/calendar/ostrel_timeline/timeline_answer.h"

#include <cmath>
#include <functional>
#include <optional>
#include <string>

#include "desktop/replies/ostrel_inbox/timeline_fields.h"

namespace ostrel::ostrel_timeline {
namespace {

using json::Json;

inline constexpr double kMaxMoney = 1e12;
inline constexpr std::uint64_t kMaxBoundedInteger = 10'000;

const Json& member(const Json& object, const char* name) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

Json text_or(const Json& value, std::size_t max, const char* fallback) {
  return text(value, max).value_or(fallback);
}

Json date_or_null(const Json& value) {
  return value.is_string() && is_date(value.get_ref<const std::string&>()) ? value : Json();
}

bool two(std::string_view s, std::size_t at, int low, int high) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  const int v = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return v >= low && v <= high;
}

// YYYY-MM-DDTHH:MM:SS[.fraction](Z|±HH:MM), "T" and "Z" in either case.
bool rfc3339(std::string_view s) {
  if (s.size() < 20 || !is_date(s.substr(0, 10))) return false;
  if (s[10] != 'T' && s[10] != 't') return false;
  if (!two(s, 11, 0, 23) || s[13] != ':' || !two(s, 14, 0, 59) || s[16] != ':' || !two(s, 17, 0, 60)) return false;
  std::size_t at = 19;
  if (s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == start) return false;
  }
  if (at >= s.size()) return false;
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size();
  if (s[at] != '+' && s[at] != '-') return false;
  return at + 6 == s.size() && two(s, at + 1, 0, 23) && s[at + 3] == ':' && two(s, at + 4, 0, 59);
}

Json rfc3339_or_null(const Json& value) {
  return value.is_string() && rfc3339(value.get_ref<const std::string&>()) ? value : Json();
}

Json bounded_integer(const Json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() < kMaxBoundedInteger) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
      static_cast<std::uint64_t>(value.get<std::int64_t>()) < kMaxBoundedInteger) {
    return value.get<std::int64_t>();
  }
  return Json();
}

Json money(const Json& value) {
  if (!value.is_number()) return 0.0;
  const double amount = value.get<double>();
  return std::isfinite(amount) && std::fabs(amount) < kMaxMoney ? amount : 0.0;
}

bool flag(const Json& value) { return value.is_boolean() && value.get<bool>(); }

using ItemRule = std::function<std::optional<Json>(const Json&)>;

// The first `cap` objects of a list (other elements skipped, uncounted),
// each made an item or dropped.
Json items(const Json& list, std::size_t cap, const ItemRule& rule) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  std::size_t counted = 0;
  for (const Json& element : list) {
    if (counted == cap) break;
    if (!element.is_object()) continue;
    ++counted;
    if (auto item = rule(element)) out.push_back(std::move(*item));
  }
  return out;
}

std::optional<Json> event_item(const Json& e) {
  auto id = text(member(e, "id"), 80);
  if (!id) return std::nullopt;
  return Json{{"id", *id},
              {"title", text_or(member(e, "title"), 200, "Untitled")},
              {"time", or_null(clock(member(e, "time")))},
              {"endTime", or_null(clock(member(e, "endTime")))},
              {"location", or_null(text(member(e, "location"), 200))},
              {"type", or_null(text(member(e, "type"), 40))},
              {"emoji", or_null(text(member(e, "emoji"), 16))},
              {"done", flag(member(e, "done"))}};
}

std::optional<Json> visit_item(const Json& v) {
  auto place = text(member(v, "place"), 200);
  if (!place) place = text(member(v, "address"), 300);
  if (!place) return std::nullopt;
  auto id = text(member(v, "id"), 80);
  if (!id) return std::nullopt;
  return Json{{"id", *id},
              {"place", *place},
              {"category", or_null(text(member(v, "category"), 60))},
              {"arrivalTime", rfc3339_or_null(member(v, "arrivalTime"))},
              {"departureTime", rfc3339_or_null(member(v, "departureTime"))}};
}

std::optional<Json> expense_item(const Json& x) {
  auto id = text(member(x, "id"), 80);
  if (!id) return std::nullopt;
  return Json{{"id", *id},
              {"merchant", text_or(member(x, "merchant"), 160, "Expense")},
              {"amount", money(member(x, "amount"))},
              {"currency", currency(member(x, "currency"))},
              {"category", or_null(text(member(x, "category"), 60))},
              {"income", flag(member(x, "income"))}};
}

std::optional<Json> purchase_item(const Json& p) {
  auto id = text(member(p, "id"), 80);
  if (!id) return std::nullopt;
  return Json{{"id", *id},
              {"name", text_or(member(p, "name"), 160, "Item")},
              {"category", or_null(text(member(p, "category"), 60))},
              {"imageUrl", or_null(https(member(p, "imageUrl")))}};
}

std::optional<Json> media_item(const Json& m) {
  auto id = text(member(m, "id"), 80);
  if (!id) return std::nullopt;
  return Json{{"id", *id},
              {"kind", member(m, "kind") == Json("tv") ? "tv" : "movie"},
              {"title", text_or(member(m, "title"), 200, "Untitled")},
              {"watchedAt", rfc3339_or_null(member(m, "watchedAt"))},
              {"season", bounded_integer(member(m, "season"))},
              {"episode", bounded_integer(member(m, "episode"))},
              {"imageUrl", or_null(https(member(m, "imageUrl")))}};
}

std::optional<Json> person_item(const Json& p) {
  auto id = text(member(p, "id"), 80);
  if (!id) return std::nullopt;
  auto name = text(member(p, "name"), 120);
  if (!name) return std::nullopt;
  return Json{{"id", *id},
              {"name", *name},
              {"relationship", or_null(text(member(p, "relationship"), 60))},
              {"role", or_null(text(member(p, "role"), 20))},
              {"interaction", or_null(text(member(p, "interaction"), 20))}};
}

std::optional<Json> photo_item(const Json& p) {
  auto url = https(member(p, "url"));
  if (!url) return std::nullopt;
  return Json{{"url", *url}, {"caption", or_null(text(member(p, "caption"), 200))}};
}

Json score(const Json& source) {
  const Json& number = member(source, "score");
  if (!number.is_number()) return Json();
  const double value = number.get<double>();
  if (!(value >= 0.0 && value <= 10.0)) return Json();
  return Json{{"score", value},
              {"highlight", or_null(text(member(source, "highlight"), 300))},
              {"lowlight", or_null(text(member(source, "lowlight"), 300))},
              {"dayType", or_null(text(member(source, "dayType"), 40))}};
}

Json spending(const Json& source) {
  return Json{{"total", money(member(source, "total"))},
              {"income", money(member(source, "income"))},
              {"currency", currency(member(source, "currency"))}};
}

std::size_t photo_count(const Json& given, std::size_t kept) {
  std::uint64_t count = kept;
  if (given.is_number_unsigned()) {
    count = given.get<std::uint64_t>();
  } else if (given.is_number_integer() && given.get<std::int64_t>() >= 0) {
    count = static_cast<std::uint64_t>(given.get<std::int64_t>());
  }
  count = std::max<std::uint64_t>(count, kept);
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, kMaxPhotoCount));
}

std::optional<Json> day(const Json& element) {
  const Json date = date_or_null(member(element, "date"));
  if (date.is_null()) return std::nullopt;
  Json photos = items(member(element, "photos"), 8, photo_item);
  const std::size_t kept_photos = photos.size();
  return Json{{"date", date},
              {"score", score(member(element, "score"))},
              {"story", or_null(text(member(element, "story"), 1000))},
              {"events", items(member(element, "events"), 40, event_item)},
              {"visits", items(member(element, "visits"), 20, visit_item)},
              {"expenses", items(member(element, "expenses"), 30, expense_item)},
              {"spending", spending(member(element, "spending"))},
              {"purchases", items(member(element, "purchases"), 10, purchase_item)},
              {"media", items(member(element, "media"), 10, media_item)},
              {"people", items(member(element, "people"), 30, person_item)},
              {"photoCount", photo_count(member(element, "photoCount"), kept_photos)},
              {"photos", std::move(photos)}};
}

}  // namespace

Json sanitize_timeline(const Json& answer) {
  Json days = Json::array();
  if (const Json& given = member(answer, "days"); given.is_array()) {
    for (const Json& element : given) {
      if (days.size() == kMaxTimelineDays) break;
      if (auto cleaned = day(element)) days.push_back(std::move(*cleaned));
    }
  }
  return Json{{"status", "ok"},
              {"today", date_or_null(member(answer, "today"))},
              {"end", date_or_null(member(answer, "end"))},
              {"next", date_or_null(member(answer, "next"))},
              {"days", std::move(days)}};
}

}  // namespace ostrel::ostrel_timeline
