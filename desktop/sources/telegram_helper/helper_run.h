// The live Telegram link's run control: at most one helper runs in the
// whole program, in mode start, login or logout. `start` checks and claims
// a run and starts its task, which runs the helper through the supervisor,
// keeps a start-mode helper alive with back-off, turns every end into the
// state label, and follows a finished sign-in with a live run and a
// finished sign-out with the removal of the account binding. The observer
// turns the helper's lines into `Live` and answers waiting requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/app/app_handle.h"
#include "desktop/sources/helper_supervisor/supervisor.h"
#include "desktop/sources/telegram_helper/helper_state.h"

namespace ostrel::telegram_helper {

// Nothing on success (also when the same run is active), or the refusal as
// a state label: "off", "helper_missing", "account_dir",
// "credentials_missing", "archive_not_ready" or "busy". Callers write it.
// With `only_idle` the run is claimed only while no run holds the slot (the
// automatic start never replaces a run begun meanwhile; it is then "busy").
boost::asio::awaitable<std::optional<std::string>> start(app::AppHandle app, std::string owner_key,
                                                         std::uint64_t generation, Mode mode, bool only_idle = false);

// The run gate: the gate flag, an unchanged account generation, and
// Telegram archiving allowed (start) or Telegram readable (login, logout).
helper_supervisor::Gate production_gate(const app::AppHandle& app, std::uint64_t generation, Mode mode);

// Applies one of a run's accepted helper lines to `Live` and the waiters.
helper_supervisor::EventHandler observer(const app::AppHandle& app);

void emit_changed(const app::AppHandle& app);
void set_label(const app::AppHandle& app, std::string label);
std::string label(const app::AppHandle& app);

// Puts a request with an `id` on the owner's live run and waits for the
// answer with that id; nothing when no start-mode run can take it or no
// answer came within the ask time.
boost::asio::awaitable<std::optional<json::Json>> ask(app::AppHandle app, std::string owner_key, json::Json request);

// Stops the helper and clears the gate, the lanes, the waiting requests,
// the media cache and the login fields; does not wait.
void shutdown(const app::AppHandle& app);

}  // namespace ostrel::telegram_helper
