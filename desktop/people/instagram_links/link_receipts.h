// When a people-tool reply proves that the account service did exactly what
// an Instagram link asked: the receipt of a save or removal of one Instagram
// account, the older attribution form of a save reply (an account without
// a platform, echoed under `provenance`), and the read-back through
// `get_people` that confirms such a save instead.
//
// Nothing here stores anything; a refusal is a short text and the caller
// keeps its pending request. All but `verify_legacy_save` are pure.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::instagram_links {

inline constexpr char kRefreshContactText[] = "Refresh the selected Ostrel contact before retrying.";
inline constexpr char kVerifyFailedText[] = "Ostrel could not verify the saved account. Retry the saved request.";
inline constexpr char kVerifyUnreadableText[] = "Ostrel could not verify the saved account.";
inline constexpr char kNotVerifiedText[] =
    "Ostrel has not verified this Instagram account on the selected contact. Your request is preserved.";
inline constexpr char kSeveralAccountsText[] =
    "More than one matching account was returned. Review this contact in Ostrel before retrying.";

inline constexpr std::size_t kReadbackQueryChars = 50;
inline constexpr int kReadbackLimit = 500;

using Receipt = std::expected<json::Json, std::string>;

// The payload when the reply confirms `operation` for the (normalized)
// username and, when given, exactly the account `expected`.
Receipt confirmed_receipt(const json::Json& reply, std::string_view operation, std::string_view username,
                          const std::optional<std::string>& expected);

bool has_legacy_attribution_receipt(const json::Json& reply);

// {"account": the one personal Instagram account of the person that
// confirms the save}, from a `get_people` reply.
Receipt readback_account(const json::Json& reply, std::string_view person_id, std::string_view username,
                         const std::optional<std::string>& expected);

// Reads the contact's name, asks `get_people` for it and picks the account.
boost::asio::awaitable<Receipt> verify_legacy_save(app::AppHandle app, std::string owner, std::string person_id,
                                                   std::string username, std::optional<std::string> expected);

}  // namespace ostrel::instagram_links
