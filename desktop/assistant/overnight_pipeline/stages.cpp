// The stages that need no model: the coming week's calendar, the day's
// Instagram senders and the day's photos.
#include <chrono>

#include "desktop/assistant/overnight_pipeline/items.h"
#include "desktop/assistant/overnight_pipeline/run.h"
#include "desktop/assistant/overnight_pipeline/text.h"

namespace ostrel::overnight::pipeline {

namespace {

constexpr std::size_t kMaxEvents = 100;
constexpr int kCalendarDays = 7;
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kPhotoSlack = 60;
constexpr std::size_t kShownNames = 5;

}  // namespace

Awaitable<StopReason> Run::calendar() {
  const auto today = host_.today();
  const std::string first = day_text(today);
  const std::string last = day_text(std::chrono::year_month_day{std::chrono::sys_days(today) +
                                                                std::chrono::days{kCalendarDays}});
  auto rows = co_await host_.calendar(first, last);
  if (!rows) {
    co_await note("calendar", kSourceUnavailable);
    co_return std::nullopt;
  }
  const std::int64_t now = host_.now();
  std::vector<json::Json> items;
  for (const auto& row : *rows) {
    if (items.size() >= kMaxEvents) break;
    if (auto event = event_item(row, now)) items.push_back(std::move(*event));
  }
  add("events", items.size());
  auto saved = co_await checkpoint("calendar", std::move(items), day_, std::nullopt);
  if (!saved) co_return kStorage;
  co_return std::nullopt;
}

Awaitable<StopReason> Run::instagram() {
  const std::int64_t now = host_.now();
  json::Json action = {{"command", "source_snapshot"}, {"source", "instagram"}};
  auto snapshot = co_await host_.store(std::move(action));
  if (!snapshot) {
    co_await note("instagram", kSourceUnavailable);
    co_return std::nullopt;
  }
  std::vector<std::string> names;
  const json::Json* body = text::member(*snapshot, "snapshot");
  const json::Json* rows = body == nullptr ? nullptr : text::member(*body, "rows");
  if (rows != nullptr && rows->is_array()) {
    for (const auto& row : *rows) {
      if (auto name = recent_inbound_name(row, now)) names.push_back(std::move(*name));
    }
  }
  std::vector<json::Json> items;
  if (!names.empty()) {
    std::string summary = "New Instagram messages from ";
    for (std::size_t i = 0; i < names.size() && i < kShownNames; ++i) {
      if (i > 0) summary += ", ";
      summary += names[i];
    }
    if (names.size() > kShownNames) summary += " and " + std::to_string(names.size() - kShownNames) + " more";
    items.push_back(item("instagram", "instagram", short_hash({"instagram", day_}), "keep", summary, now,
                         std::nullopt, json::Json::object()));
  }
  add("instagram", names.size());
  auto saved = co_await checkpoint("instagram", std::move(items), std::to_string(now), std::nullopt);
  if (!saved) co_return kStorage;
  co_return std::nullopt;
}

Awaitable<StopReason> Run::photos() {
  const std::int64_t now = host_.now();
  auto summary = co_await host_.photos(now - kDay, now + kPhotoSlack);
  if (!summary) {
    co_await note("photos", kSourceUnavailable);
    co_return std::nullopt;
  }
  const json::Json* count_value = text::member(*summary, "count");
  std::int64_t count = count_value == nullptr ? 0 : json_int(*count_value).value_or(0);
  if (count < 0) count = 0;
  std::vector<std::string> places;
  if (const json::Json* list = text::member(*summary, "places"); list != nullptr && list->is_array()) {
    for (const auto& place : *list) {
      if (place.is_string()) places.push_back(place.get<std::string>());
    }
  }
  std::vector<json::Json> items;
  if (count > 0) {
    std::string line = "Took " + std::to_string(count) + " photo" + (count == 1 ? "" : "s");
    for (std::size_t i = 0; i < places.size(); ++i) line += (i == 0 ? " around " : ", ") + places[i];
    const json::Json* latest = text::member(*summary, "latest");
    const std::int64_t at = clamp_at(latest == nullptr ? now : json_int(*latest).value_or(now), now);
    items.push_back(item("photos", "photos", short_hash({"photos", day_}), "keep", line, at, std::nullopt,
                         json::Json::object()));
  }
  add("photos", static_cast<std::uint64_t>(count));
  auto saved = co_await checkpoint("photos", std::move(items), std::to_string(now), std::nullopt);
  if (!saved) co_return kStorage;
  co_return std::nullopt;
}

}  // namespace ostrel::overnight::pipeline
