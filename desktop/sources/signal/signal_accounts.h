// Signal addresses and the account this computer is linked as: the
// recipient rule (a phone number or an account id), the one linked account
// read from signal-cli's account listing, and the run that reads it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/json.h"
#include "desktop/sources/signal/signal_runner.h"

namespace ostrel::signal {

inline constexpr char kLinkFirstText[] = "Link one Signal device in Integrations → Signal first";
inline constexpr char kUnsupportedListingText[] = "Unsupported Signal helper response";

// "+" and 7 to 15 digits, the first not 0, or an account id in its
// hyphenated lower-case form and no other.
bool valid_recipient(std::string_view text);

// The listing as a JSON array of objects, or nothing.
std::optional<json::Json> account_listing(std::string_view bytes);

// The address of the one linked account: its number, else its account id.
std::optional<std::string> linked_account(std::string_view bytes);

// Lists the accounts (the caller holds the operation lock) and gives the
// linked one's address.
boost::asio::awaitable<std::expected<std::string, std::string>> current_account(Scope scope,
                                                                                std::filesystem::path data_dir,
                                                                                std::uint64_t account_generation);

}  // namespace ostrel::signal
