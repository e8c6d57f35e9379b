#include "desktop/sources/instagram_scan/progress.h"

#include <array>
#include <cmath>
#include <limits>

#include "core/ascii.h"

namespace ostrel::instagram_scan {

namespace {

using json::Json;

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::uint64_t> unsigned_count(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

std::optional<double> time_of(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double seconds = value->get<double>();
  if (!std::isfinite(seconds) || seconds < 0 || seconds > kLatestTime) return std::nullopt;
  return seconds;
}

std::optional<std::string> one_of(const Json* value, std::initializer_list<std::string_view> names) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  for (auto name : names) {
    if (text == name) return text;
  }
  return std::nullopt;
}

bool boolean(const Json* value, bool& out) {
  if (value == nullptr || !value->is_boolean()) return false;
  out = value->get<bool>();
  return true;
}

std::optional<KindProgress> kind_of(const Json* entry) {
  if (entry == nullptr || !entry->is_object()) return std::nullopt;
  KindProgress kind;
  if (!boolean(member(*entry, "started"), kind.started) || !boolean(member(*entry, "complete"), kind.complete)) {
    return std::nullopt;
  }
  auto count = unsigned_count(member(*entry, "count"));
  if (!count) return std::nullopt;
  kind.count = *count;
  kind.expected = unsigned_count(member(*entry, "expected"));
  kind.last_completed_at = time_of(member(*entry, "lastCompletedAt"));
  kind.retry_at = time_of(member(*entry, "retryAt"));
  kind.next_page_at = time_of(member(*entry, "nextPageAt"));
  kind.next_mode = one_of(member(*entry, "nextMode"), {"continue", "rescan", "delta"});
  kind.hold = one_of(member(*entry, "hold"), {"fresh", "trickle", "paused", "budget"});
  return kind;
}

std::optional<std::string> code_of(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.size() > kMaxRetryCodeBytes) return std::nullopt;
  for (char c : text) {
    if (!ascii_alnum(c) && c != '_') return std::nullopt;
  }
  return text;
}

Json budget_value(const Json* value) {
  if (value == nullptr || !value->is_number_integer()) return nullptr;
  if (value->is_number_unsigned()) {
    const auto number = value->get<std::uint64_t>();
    return number <= static_cast<std::uint64_t>(kMaxBudgetValue) ? Json(number) : Json(nullptr);
  }
  const auto number = value->get<std::int64_t>();
  return number >= 0 && number <= kMaxBudgetValue ? Json(number) : Json(nullptr);
}

template <typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

std::expected<Progress, std::string> Progress::parse(const Json& scan) {
  const Json* kinds = member(scan, "kinds");
  auto followers = kind_of(kinds ? member(*kinds, "followers") : nullptr);
  auto following = kind_of(kinds ? member(*kinds, "following") : nullptr);
  if (!followers || !following) return std::unexpected(std::string(kInvalidStatusText));
  Progress progress;
  progress.followers = std::move(*followers);
  progress.following = std::move(*following);
  progress.retry_at = time_of(member(scan, "retryAt"));
  progress.retry_code = code_of(member(scan, "retryCode"));
  if (const Json* budget = member(scan, "budget"); budget && budget->is_object()) {
    Json kept = Json::object();
    for (const char* key : {"hour", "hourCap", "day", "dayCap"}) kept[key] = budget_value(member(*budget, key));
    progress.budget = std::move(kept);
  }
  bool throttled = false;
  if (boolean(member(scan, "throttled"), throttled)) progress.throttled = throttled;
  return progress;
}

Json KindProgress::json() const {
  return Json{{"started", started},
              {"complete", complete},
              {"count", count},
              {"expected", or_null(expected)},
              {"lastCompletedAt", or_null(last_completed_at)},
              {"retryAt", or_null(retry_at)},
              {"nextPageAt", or_null(next_page_at)},
              {"nextMode", or_null(next_mode)},
              {"hold", or_null(hold)}};
}

Json Progress::json() const {
  return Json{{"followers", followers.json()}, {"following", following.json()}, {"retryAt", or_null(retry_at)},
              {"retryCode", or_null(retry_code)}, {"budget", budget ? *budget : Json(nullptr)},
              {"throttled", throttled}};
}

}  // namespace ostrel::instagram_scan
