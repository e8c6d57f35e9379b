// The overnight commands as test actions, and the records they carry: a
// triaged item, a card and a digest that pass the worker's checks.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/sqlite.h"

namespace ostrel::worker::testing::overnight {

using json::Json;

inline constexpr std::int64_t kNow = 1'700'000'000;

inline Json begin(const std::string& run, std::int64_t now = kNow, const std::string& trigger = "manual") {
  return {{"command", "overnight_begin"}, {"run", run}, {"trigger", trigger}, {"now", now}};
}

inline Json skip(const std::string& run, const std::string& reason, std::int64_t now = kNow) {
  return {{"command", "overnight_skip"}, {"run", run}, {"trigger", "scheduled"}, {"reason", reason}, {"now", now}};
}

inline Json checkpoint(const std::string& run, const std::string& source, Json items, std::int64_t now = kNow,
                       Json cursor = nullptr, Json note = nullptr) {
  return {{"command", "overnight_checkpoint"}, {"run", run},       {"source", source}, {"items", std::move(items)},
          {"cursor", std::move(cursor)},       {"note", std::move(note)}, {"now", now}};
}

inline Json items_of(const std::string& run) { return {{"command", "overnight_items"}, {"run", run}}; }

inline Json finish(const std::string& run, const std::string& state, Json digest = nullptr, std::int64_t now = kNow,
                   bool sync = true) {
  return {{"command", "overnight_finish"}, {"run", run},   {"state", state}, {"stats", nullptr},
          {"digest", std::move(digest)},   {"sync", sync}, {"now", now}};
}

inline Json item(const std::string& source, const std::string& key, const std::string& verdict = "keep",
                 std::int64_t at = kNow) {
  return {{"key", key}, {"source", source}, {"kind", "thread"}, {"verdict", verdict}, {"summary", "about " + key}, {"at", at}};
}

inline Json card(const std::string& id, const std::string& state = "ready") {
  return {{"id", id},
          {"kind", "follow_up"},
          {"title", "Write back to Ana"},
          {"reason", ""},
          {"action", {{"type", "chat"}, {"source", "messages"}}},
          {"state", state}};
}

inline Json digest(const std::string& day, Json cards = Json::array(), Json items = Json::array()) {
  return {{"day", day},
          {"markdown", "# Overnight digest · " + day},
          {"items", std::move(items)},
          {"cards", std::move(cards)},
          {"generatedAt", kNow}};
}

// Runs `sql` on the store opened directly; a failing statement fails the test.
inline void exec(sqlite::Database& db, const std::string& sql) { EXPECT_TRUE(db.exec(sql).has_value()) << sql; }

// The integer `sql` yields, -1 when it yields nothing.
inline std::int64_t count(sqlite::Database& db, const std::string& sql) {
  auto value = sqlite::query_int64(db, sql);
  EXPECT_TRUE(value.has_value()) << sql;
  return value && *value ? **value : -1;
}

}  // namespace ostrel::worker::testing::overnight
