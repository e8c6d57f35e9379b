#include "desktop/assistant/overnight/settings.h"

#include <limits>

#include "core/worker_commands.h"
#include "desktop/assistant/overnight/run_services.h"
#include "desktop/local_store/store_bridge.h"

namespace ostrel::overnight {

namespace {

using json::Json;

template <typename T>
bool read_unsigned(const Json& value, T& into) {
  if (!value.is_number_integer()) return false;
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > std::numeric_limits<T>::max()) return false;
    into = static_cast<T>(n);
    return true;
  }
  auto n = value.get<std::int64_t>();
  if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) return false;
  into = static_cast<T>(n);
  return true;
}

bool read_bool(const Json& value, bool& into) {
  if (!value.is_boolean()) return false;
  into = value.get<bool>();
  return true;
}

bool read_text(const Json& value, std::string& into) {
  if (!value.is_string()) return false;
  into = value.get<std::string>();
  return true;
}

bool read_sources(const Json& value, std::map<std::string, bool>& into) {
  if (!value.is_object()) return false;
  std::map<std::string, bool> sources;
  for (const auto& [name, on] : value.items()) {
    if (!on.is_boolean()) return false;
    sources[name] = on.get<bool>();
  }
  into = std::move(sources);
  return true;
}

bool read_frontier(const Json& value, std::optional<Frontier>& into) {
  if (value.is_null()) {
    into.reset();
    return true;
  }
  if (!value.is_object()) return false;
  Frontier frontier;
  if (auto it = value.find("runtime"); it != value.end() && !read_text(*it, frontier.runtime)) return false;
  if (auto it = value.find("model"); it != value.end() && !it->is_null()) {
    std::string model;
    if (!read_text(*it, model)) return false;
    frontier.model = std::move(model);
  }
  into = std::move(frontier);
  return true;
}

}  // namespace

std::optional<Settings> read_settings(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  Settings s;
  for (const auto& [key, value] : record.items()) {
    bool ok = true;
    if (key == "enabled") ok = read_bool(value, s.enabled);
    else if (key == "hour") ok = read_unsigned(value, s.hour);
    else if (key == "minute") ok = read_unsigned(value, s.minute);
    else if (key == "requirePower") ok = read_bool(value, s.require_power);
    else if (key == "minBattery") ok = read_unsigned(value, s.min_battery);
    else if (key == "capMinutes") ok = read_unsigned(value, s.cap_minutes);
    else if (key == "catchUpHours") ok = read_unsigned(value, s.catch_up_hours);
    else if (key == "model") ok = read_text(value, s.model);
    else if (key == "endpoint") ok = read_text(value, s.endpoint);
    else if (key == "sources") ok = read_sources(value, s.sources);
    else if (key == "syncDigest") ok = read_bool(value, s.sync_digest);
    else if (key == "frontier") ok = read_frontier(value, s.frontier);
    else if (key == "wake") ok = read_bool(value, s.wake);
    if (!ok) return std::nullopt;
  }
  return s;
}

namespace {

Json settings_action(const app::AppHandle& app, Json update) {
  return {{"command", worker_commands::overnight_settings},
          {"update", std::move(update)},
          {"now", unix_seconds(services(app).limits)}};
}

std::expected<Settings, std::string> settings_of(local_store::StoreResult reply) {
  if (!reply) return std::unexpected(std::move(reply.error()));
  if (!reply->is_object() || !reply->contains("settings")) return std::unexpected(std::string(kSettingsUnreadableText));
  auto settings = read_settings(reply->at("settings"));
  if (!settings) return std::unexpected(std::string(kSettingsUnreadableText));
  return std::move(*settings);
}

}  // namespace

boost::asio::awaitable<std::expected<Settings, std::string>> settings_for(app::AppHandle app, std::string owner,
                                                                          std::uint64_t generation, Json update) {
  Json action = settings_action(app, std::move(update));
  co_return settings_of(co_await local_store::request(app, generation, std::move(owner), std::move(action)));
}

boost::asio::awaitable<std::expected<Settings, std::string>> settings_for(app::AppHandle app,
                                                                          local_store::Session& session) {
  co_return settings_of(co_await session.request(settings_action(app, nullptr)));
}

}  // namespace ostrel::overnight
