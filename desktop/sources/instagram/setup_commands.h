// Preparing Instagram on this computer: `instagram_setup` makes the private
// virtual environment and installs the client pinned to one source
// revision; `instagram_sign_in` opens a terminal window where the owner
// signs in, so the password never passes through this program. Both take
// the operation lock without waiting.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::instagram {

inline constexpr char kClientRequirement[] =
    "instagrapi @ git+https://github.com/subzeroid/instagrapi.git@da8c34fcf8b5b8ec2d7ab33be36892afd7b489d1";
inline constexpr std::uint64_t kVenvTimeout = 60;
inline constexpr std::uint64_t kInstallTimeout = 240;

inline constexpr char kSetupBusyText[] = "Instagram is already working. Wait for the current operation.";
inline constexpr char kVenvFailedText[] = "Could not create the local Python environment";
inline constexpr char kInstallFailedText[] =
    "Could not install the pinned Instagram client. Check network access and Python compatibility.";
inline constexpr char kEnterUsernameText[] = "Enter your Instagram username";
inline constexpr char kSignInBusyText[] = "Instagram is busy. Try again shortly.";
inline constexpr char kSetUpFirstText[] = "Set up Instagram first";
inline constexpr char kConnectedAlreadyText[] = "Instagram is already connected. Check the current connection.";
inline constexpr char kNoHomeText[] = "Home folder unavailable";
inline constexpr char kBadPathText[] = "The sign-in path could not be opened";
inline constexpr char kProtectLauncherText[] = "Could not protect Instagram sign-in";
inline constexpr char kOpenSignInText[] = "Could not open Instagram sign-in";

boost::asio::awaitable<std::expected<json::Json, std::string>> instagram_setup(app::AppHandle app);
boost::asio::awaitable<std::expected<json::Json, std::string>> instagram_sign_in(app::AppHandle app,
                                                                                 std::string expected_owner,
                                                                                 std::string username);

// The text in single quotes, each quote inside written as '\''.
std::string shell_quote(std::string_view text);

}  // namespace ostrel::instagram
