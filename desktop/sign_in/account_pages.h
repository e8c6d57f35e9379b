// The small operations between the interface, the owner's browser and the
// account service's desktop data: opening a page or a settings section of
// the account web app in the default browser, the account's connections to
// outside providers, and the reads of one page of calendar events and of one
// contact that other features use.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/account/transports.h"
#include "desktop/app/command_table.h"

namespace ostrel::ostrel_account {

inline constexpr char kUnknownDestinationText[] = "Unknown Ostrel destination";
inline constexpr char kInvalidDestinationText[] = "Invalid destination";
inline constexpr char kInvalidIntegrationText[] = "Invalid integration destination";
inline constexpr char kOpenPageFailedText[] = "Could not open Ostrel in your browser";
inline constexpr char kUnknownSectionText[] = "Unknown Ostrel settings section";
inline constexpr char kOpenSettingsFailedText[] = "Could not open Ostrel settings";
inline constexpr char kPartialConnectionsText[] = "Connection list is partial. Manage connections on Ostrel web.";
inline constexpr char kConnectionsUnavailableText[] = "Connection status unavailable";
inline constexpr char kChooseContactText[] = "Choose a contact";
inline constexpr std::size_t kMaxIntegrationBytes = 80;

// The address of a page of the account web app; the failure text when the
// page, the address or the integration is refused.
std::expected<std::string, std::string> page_address(std::string_view origin, std::string_view page,
                                                     const std::optional<std::string>& integration);
std::expected<std::string, std::string> settings_address(std::string_view origin, std::string_view section);

std::expected<void, std::string> open_ostrel_page(const app::AppHandle& app, std::string_view page,
                                                  const std::optional<std::string>& integration);
std::expected<void, std::string> open_ostrel_settings(const app::AppHandle& app, std::string_view section);

// One provider per member: {"connected": true, "lastSync": the greatest text or null}.
std::expected<json::Json, std::string> integrations_summary(const json::Json& data);
Async<json::Json> cloud_integrations_status(app::AppHandle app);

// One page of the account's events between two dates (year-month-day).
Async<json::Json> read_calendar_page(app::AppHandle app, std::string from, std::string to,
                                     std::optional<std::string> cursor, std::optional<std::string> as_of);
// The detail of one contact; an id that is not a UUID is refused unsent.
Async<json::Json> read_contact_detail(app::AppHandle app, std::string id);

// Whether a session's scopes include exactly "desktop.session".
bool desktop_session_scope(const std::vector<std::string>& granted);

void register_page_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_account
