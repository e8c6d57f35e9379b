// The clone faces on the desktop: drafting a reviewed reply in a face's
// name from its projected profile only, checking before a send that the
// face, the conversation and the shared context are still the ones the
// reply was written from, preparing the reviewed reply as a message, the
// face settings, and wrapping up a face conversation.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/replies/clone_faces/context.h"
#include "desktop/replies/public_face/public_face.h"

namespace ostrel::clone_faces {

inline constexpr char kPausedText[] = "Auto-replies are paused.";
inline constexpr char kNoIncomingText[] = "There is no unanswered incoming message.";
inline constexpr char kMovedText[] = "Conversation, account, access or pause changed. Write a fresh draft.";
inline constexpr char kSharedChangedText[] = "Your shared context changed. Write a fresh draft.";
inline constexpr char kNeedsYouReason[] =
    "This face's approved facts do not safely answer the question. Write a personal reply.";
inline constexpr char kInvalidReviewText[] = "Invalid face review.";
inline constexpr char kInvalidRecipientText[] = "Invalid face recipient.";
inline constexpr char kRecipientChangedText[] = "The reviewed recipient changed.";
inline constexpr char kInvalidRevisionText[] = "Invalid face revision.";
inline constexpr char kReviewContextChangedText[] = "Shared context changed. Review a fresh clone reply.";
inline constexpr char kPrepareContextChangedText[] = "Shared context changed. Write a fresh draft.";
inline constexpr char kUnknownActionText[] = "Unknown face action.";

// One drafting turn of `face`; the request's fields as for the public face.
boost::asio::awaitable<JsonResult> clone_face_draft(app::AppHandle app, std::string face,
                                                    public_face::DraftRequest request);

// Nothing when the ledger record's clone-face review still holds.
boost::asio::awaitable<std::expected<void, std::string>> validate_review(app::AppHandle app, std::string owner,
                                                                         Json record, std::uint64_t generation);

void register_commands(app::CommandTable& table);

// Puts `validate_review` into the message actions' send confirmation.
void attach();

}  // namespace ostrel::clone_faces
