// Linking a one-to-one conversation peer of Messages, WhatsApp, Signal or
// Telegram to a saved contact, removing such a link, and finishing a change
// that stopped half-way.
//
// A link lives in the owner's account (a person account written through the
// people tools) and on this computer (the worker's peer link table). Every
// change is first recorded in the key's link sync record as a pending
// request with a request id made once; the cloud call carries that id as
// its JSON-RPC id and `request_id` on every attempt, and the request moves
// from phase "cloud" to "local" only once the reply is confirmed, so
// "retry" resumes exactly where a change stopped and never repeats a
// confirmed cloud write. One save runs at a time in the whole program; a
// second fails at once instead of waiting. After a change the peer's
// archived threads are relinked and the interface hears
// `ostrel-contacts-changed`.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"

namespace ostrel::contact_links {

inline constexpr char kBusyText[] = "Another contact link is saving. Try again shortly.";
inline constexpr char kUnsupportedActionText[] = "Unsupported contact link action";
inline constexpr char kFinishPendingText[] = "Finish the pending link before choosing another contact.";
inline constexpr char kNothingToRetryText[] = "There is no pending link to retry.";
inline constexpr char kChooseContactText[] = "Choose a Ostrel contact.";
inline constexpr char kChooseSavedContactText[] = "Choose a saved Ostrel contact.";
inline constexpr char kRemoveExistingText[] = "Remove the existing link before linking a different contact.";
inline constexpr char kNotLinkedText[] = "This conversation is not linked.";
inline constexpr char kInvalidPendingLinkText[] = "Invalid pending link";
inline constexpr char kInvalidPendingRequestText[] = "Invalid pending request";
inline constexpr char kLocalSaveFailedText[] =
    "The link could not save on this computer. Refresh Contacts and retry the saved request.";

inline constexpr std::size_t kMaxPersonIdBytes = 200;

// One permit: one peer link save at a time in the whole program.
struct PeerLinkState {
  app::AsyncLock lock;
};

using Result = std::expected<json::Json, std::string>;

// "save", "unlink" or "retry"; {"link","sync","linkKey"}.
boost::asio::awaitable<Result> sync_peer_contact_link(app::AppHandle app, std::string expected_owner,
                                                      std::string source, std::string peer, std::string operation,
                                                      std::optional<std::string> person_id);

// The local link with `sync` (the stored record or null) and `linkKey`.
boost::asio::awaitable<Result> peer_contact_link(app::AppHandle app, std::string expected_owner, std::string source,
                                                 std::string peer);

// Writes `record` for the key when given, and answers what the worker holds.
boost::asio::awaitable<Result> sync_state(app::AppHandle app, std::string owner, std::uint64_t generation,
                                          std::string link_key, std::optional<json::Json> record);

}  // namespace ostrel::contact_links
