#include "desktop/sources/instagram_dm_activity/activity_reply.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/ascii.h"

namespace ostrel::instagram_dm_activity {

namespace {

using json::Json;

struct ThreadActivity {
  std::string thread_id;
  std::string other_pk;
  std::string other_username;
  std::int64_t last_activity_at = 0;
  std::string last_sender;
};

struct Activity {
  std::int64_t checked_at = 0;
  bool partial = false;
  std::vector<ThreadActivity> threads;
  std::vector<std::string> ambiguous;
};

std::unexpected<std::string> format_error() { return std::unexpected(std::string(kFormatText)); }

bool digits(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool username(std::string_view text) {
  return !text.empty() && text.size() <= 30 &&
         std::all_of(text.begin(), text.end(), [](char c) { return ascii_alnum(c) || c == '.' || c == '_'; });
}

bool only_keys(const Json& object, std::initializer_list<std::string_view> keys) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) return false;
  }
  return true;
}

std::optional<std::int64_t> signed_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<ThreadActivity> thread_of(const Json& row) {
  if (!row.is_object() || !only_keys(row, {"thread_id", "other_pk", "other_username", "last_activity_at",
                                           "last_sender"})) {
    return std::nullopt;
  }
  ThreadActivity thread;
  for (auto [key, out] : {std::pair{"thread_id", &thread.thread_id}, std::pair{"other_pk", &thread.other_pk},
                          std::pair{"other_username", &thread.other_username},
                          std::pair{"last_sender", &thread.last_sender}}) {
    if (!row.contains(key) || !row[key].is_string()) return std::nullopt;
    *out = row[key].get<std::string>();
  }
  if (!row.contains("last_activity_at")) return std::nullopt;
  auto at = signed_integer(row["last_activity_at"]);
  if (!at) return std::nullopt;
  thread.last_activity_at = *at;
  return thread;
}

std::optional<Activity> activity_of(const Json& value) {
  if (!value.is_object() || !only_keys(value, {"checkedAt", "partial", "threads", "ambiguous"})) return std::nullopt;
  if (!value.contains("checkedAt") || !value.contains("partial") || !value.contains("threads")) return std::nullopt;
  Activity activity;
  auto checked = signed_integer(value["checkedAt"]);
  if (!checked || !value["partial"].is_boolean() || !value["threads"].is_array()) return std::nullopt;
  activity.checked_at = *checked;
  activity.partial = value["partial"].get<bool>();
  for (const auto& row : value["threads"]) {
    auto thread = thread_of(row);
    if (!thread) return std::nullopt;
    activity.threads.push_back(std::move(*thread));
  }
  if (value.contains("ambiguous")) {
    if (!value["ambiguous"].is_array()) return std::nullopt;
    for (const auto& person : value["ambiguous"]) {
      if (!person.is_string()) return std::nullopt;
      activity.ambiguous.push_back(person.get<std::string>());
    }
  }
  return activity;
}

bool error_name(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() <= kMaxErrorBytes &&
         std::all_of(text.begin(), text.end(), [](char c) { return ascii_alnum(c) || c == '_'; });
}

Json day_entry(const std::string& day, bool in, std::int64_t at) {
  return Json{{"day", day},
              {"in", in},
              {"out", !in},
              {"firstInAt", in ? Json(at) : Json(nullptr)},
              {"firstOutAt", in ? Json(nullptr) : Json(at)}};
}

}  // namespace

