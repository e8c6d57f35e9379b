// Linking an Instagram account (numeric id and username) to a saved contact,
// removing the link, and finishing a link change that stopped half-way; and
// the local link command the interface and the sync use.
//
// The account service is written first (the account as a social account of
// the person, through the people tools), the worker's local link second.
// Between them a pending request with a request id made once is kept in the
// account's link sync state, so "retry" resends the same id and
// `request_id` while the cloud step is unconfirmed and only writes the
// local link once it is. A save reply in the older attribution form is
// confirmed by reading the person back. One sync at a time in the whole
// program, with a lock of its own (a peer link save may run alongside).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"

namespace ostrel::instagram_links {

inline constexpr char kInvalidAccountText[] = "Choose a valid Instagram account.";
inline constexpr char kRemoveSharedText[] = "Remove the existing shared link before linking a different contact.";
inline constexpr char kInvalidPendingAccountText[] = "Invalid pending account";
inline constexpr char kInvalidPendingContactText[] = "Invalid pending contact";
inline constexpr char kLocalLinkFailedText[] =
    "The contact link could not save. Refresh Contacts and choose an existing contact again.";

inline constexpr std::size_t kMaxUsernameBytes = 30;

// One permit: one Instagram link sync at a time in the whole program.
struct LinkSyncState {
  app::AsyncLock lock;
};

using Result = std::expected<json::Json, std::string>;

// White space trimmed, leading "@" removed, lower-cased; none when the
// result is not 1 to 30 ASCII letters, digits, "." and "_".
std::optional<std::string> normalized_username(std::string_view username);

// "save", "retry" or "unlink"; {"link","sync"}.
boost::asio::awaitable<Result> sync_instagram_contact_link(app::AppHandle app, std::string expected_owner,
                                                           std::string instagram_id, std::string username,
                                                           std::string operation,
                                                           std::optional<std::string> person_id);

// "get", "save" or "unlink" of the local link, with `sync` added; emits
// `ostrel-contacts-changed` after a change.
boost::asio::awaitable<Result> instagram_contact_link(app::AppHandle app, std::string expected_owner,
                                                      std::string instagram_id, std::string operation,
                                                      std::optional<std::string> person_id);

// Stores `value` for the id when given, and answers what the worker holds.
boost::asio::awaitable<Result> sync_state(app::AppHandle app, std::string owner, std::string instagram_id,
                                          std::uint64_t generation, std::optional<json::Json> value);

}  // namespace ostrel::instagram_links
