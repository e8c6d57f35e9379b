// The device link's pieces that stand on their own: reading the device-link
// address signal-cli prints first, and the QR image the owner scans with
// Signal on the phone.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::signal {

inline constexpr std::size_t kLinkLineLimit = 4'096;
inline constexpr char kUnsupportedLinkText[] = "Unsupported Signal link response";

// The trimmed address from the first output line (with its line feed, if
// any): an `sgnl://linkdevice` address carrying `uuid` and `pub_key`.
std::expected<std::string, std::string> link_address(std::string_view first_line);

// The address as a QR code (level M, quiet zone, at least 280 pixels), as
// an SVG data URI.
std::expected<std::string, std::string> qr_data_uri(std::string_view address);

}  // namespace ostrel::signal
