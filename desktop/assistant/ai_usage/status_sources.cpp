#include "desktop/assistant/ai_usage/status_sources.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/sqlite.h"

namespace ostrel::ostrel_ai_usage {
namespace {

namespace fs = std::filesystem;
using json::Json;

constexpr double kReachedFloor = 99.5;
constexpr std::string_view kTierPrefix = "default_claude_";
constexpr std::string_view kTypePrefix = "claude_";
constexpr std::size_t kMaxBlobBytes = 512;
constexpr std::size_t kMaxPlanBytes = 39;
constexpr int kCursorBusyMillis = 500;
constexpr const char* kCursorKeys[] = {"cursorAuth/stripeMembershipType", "cursorAuth/stripeSubscriptionStatus",
                                       "cursorAuth/cachedEmail"};

std::optional<std::int64_t> signed_integer(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::string> text_of(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const Json& member(const Json& object, const char* key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

std::string window_kind(std::int64_t minutes) {
  if (minutes <= 600) return "5h";
  if (minutes <= 2880) return "daily";
  if (minutes <= 20160) return "weekly";
  return "monthly";
}

std::optional<double> decimal(std::string_view text) {
  // The whole text must be a decimal number, as a strict float reader takes
  // it, whatever the owner's locale writes as the decimal sign.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  double v = 0;
  const auto read = std::from_chars(text.data(), text.data() + text.size(), v);
  if (read.ec != std::errc() || read.ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string_view strip_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::string_view strip_space(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::optional<std::string> cursor_value(sqlite::Database& db, const char* key, bool& failed) {
  auto st = db.prepare("SELECT value FROM ItemTable WHERE key = ?1");
  if (!st || !st->bind(1, key)) {
    failed = true;
    return std::nullopt;
  }
  auto step = st->step();
  if (!step) {
    failed = true;
    return std::nullopt;
  }
  if (*step == sqlite::Step::Done) return std::nullopt;
  switch (st->column_type(0)) {
    case sqlite::ColumnType::Text:
      return st->column_text(0);
    case sqlite::ColumnType::Blob: {
      const Bytes blob = st->column_blob(0);
      if (blob.size() >= kMaxBlobBytes) return std::nullopt;
      return lossy_utf8(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()));
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<AiRuntimeStatus> codex::status_from_rate_limits(const Json& limits, const std::string& observed_at) {
  auto s = AiRuntimeStatus::make("codex", "codex_session_log", observed_at);
  for (const char* key : {"primary", "secondary"}) {
    const Json& w = member(limits, key);
    if (!w.is_object()) continue;
    Window window;
    window.kind = window_kind(signed_integer(w, "window_minutes").value_or(0));
    if (auto used = w.find("used_percent"); used != w.end() && used->is_number()) window.used_percent = used->get<double>();
    if (auto reset = signed_integer(w, "resets_at"))
      if (auto at = from_unix_seconds(*reset)) window.resets_at = format_rfc3339(*at);
    s.windows.push_back(std::move(window));
  }
  if (s.windows.empty()) return std::nullopt;
  if (const Json& c = member(limits, "credits"); c.is_object()) {
    Credits credits;
    if (auto b = c.find("balance"); b != c.end()) {
      if (b->is_string())
        credits.balance = decimal(b->get<std::string>());
      else if (b->is_number())
        credits.balance = b->get<double>();
    }
    const Json& unlimited = member(c, "unlimited");
    const Json& has = member(c, "has_credits");
    credits.unlimited = unlimited.is_boolean() && unlimited.get<bool>();
    credits.has_credits = has.is_boolean() && has.get<bool>();
    s.credits = credits;
  }
  s.plan = text_of(limits, "plan_type");
  if (member(limits, "rate_limit_reached_type").is_string())
    for (auto& w : s.windows)
      if (w.used_percent && *w.used_percent >= kReachedFloor) w.used_percent = 100.0;
  return s;
}

std::optional<AiRuntimeStatus> claude::account_status(const fs::path& config) {
  std::error_code ec;
  const auto status = fs::status(config, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const auto size = fs::file_size(config, ec);
  if (ec || size > kMaxConfigBytes) return std::nullopt;
  std::ifstream in(config, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  text.resize(static_cast<std::size_t>(in.gcount()));
  std::optional<Instant> modified;
  if (auto when = fs::last_write_time(config, ec); !ec) {
    const auto sys = std::chrono::file_clock::to_sys(when);
    modified = std::chrono::time_point_cast<std::chrono::nanoseconds>(sys);
  }
  return account_status_of(text, modified);
}

std::optional<AiRuntimeStatus> claude::account_status_of(std::string_view text, std::optional<Instant> modified) {
  Json config = Json::parse(text.begin(), text.end(), nullptr, false);
  if (config.is_discarded()) return std::nullopt;
  const Json& usage = member(config, "cachedUsageUtilization");
  std::optional<std::string> observed;
  if (auto ms = usage.is_object() ? signed_integer(usage, "fetchedAtMs") : std::nullopt)
    if (auto at = from_unix_millis(*ms)) observed = format_rfc3339(*at);
  if (!observed && modified) observed = format_rfc3339(*modified);
  if (!observed) return std::nullopt;
  auto s = AiRuntimeStatus::make("claude_code", "claude_code_log", *observed);
  const Json& account = member(config, "oauthAccount");
  if (auto tier = text_of(account, "organizationRateLimitTier"); tier && tier->starts_with(kTierPrefix)) {
    s.plan = tier->substr(kTierPrefix.size());
  } else if (auto type = text_of(account, "organizationType")) {
    std::string_view plan = *type;
    while (plan.starts_with(kTypePrefix)) plan.remove_prefix(kTypePrefix.size());
    s.plan = std::string(plan);
  }
  s.account_label = mask_account(text_of(account, "emailAddress"), s.plan);
  const Json& utilization = member(usage, "utilization");
  for (auto [key, kind] : {std::pair{"five_hour", "5h"}, std::pair{"seven_day", "weekly"}}) {
    const Json& w = member(utilization, key);
    if (!w.is_object()) continue;
    Window window{kind, std::nullopt, std::nullopt};
    if (auto used = w.find("utilization"); used != w.end() && used->is_number()) window.used_percent = used->get<double>();
    if (auto reset = text_of(w, "resets_at"))
      if (auto at = parse_rfc3339(*reset)) window.resets_at = format_rfc3339(*at);
    s.windows.push_back(std::move(window));
  }
  if (account.is_null() && s.windows.empty()) return std::nullopt;
  return s;
}

AiRuntimeStatus cursor::status(const fs::path& path, Instant now) {
  auto s = AiRuntimeStatus::make("cursor", "probe", format_rfc3339(now));
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(path, ec)) || ec) {
    s.state = State::Unavailable;
    return s;
  }
  // Read-only and query-only, without the library's connection mutex.
  auto db = sqlite::Database::open(path.string(), sqlite::OpenMode::ReadOnly);
  if (!db || !db->exec("PRAGMA busy_timeout=" + std::to_string(kCursorBusyMillis))) return s;
  bool failed = false;
  std::optional<std::string> values[3];
  for (int i = 0; i < 3 && !failed; ++i) values[i] = cursor_value(*db, kCursorKeys[i], failed);
  if (failed) return s;
  apply_values(s, values[0], values[1], values[2]);
  return s;
}

void cursor::apply_values(AiRuntimeStatus& s, const std::optional<std::string>& membership,
                          const std::optional<std::string>& subscription, const std::optional<std::string>& email) {
  if (membership) {
    const std::string_view plan = strip_quotes(strip_space(*membership));
    if (!plan.empty() && plan.size() <= kMaxPlanBytes) s.plan = std::string(plan);
  }
  std::optional<std::string> address;
  if (email) address = std::string(strip_quotes(*email));
  s.account_label = mask_account(address, s.plan);
  if (subscription) {
    const std::string_view state = strip_quotes(*subscription);
    if (state != "active" && state != "trialing") s.state = State::Unavailable;
  }
}

}  // namespace ostrel::ostrel_ai_usage