ActivityReply parse_reply(const Json& reply, bool succeeded) {
  if (!succeeded) {
    if (reply.is_object() && reply.contains("error") && error_name(reply["error"])) {
      return reply::Failed{reply["error"].get<std::string>()};
    }
    return reply::Failed{"ReadFailed"};
  }
  std::optional<bool> inbox;
  if (reply.is_object() && reply.contains("inboxEnabled") && reply["inboxEnabled"].is_boolean()) {
    inbox = reply["inboxEnabled"].get<bool>();
  }
  const Json result = reply.is_object() && reply.contains("result") ? reply["result"] : Json(nullptr);
  if (result.is_object() && result.contains("activitySkipped") && result["activitySkipped"] == Json(true)) {
    static constexpr std::string_view kReasons[] = {"fresh", "paused", "budget", "cooldown", "inbox_disabled"};
    const Json reason = result.contains("reason") ? result["reason"] : Json(nullptr);
    if (!reason.is_string() || std::find(std::begin(kReasons), std::end(kReasons), reason.get<std::string>()) ==
                                   std::end(kReasons)) {
      return reply::Failed{"InvalidResponse"};
    }
    std::optional<double> retry_at;
    if (result.contains("retryAt") && result["retryAt"].is_number()) {
      const double at = result["retryAt"].get<double>();
      if (std::isfinite(at) && at >= 0 && at <= kLatestTime) retry_at = at;
    }
    return reply::Skipped{reason.get<std::string>(), retry_at, inbox};
  }
  if (result.is_object() && result.contains("activity") && result["activity"].is_object()) {
    return reply::Activity{result["activity"], inbox};
  }
  return reply::Failed{"InvalidResponse"};
}

std::expected<Json, std::string> snapshot_in_zone(const Json& value, std::int64_t now, const date::time_zone* zone) {
  auto activity = activity_of(value);
  if (!activity || activity->threads.size() > kMaxThreads || activity->checked_at < 1 ||
      activity->checked_at > now + kFutureSlack || zone == nullptr) {
    return format_error();
  }
  std::vector<std::pair<std::int64_t, Json>> rows;
  std::set<std::string> seen;
  for (const auto& thread : activity->threads) {
    if (!digits(thread.thread_id, 100) || !digits(thread.other_pk, 80) || !username(thread.other_username) ||
        (thread.last_sender != "owner" && thread.last_sender != "other")) {
      return format_error();
    }
    const std::int64_t at = thread.last_activity_at;
    if (at <= 0 || at > now || at < now - kWindowSeconds) continue;
    if (!seen.insert(thread.other_pk).second) continue;
    const auto local = zone->to_local(date::sys_seconds(std::chrono::seconds(at)));
    const std::string day = date::format("%Y-%m-%d", date::floor<date::days>(local));
    const bool in = thread.last_sender == "other";
    Json row{{"peer", thread.other_pk},
             {"name", thread.other_username},
             {"lastAt", at},
             {"sent", in ? 0 : 1},
             {"received", in ? 1 : 0},
             {"days", Json::array({day_entry(day, in, at)})}};
    row[in ? "lastInboundAt" : "lastOutboundAt"] = at;
    rows.emplace_back(at, std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json list = Json::array();
  for (auto& row : rows) list.push_back(std::move(row.second));
  return Json{{"schemaVersion", 2},   {"source", "instagram"}, {"checkedAt", now},
              {"windowDays", 30},     {"partial", activity->partial}, {"coverage", kCoverageText},
              {"rows", std::move(list)}};
}

std::expected<Routes, std::string> routes(const Json& value) {
  auto activity = activity_of(value);
  if (!activity || activity->threads.size() > kMaxThreads || activity->ambiguous.size() > kMaxThreads) {
    return format_error();
  }
  Routes out;
  for (const auto& person : activity->ambiguous) {
    if (!digits(person, 80)) return format_error();
    out.ambiguous.push_back(person);
  }
  std::set<std::string> seen;
  for (const auto& thread : activity->threads) {
    if (!digits(thread.thread_id, 100) || !digits(thread.other_pk, 80)) return format_error();
    if (seen.insert(thread.other_pk).second) {
      out.routes.emplace_back(thread.other_pk, thread.thread_id);
    } else {
      out.ambiguous.push_back(thread.other_pk);
    }
  }
  std::erase_if(out.routes, [&](const auto& route) {
    return std::find(out.ambiguous.begin(), out.ambiguous.end(), route.first) != out.ambiguous.end();
  });
  return out;
}

}  // namespace ostrel::instagram_dm_activity
