#include "desktop/sources/instagram_relationships_sync/records.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

namespace ostrel::instagram_relationships_sync {

namespace {

using json::Json;

constexpr std::int64_t kBackoffBase = 60;
constexpr std::uint64_t kBackoffDoublings = 9;
constexpr std::int64_t kBackoffCap = 21'600;
constexpr std::size_t kNameLimit = 30;

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// A member that is present with the wrong type makes the body unreadable.
struct Reader {
  const Json& object;
  bool failed = false;

  std::optional<std::string> text(const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) return fail<std::string>();
    return value->get<std::string>();
  }
  std::optional<bool> flag(const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_boolean()) return fail<bool>();
    return value->get<bool>();
  }
  std::optional<std::uint64_t> count(const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    auto number = unsigned_integer(*value);
    if (!number) return fail<std::uint64_t>();
    return number;
  }
  std::optional<std::int64_t> signed_number(const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number_integer()) return fail<std::int64_t>();
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      return fail<std::int64_t>();
    }
    return value->get<std::int64_t>();
  }
  std::optional<double> real(const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number()) return fail<double>();
    return value->get<double>();
  }
  Counts counts(const char* key) {
    Counts out;
    const Json* value = member(object, key);
    if (value == nullptr) return out;
    if (!value->is_object()) {
      failed = true;
      return out;
    }
    for (const auto& [name, number] : value->items()) {
      auto n = unsigned_integer(number);
      if (!n) {
        failed = true;
        continue;
      }
      out[name] = *n;
    }
    return out;
  }

  template <typename T>
  std::optional<T> fail() {
    failed = true;
    return std::nullopt;
  }
};

template <typename T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json counts_json(const Counts& counts) {
  Json out = Json::object();
  for (const auto& [name, number] : counts) out[name] = number;
  return out;
}

}  // namespace

std::string Entry::key() const {
  if (kind == "profile" && handle) return "profile:" + list + ":" + *handle;
  return kind + ":" + list + ":" + std::to_string(generation);
}

Entry Entry::profile(std::string list, std::string handle) {
  Entry entry;
  entry.kind = "profile";
  entry.list = std::move(list);
  entry.handle = std::move(handle);
  return entry;
}

Json to_json(const Settings& s) {
  return Json{{"enabled", optional_json(s.enabled)},
              {"collector", optional_json(s.collector)},
              {"purgePending", s.purge_pending},
              {"uploaded", counts_json(s.uploaded)},
              {"changesUploaded", counts_json(s.changes_uploaded)},
              {"counts", counts_json(s.counts)},
              {"syncedChanges", s.synced_changes},
              {"lastUploadAt", optional_json(s.last_upload_at)},
              {"lastError", optional_json(s.last_error)},
              {"retryAt", optional_json(s.retry_at)},
              {"failures", s.failures},
              {"profileRetryAt", optional_json(s.profile_retry_at)}};
}

Settings settings_from(const Json& value) {
  if (!value.is_object()) return Settings{};
  Reader r{value};
  Settings s;
  s.enabled = r.flag("enabled");
  s.collector = r.text("collector");
  s.purge_pending = r.flag("purgePending").value_or(false);
  s.uploaded = r.counts("uploaded");
  s.changes_uploaded = r.counts("changesUploaded");
  s.counts = r.counts("counts");
  s.synced_changes = r.count("syncedChanges").value_or(0);
  s.last_upload_at = r.signed_number("lastUploadAt");
  s.last_error = r.text("lastError");
  s.retry_at = r.signed_number("retryAt");
  auto failures = r.count("failures").value_or(0);
  if (failures > std::numeric_limits<std::uint32_t>::max()) r.failed = true;
  s.failures = static_cast<std::uint32_t>(failures);
  s.profile_retry_at = r.signed_number("profileRetryAt");
  if (r.failed) return Settings{};
  return s;
}

Json to_json(const Entry& e) {
  return Json{{"kind", e.kind},
              {"list", e.list},
              {"generation", e.generation},
              {"completedAt", optional_json(e.completed_at)},
              {"previousGeneration", optional_json(e.previous_generation)},
              {"previousCompletedAt", optional_json(e.previous_completed_at)},
              {"offset", e.offset},
              {"attempts", e.attempts},
              {"nextAttemptAt", e.next_attempt_at},
              {"permanent", optional_json(e.permanent)},
              {"updatedAt", e.updated_at},
              {"handle", optional_json(e.handle)},
              {"startedAt", optional_json(e.started_at)},
              {"done", e.done}};
}

std::optional<Entry> entry_from(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Reader r{value};
  auto kind = r.text("kind");
  auto list = r.text("list");
  auto generation = r.count("generation");
  if (!kind || !list || !generation) return std::nullopt;
  Entry e;
  e.kind = *kind;
  e.list = *list;
  e.generation = *generation;
  e.completed_at = r.text("completedAt");
  e.previous_generation = r.count("previousGeneration");
  e.previous_completed_at = r.text("previousCompletedAt");
  e.offset = r.count("offset").value_or(0);
  e.attempts = r.count("attempts").value_or(0);
  e.next_attempt_at = r.signed_number("nextAttemptAt").value_or(0);
  e.permanent = r.text("permanent");
  e.updated_at = r.signed_number("updatedAt").value_or(0);
  e.handle = r.text("handle");
  e.started_at = r.real("startedAt");
  e.done = r.flag("done").value_or(false);
  if (r.failed) return std::nullopt;
  return e;
}

std::int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<std::string> iso(const Json& seconds) {
  if (!seconds.is_number()) return std::nullopt;
  const double value = seconds.get<double>();
  if (!std::isfinite(value) || value <= 0) return std::nullopt;
  // Beyond year 9999 the text would no longer be RFC 3339.
  constexpr double kLastSecond = 253'402'300'799.0;
  if (value > kLastSecond) return std::nullopt;
  const auto whole = static_cast<std::time_t>(value);
  const auto millis = static_cast<int>((value - static_cast<double>(whole)) * 1000.0);
  std::tm parts{};
  if (gmtime_r(&whole, &parts) == nullptr) return std::nullopt;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                     parts.tm_hour, parts.tm_min, parts.tm_sec, std::min(millis, 999));
}

bool username(std::string_view text) {
  if (text.empty() || text.size() > kNameLimit) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool account_id(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (text.empty() || text.size() > kNameLimit) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> unsigned_integer(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

const Json& at(const Json& object, const char* key) {
  static const Json kNull = nullptr;
  if (!object.is_object()) return kNull;
  auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

std::int64_t backoff(std::uint64_t steps) {
  const std::uint64_t doublings = std::min(steps, kBackoffDoublings);
  return std::min(kBackoffBase << doublings, kBackoffCap);
}

}  // namespace ostrel::instagram_relationships_sync
