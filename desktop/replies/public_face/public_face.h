// The public face on the desktop: reading and editing it in the worker,
// drafting one reviewed answer for one conversation (on request, or in the
// background for the face reply queue), and turning a reviewed answer into
// a prepared message tied to the draft, the revision and the conversation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"

namespace ostrel::public_face {

using json::Json;
using JsonResult = std::expected<Json, std::string>;

inline constexpr char kUnknownActionText[] = "Unknown Public profile action.";
inline constexpr char kChooseRecipientText[] = "Choose a recipient.";
inline constexpr char kDraftPausedText[] = "Auto-replies are paused. Resume before drafting with your Public face.";
inline constexpr char kNoIncomingText[] = "This conversation has no unanswered incoming message.";
inline constexpr char kLiveChangedText[] = "Account, access or pause changed.";
inline constexpr char kProfileChangedText[] = "Your Public profile or audience changed. Review a fresh draft.";
inline constexpr char kConversationChangedText[] = "The conversation changed. Write a fresh Public draft.";
inline constexpr char kPausedText[] = "Auto-replies are paused.";

// What one drafting turn of a face is asked for.
struct DraftRequest {
  std::string owner;
  std::string peer;
  std::int64_t revision = 0;
  std::string runtime;
  std::optional<std::string> model;
  std::optional<std::string> endpoint;
  bool background = false;
};

// The worker command "public_face".
boost::asio::awaitable<JsonResult> store(app::AppHandle app, std::string owner, std::uint64_t generation,
                                         std::string operation, Json args);

// {revision, audience: {threadId, peer, allowed: true}}.
Json context_args(std::int64_t revision, const std::string& thread_id, const std::string& peer);

boost::asio::awaitable<JsonResult> public_face_draft(app::AppHandle app, DraftRequest request);

// Writes the thread id of args.audience.peer into the audience entry;
// "Choose a recipient." without a text peer.
boost::asio::awaitable<std::expected<void, std::string>> resolve_audience(app::AppHandle app, const std::string& owner,
                                                                          std::uint64_t generation, Json& args);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::public_face
