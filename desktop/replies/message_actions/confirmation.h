// The confirmation, the second half of every outgoing message: it sends a
// prepared, registered record at most once. It re-checks the owner, the
// access, the registration and the route fingerprint, claims the record in
// the worker so no second attempt can start, hands the draft to its
// transport's dispatch and records the outcome, answering the ledger record
// as it stands afterwards. One confirmation runs at a time in the program;
// a second one fails at once.
//
// Recording the outcome is tried up to three times: a later try that the
// worker refuses as a conflict means an earlier one committed, and the
// stored record is read and answered, so a lost reply never leaves the
// record "attempted".
#pragma once

#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::message_actions {

inline constexpr char kAnotherConfirmationText[] = "Another reviewed message is being processed";
inline constexpr char kReviewAgainText[] = "Review this message again after access or account changes";
inline constexpr char kAccessChangedBeforeSendingText[] = "Message access changed before sending";
inline constexpr char kClonePausedText[] = "Auto-replies are paused. Your clone reply was not sent.";
inline constexpr char kAccessChangedAfterText[] =
    "Access changed. Check the source conversation before attempting another send.";

boost::asio::awaitable<std::expected<json::Json, std::string>> confirm(app::AppHandle app, std::string owner,
                                                                      std::string id, bool automatic);

void register_confirm_command(app::CommandTable& table);

}  // namespace ostrel::message_actions
