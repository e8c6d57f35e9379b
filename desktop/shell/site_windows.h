// What the windows of outside sites (WhatsApp Web, LinkedIn) share: they
// are built hidden on the dark background with one fixed desktop browser
// user agent, their data store and label are derived from the owner and the
// application so that no two owners ever share one, they hand addresses they
// do not keep to the system's default handler only when those carry no
// credentials, and sign-in and sign-out close them all by label.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/app/app_handle.h"
#include "desktop/app/shell.h"
#include "desktop/shell/web_address.h"

namespace ostrel::site_windows {

inline constexpr char kUserAgent[] =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 "
    "Safari/605.1.15";
inline constexpr app::Rgb kBackground{5, 5, 5};
inline constexpr int kSecurePort = 443;

using DerivedId = std::array<std::uint8_t, 16>;

// The first 16 bytes of the SHA-256 digest of `parts` written as a compact
// JSON array of strings.
DerivedId derived_id(const std::vector<std::string>& parts);
// The 32 lower-case hexadecimal digits of an id.
std::string hex(const DerivedId& id);

// True for an "http", "https", "mailto" or "tel" address with neither a
// user name nor a password: the ones that may go to the default handler.
bool external(std::string_view url);

// An "https" address on port 443 (given or implied) without a user name or
// a password; the host is the caller's to check.
bool secure_address(const web_address::Address& address);

// The text without leading and trailing Unicode white space (the
// White_Space property).
std::string_view trim_white(std::string_view text);
// Whether the text holds a Unicode white-space character.
bool has_white(std::string_view text);
// The first `limit` Unicode scalar values of valid UTF-8 text.
std::string_view first_scalars(std::string_view text, std::size_t limit);
// The pieces between runs of Unicode white space, joined by single spaces.
std::string fold_white(std::string_view text);
// The number of Unicode scalar values of valid UTF-8 text.
std::size_t scalar_count(std::string_view text);
// Whether the text holds a character of U+0000 to U+001F or U+007F to U+009F.
bool has_control(std::string_view text);

// Hides and then closes every window whose label begins with `prefix`,
// stopping at the first failure with `hide_failed` or `close_failed`.
std::expected<void, std::string> close_labelled(app::Shell& shell, std::string_view prefix,
                                                std::string_view hide_failed, std::string_view close_failed);

// Hands an address refused inside a site window to the system's default
// handler when `external` allows it; the outcome is ignored.
void hand_out(const app::AppHandle& app, const std::string& url);

}  // namespace ostrel::site_windows
