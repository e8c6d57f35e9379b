// The interface commands of signing in and out: the browser and password
// sign-ins, the connection of one permission, the account unlock, the
// cancellation of a pending sign-in and the sign-outs.
#pragma once

#include <optional>

#include "desktop/account/session.h"
#include "desktop/account/transports.h"
#include "desktop/app/command_table.h"

namespace ostrel::ostrel_account {

inline constexpr char kUnknownProviderText[] = "Unknown sign-in provider";
inline constexpr char kEnterCredentialsText[] = "Enter your email or username and password.";
inline constexpr char kAccessInProgressText[] = "Account access is already in progress";
inline constexpr char kCouldNotUnlockText[] = "Saved sign-in could not unlock";
inline constexpr std::size_t kMaxIdentifierBytes = 320;
inline constexpr std::size_t kMaxPasswordBytes = 4096;

// Reads the saved sign-in once with the keychain allowed to ask the owner
// (on a thread for blocking work, under the account lock, which it never
// waits for). Nothing when no sign-in is saved; the tokens stay inside.
Async<std::optional<Identity>> unlock_ostrel_account(app::AppHandle app);

void register_sign_in_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_account
