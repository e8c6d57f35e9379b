// The auto-reply commands of the interface: status and settings, people,
// one held reply (edit, cancel, send now), a mission's cancel, the pause,
// the tick, and what the assistant last did to a calendar event.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::auto_reply {

inline constexpr char kSettingNotSaved[] = "The setting could not be saved. Check the values and try again.";
inline constexpr char kPersonOnFailed[] = "Auto-reply is only for people in your Ostrel contacts.";
inline constexpr char kPersonOffFailed[] = "That did not work. Try again.";
inline constexpr char kEditText[] = "Enter a reply of up to 2,200 characters.";
inline constexpr char kChooseReply[] = "Choose an auto-reply";
inline constexpr char kChooseMission[] = "Choose a mission";
inline constexpr char kChooseEvent[] = "Select an existing Ostrel event";
inline constexpr char kCancelledReason[] = "You cancelled it";
inline constexpr std::size_t kMaxEditChars = 2'200;
inline constexpr std::size_t kMaxPersonName = 120;

using JsonResult = std::expected<json::Json, std::string>;

// 36 bytes, each an ASCII hexadecimal digit or a hyphen.
bool well_formed_id(std::string_view id);

boost::asio::awaitable<JsonResult> auto_reply_status(app::AppHandle app, std::string owner);

struct SettingsChange {
  std::optional<bool> enabled;
  std::optional<std::int64_t> delay_minutes;
  std::optional<std::int64_t> daily_cap;
  std::optional<std::int64_t> quiet_start;
  std::optional<std::int64_t> quiet_end;
  std::optional<bool> signature;
};
boost::asio::awaitable<JsonResult> auto_reply_configure(app::AppHandle app, std::string owner, SettingsChange change);
boost::asio::awaitable<JsonResult> auto_reply_set_person(app::AppHandle app, std::string owner, std::string person_id,
                                                         std::optional<std::string> name, bool allowed);
boost::asio::awaitable<JsonResult> auto_reply_edit(app::AppHandle app, std::string owner, std::string id,
                                                   std::string text);
boost::asio::awaitable<JsonResult> auto_reply_cancel(app::AppHandle app, std::string owner, std::string id);
boost::asio::awaitable<JsonResult> mission_cancel(app::AppHandle app, std::string owner, std::string id);
boost::asio::awaitable<JsonResult> auto_reply_send_now(app::AppHandle app, std::string owner, std::string id);
inline constexpr char kShadowNotSaved[] =
    "The shadow setting could not be saved. Check the linked contact and any send already in progress.";
inline constexpr char kShadowNeedsRead[] = "Enable read access for Messages first.";

struct ShadowPerson {
  std::string person_id;
  std::string thread_id;
  std::string peer;
  std::optional<std::string> name;
  bool enabled = false;
};
boost::asio::awaitable<JsonResult> auto_reply_shadow_person(app::AppHandle app, std::string owner, ShadowPerson p);
boost::asio::awaitable<JsonResult> auto_reply_shadow_feedback(app::AppHandle app, std::string owner, std::string id,
                                                              std::optional<bool> wrong,
                                                              std::optional<std::int64_t> voice);
boost::asio::awaitable<JsonResult> desktop_calendar_action(app::AppHandle app, std::string owner,
                                                           std::string event_id);

struct TickRequest {
  std::string owner;
  std::string runtime;
  std::optional<std::string> model;
  std::optional<std::string> local_endpoint;
};
// One tick: owner check, owner recorded, the gate (busy when taken), the
// tick, the change event and a sync wake when anything changed.
boost::asio::awaitable<JsonResult> auto_reply_tick(app::AppHandle app, TickRequest request);

void register_commands(app::CommandTable& table);

// Gives the menu's pause entry and the notifications' Cancel their actions.
void install(const app::AppHandle& app);

}  // namespace ostrel::auto_reply
