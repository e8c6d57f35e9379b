// The owner's Mercury bank data for the interface: the total balance over
// all accounts and the list of transactions. Each command makes one GET to
// the bank's API with the owner's API key as the bearer credential and
// answers what it read; nothing is cached or logged, and the key is dropped
// when the command ends. The key is the one the call carries as `apiKey`,
// else the one kept in the keyring (mercury_key.h): without either nothing is
// sent and the command fails with "Add your Mercury API key first". A
// request is given up after 30 seconds.
//
// Failures, in the order the steps meet them: "failed to parse header
// value" (a key holding a control character other than tab; nothing is
// sent), "Network error: " and the client's text, the client's text alone
// when the answer's body cannot be read, "Mercury API error (<status>
// <reason>): <body>", "Parsing error: <fault> | Body: <body>".
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::mercury {

inline constexpr char kDefaultBase[] = "https://api.mercury.com";
inline constexpr char kAccountsPath[] = "/api/v1/accounts";
inline constexpr char kTransactionsPath[] = "/api/v1/transactions";
inline constexpr char kHeaderValueText[] = "failed to parse header value";

// The answer's status and its body as text.
struct Answer {
  long status = 0;
  std::string body;
};

// One GET of `url` with the key as bearer credential, within `limit`.
std::expected<Answer, std::string> get(const std::string& url, std::string_view api_key,
                                       std::chrono::milliseconds limit);

// Whether the text may stand in a header value: tab and no other control character.
bool valid_header_value(std::string_view value);

// "401 Unauthorized"; the number alone for a status without a standard reason.
std::string status_text(long status);

boost::asio::awaitable<std::expected<json::Json, std::string>> fetch_mercury_balance(app::AppHandle app,
                                                                                     std::string api_key);
boost::asio::awaitable<std::expected<json::Json, std::string>> fetch_mercury_transactions(app::AppHandle app,
                                                                                         std::string api_key);

// fetch_mercury_balance, fetch_mercury_transactions and mercury_api_key.
void register_commands(app::CommandTable& table);

}  // namespace ostrel::mercury
