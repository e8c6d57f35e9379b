// Grant purposes and the decisions taken on grants: which slot, resource and
// scope each purpose has, whether a granted scope is enough for its slot,
// whether a stored grant is ready for the signed-in owner, and the texts of
// failed grant requests. Everything here is pure except the readiness tests
// that load a slot.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "desktop/account/service_addresses.h"
#include "desktop/account/session.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_account {

inline constexpr char kUnknownPermissionText[] = "Unknown Ostrel permission";
inline constexpr char kToolsScope[] =
    "openid email desktop.actions context.calendar.read context.calendar.write context.people.read "
    "context.people.write context.moments.write offline_access";
inline constexpr char kToolsGrantUnavailableText[] = "TOOLS_GRANT_UNAVAILABLE";

struct Grant {
  std::string slot;
  std::string resource;
  std::string scope;
};

// The purpose table; the name is matched exactly.
std::expected<Grant, std::string> grant(const ServiceAddresses& addresses, std::string_view purpose);

// Nothing when the granted scope text is enough for the slot, else the
// refusal text.
std::expected<void, std::string> granted_scope_check(std::string_view slot,
                                                     const std::optional<std::string>& granted_scope);

// Whether the slot holds a grant of this owner for its resource and scope
// (the expiry is not looked at: an expired grant is renewed when used). A
// slot that cannot be read gives its load error.
std::expected<bool, std::string> mail_grant_ready(const app::AppHandle& app, std::string_view owner);
std::expected<bool, std::string> avatars_grant_ready(const app::AppHandle& app, std::string_view owner);
std::expected<bool, std::string> messages_grant_ready(const app::AppHandle& app, std::string_view owner);
std::expected<bool, std::string> interaction_grant_ready(const app::AppHandle& app, std::string_view owner);

bool messages_session_ready(const Session& session, std::string_view owner, std::string_view api_base);
bool tools_built_in(const std::optional<Session>& session, std::string_view owner);
bool contact_sync_scopes(const std::vector<std::string>& granted);
bool tools_scopes_complete(const std::vector<std::string>& granted);

// Why the tools grant could not be provisioned silently: the service does not
// offer it, the owner's sign-in does not allow it (both leave the owner the
// browser's way), or anything else. The text is the owner's.
enum class ToolsGrantFault { Unavailable, SignInAgain, Other };
struct ToolsGrantFailure {
  ToolsGrantFault fault;
  std::string text;
  bool operator==(const ToolsGrantFailure&) const = default;
};

// Nothing for a success status, else the tools grant's failure.
std::expected<void, ToolsGrantFailure> tools_grant_status(std::uint16_t status);
// "Ostrel returned HTTP <status>. <reason>" for a failed grant request.
std::string grant_failure(std::uint16_t status, std::string_view body);
// Whether a failed tools grant request may be answered by provisioning the
// tools grant afresh.
bool tools_grant_renewable(std::string_view error);

}  // namespace ostrel::ostrel_account
