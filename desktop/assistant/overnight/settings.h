// The overnight settings as the desktop reads them from the worker's record:
// thirteen keys, each with its default when missing; a key of the wrong type
// or out of its range makes the whole reading fail, and keys the record does
// not know are ignored. `settings_for` is the one way the desktop fetches
// them.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::local_store {
class Session;
}

namespace ostrel::overnight {

inline constexpr char kSettingsUnreadableText[] = "Overnight settings are unreadable";

struct Frontier {
  std::string runtime = "codex";
  std::optional<std::string> model;
  bool operator==(const Frontier&) const = default;
};

struct Settings {
  bool enabled = false;
  std::uint32_t hour = 3;
  std::uint32_t minute = 0;
  bool require_power = true;
  std::uint8_t min_battery = 30;
  std::uint64_t cap_minutes = 45;
  std::uint32_t catch_up_hours = 6;
  std::string model;
  std::string endpoint;
  std::map<std::string, bool> sources = {{"calendar", true}, {"messages", true}, {"whatsapp", true},
                                         {"gmail", true},    {"instagram", true}, {"photos", true}};
  bool sync_digest = true;
  std::optional<Frontier> frontier;
  bool wake = false;
  bool operator==(const Settings&) const = default;
};

// Reads a settings record; nothing when it is not an object or a value does
// not fit its key.
std::optional<Settings> read_settings(const json::Json& record);

// Sends `overnight_settings` with `update` (null reads without changing)
// and gives the reply's settings, or the bridge's text, or the unreadable
// text.
boost::asio::awaitable<std::expected<Settings, std::string>> settings_for(app::AppHandle app, std::string owner,
                                                                          std::uint64_t generation,
                                                                          json::Json update = nullptr);
// The same read over the worker of `session` (an overnight run's).
boost::asio::awaitable<std::expected<Settings, std::string>> settings_for(app::AppHandle app,
                                                                          local_store::Session& session);

}  // namespace ostrel::overnight
