// Photo records and photo commands for the worker's photo tests.
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "worker_session.h"

namespace ostrel::worker::testing::photo_actions {

using json::Json;

inline constexpr std::int64_t kSavedAt = 1'700'000'000;

// A photo record captured at `created` milliseconds, with `extra` keys laid over it.
inline Json photo(const std::string& id, std::int64_t created = 1'000, Json extra = Json::object()) {
  Json record = {{"id", id}, {"kind", "photo"}, {"createdAt", created}, {"width", 4}, {"height", 3}};
  for (auto& [key, value] : extra.items()) record[key] = value;
  return record;
}

inline Json apply(const std::string& scan, std::uint64_t offset, std::uint64_t total, Json items,
                  std::int64_t saved_at = kSavedAt) {
  return {{"command", "apply_photo_catalog"}, {"scan", scan},     {"offset", offset},
          {"total", total},                   {"items", items},   {"saved_at", saved_at}};
}

inline Json catalog_status() { return {{"command", "photo_catalog_status"}}; }

inline Json rows(std::uint64_t offset, Json filter = nullptr) {
  Json action = {{"command", "photo_catalog_rows"}, {"offset", offset}};
  if (!filter.is_null()) action["filter"] = filter;
  return action;
}

inline Json save_photos(Json items, std::int64_t saved_at = kSavedAt) {
  return {{"command", "save_photos"}, {"items", items}, {"saved_at", saved_at}};
}

inline Json cached(std::uint64_t offset) { return {{"command", "cached_photos"}, {"offset", offset}}; }

inline Json preview(Json preview, std::int64_t saved_at = kSavedAt) {
  return {{"command", "save_photo_preview"}, {"preview", preview}, {"saved_at", saved_at}};
}

inline Json photo_index(const std::string& operation, Json args, std::int64_t now = kSavedAt) {
  return {{"command", "photo_index"}, {"operation", operation}, {"args", args}, {"now", now}};
}

// A JPEG data URL whose base64 payload is `chars` characters.
inline std::string thumbnail(std::size_t chars, char fill = 'A') {
  return "data:image/jpeg;base64," + std::string(chars, fill);
}

// A whole scan of `records` in pages of 256.
inline Json scan_all(StoreSession& session, const std::string& scan, const std::vector<Json>& records) {
  Json last;
  const std::size_t total = records.size();
  std::size_t offset = 0;
  do {
    Json items = Json::array();
    for (std::size_t i = offset; i < total && items.size() < 256; ++i) items.push_back(records[i]);
    last = answers(session, {apply(scan, offset, total, items)}).front();
    offset += items.size();
  } while (offset < total);
  return last;
}

}  // namespace ostrel::worker::testing::photo_actions
