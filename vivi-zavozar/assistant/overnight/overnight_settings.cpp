#include "assistant/overnight/overnight_settings.h"

#include <functional>
#include <string>

#include "assistant/overnight/overnight_rules.h"
#include "store/statements.h"
#include "store/values.h"

namespace ostrel::worker::overnight {

namespace {

constexpr std::size_t kMaxSettingTextBytes = 200;
constexpr std::size_t kMaxSettingTextChars = 200;
constexpr std::size_t kMaxFrontierModelChars = 200;

bool integer_between(const json::Json& value, std::int64_t low, std::int64_t high) {
  auto n = json_integer(value);
  return n && *n >= low && *n <= high;
}

// `model` and `endpoint`: the byte limit holds besides the character limit.
bool setting_text(const json::Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() <= kMaxSettingTextBytes && one_line(text, kMaxSettingTextChars);
}

bool sources_update(const json::Json& value) {
  if (!value.is_object()) return false;
  for (const auto& [name, on] : value.items()) {
    if (!source_name(name) || !on.is_boolean()) return false;
  }
  return true;
}

// null, or {runtime: "claude"|"codex", model?: null|one-line text}.
bool frontier(const json::Json& value) {
  if (value.is_null()) return true;
  if (!value.is_object()) return false;
  bool has_runtime = false;
  for (const auto& [key, member] : value.items()) {
    if (key == "runtime") {
      if (member != "claude" && member != "codex") return false;
      has_runtime = true;
    } else if (key == "model") {
      if (!member.is_null() && !(member.is_string() && one_line(member.get_ref<const std::string&>(), kMaxFrontierModelChars))) {
        return false;
      }
    } else {
      return false;
    }
  }
  return has_runtime;
}

bool accepted(const std::string& key, const json::Json& value) {
  if (key == "enabled" || key == "requirePower" || key == "syncDigest" || key == "wake") return value.is_boolean();
  if (key == "hour") return integer_between(value, 0, 23);
  if (key == "minute") return integer_between(value, 0, 59);
  if (key == "minBattery") return integer_between(value, 0, 100);
  if (key == "capMinutes") return integer_between(value, 5, 180);
  if (key == "catchUpHours") return integer_between(value, 1, 12);
  if (key == "model" || key == "endpoint") return setting_text(value);
  if (key == "sources") return sources_update(value);
  if (key == "frontier") return frontier(value);
  return false;
}

Result<std::optional<std::string>> stored_body(Replica& replica) {
  auto stmt = prepare(replica.db(), "SELECT body FROM overnight_settings WHERE id=1");
  if (!stmt) return std::unexpected(stmt.error());
  auto row = step_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text(0));
}

}  // namespace

json::Json default_settings() {
  json::Json sources = json::Json::object();
  for (auto name : kSourceNames) sources[std::string(name)] = true;
  return json::Json{
      {"enabled", false},     {"hour", 3},          {"minute", 0},           {"requirePower", true},
      {"minBattery", 30},     {"capMinutes", 45},   {"catchUpHours", 6},     {"model", ""},
      {"endpoint", ""},       {"sources", sources}, {"syncDigest", true},    {"frontier", nullptr},
      {"wake", false},
  };
}

Result<json::Json> merge_settings(const json::Json& base, const json::Json& update) {
  if (!update.is_object()) return std::unexpected(Error::InvalidPage);
  json::Json merged = base;
  // The object's keys come in ascending order.
  for (const auto& [key, value] : update.items()) {
    if (!accepted(key, value)) return std::unexpected(Error::InvalidPage);
    if (key == "sources") {
      for (const auto& [name, on] : value.items()) merged["sources"][name] = on;
    } else {
      merged[key] = value;
    }
  }
  return merged;
}

Result<json::Json> overnight_settings_value(Replica& replica) {
  auto body = stored_body(replica);
  if (!body) return std::unexpected(body.error());
  if (!*body) return default_settings();
  auto parsed = decode(**body);
  if (!parsed) return std::unexpected(parsed.error());
  auto merged = merge_settings(default_settings(), *parsed);
  // A stored record that no longer passes stays in place until the next
  // save; reads give the defaults meanwhile.
  if (!merged) return default_settings();
  return std::move(*merged);
}

Result<json::Json> overnight_settings(Replica& replica, const json::Json& update, std::int64_t now) {
  auto current = overnight_settings_value(replica);
  if (!current) return std::unexpected(current.error());
  if (update.is_null()) return json::Json{{"owner", replica.owner()}, {"settings", std::move(*current)}};

  if (!valid_overnight_time(now)) return std::unexpected(Error::InvalidPage);
  auto merged = merge_settings(*current, update);
  if (!merged) return std::unexpected(merged.error());
  auto body = encode(*merged);
  if (!body) return std::unexpected(body.error());
  if (auto r = execute(replica.db(),
                       "INSERT INTO overnight_settings(id,body,updated_at) VALUES(1,?1,?2) "
                       "ON CONFLICT(id) DO UPDATE SET body=excluded.body,updated_at=excluded.updated_at",
                       *body, now);
      !r) {
    return std::unexpected(r.error());
  }
  return json::Json{{"owner", replica.owner()}, {"settings", std::move(*merged)}};
}

}  // namespace ostrel::worker::overnight
