// Signing out of the desktop, and withdrawing the mail permission alone.
//
// `disconnect_ostrel_account` runs under the account lock from start to end:
// the account generation moves first (every operation of the old account
// stops at its next check and a pending browser sign-in ends), then the
// embedded web windows close, photo indexing and agent turns stop and the
// local store lets go of its owner lock; every slot is read and cleared, the
// interface hears "ostrel-account-changed" with null, and only then are the
// cleared tokens revoked at the service, refresh token first. The result
// says whether the service confirmed every revocation; the sign-out on the
// desktop happens either way. The slot of the messages grant is cleared and
// revoked like the others, so that no grant outlives a sign-out.
#pragma once

#include <string>

#include <boost/asio/awaitable.hpp>

#include "desktop/account/transports.h"

namespace ostrel::ostrel_account {

// The purpose slots a sign-out clears, in order; the sign-in slot is read
// before them and cleared after them.
inline constexpr const char* kSignOutGrantSlots[] = {
    "ostrel-archive", "ostrel-tools", "ostrel-goals", "ostrel-qa", "ostrel-social",
    "ostrel-interactions", "ostrel-mail", "ostrel-avatars", "ostrel-messages",
};

// True when every revocation was confirmed.
Async<bool> disconnect_ostrel_account(app::AppHandle app);

// Clears and revokes the owner's mail grant; the sign-in must be the owner's.
Async<std::monostate> disconnect_gmail_chat(app::AppHandle app, std::string expected_owner);

}  // namespace ostrel::ostrel_account
