// The small rules the contact link features share: which conversations may
// be linked and under which key, which person account a link writes in the
// owner's account, how a people-tool reply is read and when it confirms the
// change asked for, how a phone or e-mail handle joins a contact, and which
// archived threads a link touches.
//
// Everything here but `relink_archive` is a pure function of texts and JSON
// values and never throws. A reply counts only when it reports no failure
// and names the very platform, handle and account the request concerned.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::contact_links {

inline constexpr char kChooseSourceText[] = "Choose iMessage, WhatsApp, Signal or Telegram.";
inline constexpr char kNoLinkKeyText[] =
    "This conversation cannot be linked. Group chats and unknown senders are not supported.";
inline constexpr char kCannotLinkText[] = "This conversation cannot be linked.";
inline constexpr char kUnreadableReplyText[] = "Ostrel did not confirm the link. Retry the saved request.";
inline constexpr char kDifferentAccountText[] = "Ostrel returned a different account. Your request is preserved.";
inline constexpr char kRemovalUnconfirmedText[] =
    "Ostrel did not confirm removing this account. Retry the saved request.";

// The person account a link writes: platform "whatsapp" or "other", the
// label of the app for "other", and the handle (the key after its prefix).
struct CloudAccount {
  std::string platform;
  std::optional<std::string> label;
  std::string handle;
  bool operator==(const CloudAccount&) const = default;
};

// How a phone or e-mail handle joins a contact; `field` is "phone" or
// "email", `value` the key's text after its prefix, `current` the primary
// field's trimmed text.
struct HandlePresent {
  bool operator==(const HandlePresent&) const = default;
};
struct HandleUnsupported {
  bool operator==(const HandleUnsupported&) const = default;
};
struct HandleSet {
  std::string value, field;
  bool operator==(const HandleSet&) const = default;
};
struct HandleConfirmReplace {
  std::string value, current, field;
  bool operator==(const HandleConfirmReplace&) const = default;
};
using HandlePlan = std::variant<HandlePresent, HandleSet, HandleConfirmReplace, HandleUnsupported>;

// (archive source, thread id), the way the message archive names a conversation.
using ArchiveThread = std::pair<std::string, std::string>;

// The link key of a peer of a source, or the text that refuses it.
std::expected<std::string, std::string> checked(std::string_view source, std::string_view peer);

std::optional<CloudAccount> cloud_account(std::string_view source, std::string_view key);

// A people-tool reply's payload: `structuredContent` when it is an object,
// else the first `content` text that parses as JSON; nothing otherwise.
std::optional<json::Json> data_of(const json::Json& reply);

// The reply's payload when it confirms `operation` ("save" or a removal)
// of the account on `platform` with `handle`, and, when given, of exactly
// the account `expected`; else the text for the owner.
std::expected<json::Json, std::string> confirmed_receipt(const json::Json& reply, std::string_view operation,
                                                         std::string_view platform, std::string_view handle,
                                                         const std::optional<std::string>& expected);

HandlePlan handle_plan(const json::Json& contact, std::string_view key, bool replace_confirmed);

// The archived threads of a conversation and of its phone or e-mail, sorted
// by archive source, then thread id, without repeats.
std::vector<ArchiveThread> archive_threads(std::string_view source, std::string_view peer, std::string_view key);

// Asks the worker to relink one archived thread to `person` (none: detach)
// and wakes the archive engine when a relink was queued. Reports nothing.
boost::asio::awaitable<void> relink_archive(app::AppHandle app, std::string owner, std::uint64_t generation,
                                            std::string source, std::string thread, std::optional<std::string> person);

// The account generation noted before the owner check, once the check
// passed; its failure text otherwise.
boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner_generation(app::AppHandle app,
                                                                                   std::string expected_owner);

// The member `name` of an object when it is a text.
std::optional<std::string> text_of(const json::Json& object, std::string_view name);

// Whether a command may go on with the pending request of a link: "retry"
// always; otherwise only the same operation, and a save only for the same
// contact (a pending save without a contact only without one).
bool resumes_pending(const json::Json& pending, std::string_view operation,
                     const std::optional<std::string>& person_id);

// The people tool that carries an operation to the account.
std::string link_tool(bool saving);

// Whole Unix seconds now.
std::int64_t unix_seconds();

}  // namespace ostrel::contact_links
