// The interface commands of signing in and out: the browser and password
// sign-ins, the connection of one permission, the account unlock, the
// cancellation of a pending sign-in and the sign-outs.
#pragma once

#include "desktop/app/command_table.h"

namespace ostrel::ostrel_account {

inline constexpr char kUnknownProviderText[] = "Unknown sign-in provider";
inline constexpr char kEnterCredentialsText[] = "Enter your email or username and password.";
inline constexpr std::size_t kMaxIdentifierBytes = 320;
inline constexpr std::size_t kMaxPasswordBytes = 4096;

void register_sign_in_commands(app::CommandTable& table);

}  // namespace ostrel::ostrel_account
