#include "desktop/sources/instagram_relationships_sync/tests/memory_road.h"

#include <algorithm>

namespace ostrel::instagram_relationships_sync::testing {

using json::Json;

namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1) {
    parts.push_back(text.substr(start, colon - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

Json slice(const std::vector<Json>& all, std::uint64_t offset) {
  Json out = Json::array();
  for (std::size_t i = offset; i < all.size() && i < offset + kPage; ++i) out.push_back(all[i]);
  return out;
}

}  // namespace

MemoryRoad::MemoryRoad() : answer(usual_answer) {}

Step MemoryRoad::check() {
  if (stop_after && sent.size() >= *stop_after) return std::unexpected(stop_text);
  return {};
}

Task<Result> MemoryRoad::store(std::string operation, std::optional<std::string> key, std::optional<Json> value) {
  store_calls.push_back(operation + (key ? " " + *key : ""));
  if (operation == "get") co_return Json{{"value", records.contains(*key) ? records[*key] : Json(nullptr)}};
  if (operation == "put") {
    records[*key] = *value;
    co_return Json::object();
  }
  if (operation == "delete") {
    records.erase(*key);
    co_return Json::object();
  }
  if (operation == "clear") {
    std::erase_if(records, [](const auto& kept) { return kept.first != kSettingsKey; });
    co_return Json::object();
  }
  std::vector<std::pair<std::int64_t, std::string>> order;
  for (const auto& [k, body] : records) {
    if (k != kSettingsKey) order.emplace_back(body.value("updatedAt", std::int64_t(0)), k);
  }
  std::sort(order.begin(), order.end());
  Json items = Json::array();
  for (const auto& [at, k] : order) items.push_back(records[k]);
  co_return Json{{"items", items}};
}

Task<Result> MemoryRoad::export_page(std::string part, std::string cursor) {
  exports.push_back(part + " " + cursor);
  if (export_failure) co_return std::unexpected(*export_failure);
  if (part.empty()) co_return summary;
  auto fields = split(cursor);
  if (part == "changes") {
    const auto& all = changes[fields[0] + ":" + fields[1]];
    const std::uint64_t offset = std::stoull(fields[2]);
    co_return Json{{"kind", fields[0]}, {"toGeneration", std::stoull(fields[1])}, {"total", all.size()},
                   {"offset", offset}, {"changes", slice(all, offset)}};
  }
  const std::string key = part + ":" + fields[0];
  if (unavailable.contains(key)) co_return Json{{"available", false}};
  const auto& all = people[key];
  const std::uint64_t offset = std::stoull(fields[1]);
  co_return Json{{"available", true}, {"kind", part}, {"total", all.size()}, {"offset", offset},
                 {"people", slice(all, offset)}};
}

Task<Result> MemoryRoad::export_profile(std::string handle, std::string, std::uint64_t offset) {
  exports.push_back("profile " + handle + " " + std::to_string(offset));
  co_return profile_pages(handle, offset);
}

Task<Result> MemoryRoad::social(std::string operation, Json body) {
  sent.push_back(Sent{std::move(operation), std::move(body)});
  co_return answer(sent.back());
}

Settings MemoryRoad::settings() {
  return settings_from(records.contains(kSettingsKey) ? records[kSettingsKey] : Json(nullptr));
}

void MemoryRoad::put_settings(const Settings& settings) { records[kSettingsKey] = to_json(settings); }

std::optional<Entry> MemoryRoad::entry(const std::string& key) {
  if (!records.contains(key)) return std::nullopt;
  return entry_from(records[key]);
}

void MemoryRoad::put_entry(const Entry& entry) { records[entry.key()] = to_json(entry); }

void MemoryRoad::scan(const std::string& list, std::uint64_t generation, std::size_t count) {
  auto& all = people[list + ":" + std::to_string(generation)];
  all.clear();
  for (std::size_t i = 0; i < count; ++i) {
    all.push_back(Json{{"accountId", std::to_string(1000 + i)}, {"username", "p" + std::to_string(i)},
                       {"fullName", "Person " + std::to_string(i)}, {"isPrivate", false}, {"isVerified", false},
                       {"followerCount", i}, {"followingCount", 1}});
  }
  summary["lists"][list] = {{"generation", generation}, {"completedAt", 1'700'000'000.5}};
}

Result usual_answer(const Sent& sent) {
  if (sent.operation == "relationships_purge") return Json{{"ok", true}};
  if (sent.operation == "profile_people") {
    return Json{{"list", sent.body["final"] == true ? "complete" : "stored"}};
  }
  if (sent.body.contains("changes")) return Json{{"ok", true}, {"changes", sent.body["changes"].size()}};
  const Json& snapshot = sent.body["snapshot"];
  if (snapshot["final"] == true) return Json{{"snapshot", "complete"}, {"total", snapshot["total"]}};
  return Json{{"snapshot", "stored"}};
}

}  // namespace ostrel::instagram_relationships_sync::testing
