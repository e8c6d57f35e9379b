#include "desktop/sources/instagram_dm_activity/activity_gate.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/ascii.h"
#include "core/sqlite.h"

namespace ostrel::instagram_dm_activity {

namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr char kCacheName[] = "cache.sqlite";

// The worker cache, opened read-only with a short busy wait; none when
// there is no cache or it cannot be opened.
std::optional<sqlite::Database> open_cache(const fs::path& root) {
  std::error_code error;
  const fs::path file = root / kCacheName;
  if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::nullopt;
  auto db = sqlite::Database::open(file.string(), sqlite::OpenMode::ReadOnly);
  if (!db || !db->exec("PRAGMA busy_timeout = 1000")) return std::nullopt;
  return std::move(*db);
}

std::optional<std::string> value_of(sqlite::Database& db, std::string_view key) {
  auto statement = db.prepare("SELECT value FROM metadata WHERE key=?1");
  if (!statement || !statement->bind(1, key)) return std::nullopt;
  auto step = statement->step();
  if (!step || *step != sqlite::Step::Row) return std::nullopt;
  return statement->column_text(0);
}

std::optional<double> time_of(sqlite::Database& db, std::string_view key) {
  auto text = value_of(db, key);
  if (!text || text->empty()) return std::nullopt;
  // The worker writes times as Python writes a float, always with a point:
  // read without the owner's locale, whose decimal sign may be a comma.
  double value = 0;
  const auto read = std::from_chars(text->data(), text->data() + text->size(), value);
  if (read.ec != std::errc() || read.ptr != text->data() + text->size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::int64_t whole_seconds_up(double value) {
  if (std::isnan(value)) return 0;
  const double up = std::ceil(value);
  if (up >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (up <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(up);
}

Force blocked(const char* state) { return Force{Force::Kind::Blocked, state, std::nullopt, std::nullopt}; }

}  // namespace

Json Force::json() const {
  if (kind == Kind::Ready) return Json{{"state", "ready"}};
  return Json{{"state", state}, {"reason", reason ? Json(*reason) : Json(nullptr)},
              {"retryAt", retry_at ? Json(*retry_at) : Json(nullptr)}};
}

Persisted persisted(const fs::path& root, double now) {
  Persisted out;
  auto db = open_cache(root);
  if (!db) return out;
  std::vector<std::pair<double, std::string>> candidates;
  auto consider = [&](std::string_view time_key, std::string_view code_key) {
    auto at = time_of(*db, time_key);
    if (at && *at > now) candidates.emplace_back(*at, value_of(*db, code_key).value_or(""));
  };
  consider("dm-activity-retry", "dm-activity-retry-code");
  consider("ig-pause-until", "ig-pause-code");
  auto followers = time_of(*db, "people-retry:followers");
  auto following = time_of(*db, "people-retry:following");
  if (followers && following && *followers > now && *following > now) {
    const bool first = *followers <= *following;
    candidates.emplace_back(first ? *followers : *following,
                            value_of(*db, first ? "people-retry-code:followers" : "people-retry-code:following")
                                .value_or(""));
  }
  for (auto& candidate : candidates) {
    if (!out.pause || candidate.first >= out.pause->first) out.pause = std::move(candidate);
  }
  out.checked = time_of(*db, "dm-activity-checked");
  return out;
}

std::string pause_reason(std::string_view code) {
  const std::string lower = ascii_lower(code);
  auto has = [&](std::string_view fragment) { return lower.find(fragment) != std::string::npos; };
  if (has("challenge")) return "challenge";
  if (has("ratelimit") || has("pleasewait") || has("feedback") || has("throttl")) return "rate_limit";
  if (has("login") || has("twofactor") || has("two_factor")) return "login";
  return code.empty() ? "instagram" : "temporary";
}

Force force_gate(bool inbox_on, bool sync_on, bool scans_paused, bool connected,
                 std::optional<std::chrono::duration<double>> remaining_pause, double now,
                 const Persisted& persisted) {
  if (!inbox_on) return blocked("inbox_disabled");
  if (!sync_on) return blocked("off");
  if (scans_paused) return blocked("scans_paused");
  const bool stored_pause = persisted.pause && persisted.pause->first > now;
  if (remaining_pause && remaining_pause->count() > 0) {
    double end = now + remaining_pause->count();
    std::string reason = "instagram";
    if (stored_pause) {
      end = std::max(end, persisted.pause->first);
      reason = pause_reason(persisted.pause->second);
    }
    return Force{Force::Kind::Waiting, "paused", reason, whole_seconds_up(end)};
  }
  if (stored_pause) {
    return Force{Force::Kind::Waiting, "paused", pause_reason(persisted.pause->second),
                 whole_seconds_up(std::max(persisted.pause->first, now))};
  }
  if (!connected) return blocked("disconnected");
  if (persisted.checked && *persisted.checked <= now + kFutureSlackSeconds &&
      *persisted.checked > now - kForceCooldown) {
    return Force{Force::Kind::Waiting, "cooldown", std::nullopt, whole_seconds_up(*persisted.checked + kForceCooldown)};
  }
  return Force{};
}

bool inbox_flag(const fs::path& root) {
  auto db = open_cache(root);
  if (!db) return false;
  auto statement = db->prepare("SELECT value FROM metadata WHERE key='inboxEnabled'");
  if (!statement) return false;
  auto step = statement->step();
  return step && *step == sqlite::Step::Row && statement->column_text(0) == "1";
}

}  // namespace ostrel::instagram_dm_activity
