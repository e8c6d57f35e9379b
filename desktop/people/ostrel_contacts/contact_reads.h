// What the interface reads of the contact mirror and of one contact: a page
// of the list (with pictures where a contact has no photo of its own), one
// contact afresh from the account (or its saved copy), which contacts carry
// given keys, a refresh of one contact into the mirror, and opening a
// contact in the account web app. Each checks the owner first.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/people/ostrel_contacts/contact_sync.h"
#include "desktop/sources/source_avatars/contact_avatars.h"

namespace ostrel::ostrel_contacts {

inline constexpr char kChooseContactText[] = "Choose a contact";
inline constexpr char kContactMismatchText[] = "Contact account did not match";
inline constexpr char kOpenContactFailedText[] = "Could not open this contact in the web app";
inline constexpr std::size_t kMaxAvatarPersonIds = 100;
inline constexpr std::int64_t kCachedPhotosLimit = 100;

using ContactAvatars = source_avatars::ContactAvatars;

struct ListQuery {
  std::string query;
  std::uint64_t offset = 0;
  std::optional<bool> instagram_only;
  std::optional<std::string> instagram_username;
  std::optional<bool> include_avatars;
};

boost::asio::awaitable<Result> read_desktop_contacts(app::AppHandle app, std::string expected_owner, ListQuery list);

// The live answer, or with `allow_cached` the saved copy when the live
// read fails for a reason other than a missing contact or a changed account.
boost::asio::awaitable<Result> read_desktop_contact(app::AppHandle app, std::string expected_owner,
                                                    std::string person_id, std::optional<bool> allow_cached);

boost::asio::awaitable<Result> read_desktop_contact_matches(app::AppHandle app, std::string expected_owner,
                                                            std::string kind, json::Json keys,
                                                            json::Json instagram_ids);

// Waits for a running sync, then writes the contact's fresh copy into the mirror.
boost::asio::awaitable<Result> refresh_desktop_contact(app::AppHandle app, std::string expected_owner,
                                                       std::string person_id);

// The lower-case hyphenated form of a UUID given in any of its textual forms.
std::optional<std::string> canonical_uuid(std::string_view text);
std::expected<void, std::string> open_ostrel_contact(const app::AppHandle& app, std::string_view person_id);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_contacts
