#include "desktop/sources/interaction_sync/people_sources.h"

#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"

namespace ostrel::last_contact {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kDaysBeforeEpoch = 719'163;  // 0001-01-01 to 1970-01-01
constexpr std::int64_t kMinYear = -262'144;
constexpr std::int64_t kMaxYear = 262'143;
constexpr char kBusyTimeout[] = "PRAGMA busy_timeout=1000";

}  // namespace

std::expected<sqlite::Database, std::string> open(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::unexpected(std::string(kDatabaseMissingText));
  auto db = sqlite::Database::open(path, sqlite::OpenMode::ReadOnly);
  if (!db) return std::unexpected(std::string(kDatabaseOpenText));
  if (!db->exec(kBusyTimeout)) return std::unexpected(std::string(kDatabaseBusyText));
  if (!db->exec("PRAGMA query_only=ON")) return std::unexpected(std::string(kReadOnlyText));
  return std::move(*db);
}

std::vector<std::string> columns(sqlite::Database& db, std::string_view table) {
  std::vector<std::string> names;
  auto statement = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!statement) return names;
  for (;;) {
    auto step = statement->step();
    if (!step || *step == sqlite::Step::Done) break;
    if (statement->column_type(1) == sqlite::ColumnType::Text) names.push_back(statement->column_text(1));
  }
  return names;
}

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 1; i <= n; ++i) {
    if (i > 1) out.push_back(',');
    out += "?" + std::to_string(i);
  }
  return out;
}

json::Json iso(std::optional<std::int64_t> unix_seconds) {
  if (!unix_seconds) return nullptr;
  std::int64_t days = *unix_seconds / kSecondsPerDay;
  if (*unix_seconds % kSecondsPerDay < 0) --days;
  const std::int64_t ordinal = days + kDaysBeforeEpoch;
  if (ordinal < INT32_MIN || ordinal > INT32_MAX) return nullptr;
  // Years of 365.2425 days bound the range before asking the C library.
  const std::int64_t approx_year = 1970 + days * 400 / 146'097;
  if (approx_year < kMinYear - 1 || approx_year > kMaxYear + 1) return nullptr;
  const std::time_t at = static_cast<std::time_t>(*unix_seconds);
  std::tm local{};
  if (::localtime_r(&at, &local) == nullptr) return nullptr;
  const std::int64_t year = static_cast<std::int64_t>(local.tm_year) + 1900;
  if (year < kMinYear || year > kMaxYear) return nullptr;
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", year, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string_view label(std::string_view source) {
  if (source == "messages") return "iMessage/SMS";
  if (source == "whatsapp") return "WhatsApp";
  if (source == "instagram") return "Instagram DM";
  if (source == "signal") return "Signal";
  if (source == "telegram") return "Telegram";
  return "Unknown";
}

bool readable(const app::AppHandle& app, std::string_view owner, std::string_view source) {
  auto& access = app.state<source_access::SourceAccess>();
  if (source != "instagram") return access.readable(source);
  // The owner's entry follows the owner's Instagram account folder once per
  // start; whether that restore worked plays no part here.
  access.ensure_instagram_restored(app, std::string(owner));
  auto entry = access.instagram_entry();
  return entry && entry->owner == owner && entry->inbox;
}

}  // namespace ostrel::last_contact
