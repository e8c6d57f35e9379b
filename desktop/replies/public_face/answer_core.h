// The answer scheme every persona face shares. A face never writes free
// text: the model sees the owner-approved facts, each under an id, and the
// latest incoming messages, and may only choose which facts answer, or say
// that the owner must answer. The reply is then built from the chosen
// facts' own answers, word for word, signed as written by the AI and handed
// to the owner for review. All of it but `thread` is pure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/replies/practice/drafting_seam.h"
#include "desktop/replies/reply_drafts/drafting.h"

namespace ostrel::public_face {

using json::Json;

inline constexpr char kSignature[] = "— Ostrel (AI)";
inline constexpr char kChooseConversationText[] = "Choose an iMessage conversation.";
inline constexpr char kToolsText[] = "The Public draft attempted to use tools. Nothing was prepared.";
inline constexpr char kNotSelectionText[] = "The Public draft was not a valid fact selection.";
inline constexpr char kNotIdentifiedText[] = "The Public draft did not identify approved facts.";
inline constexpr char kRepeatedText[] = "The Public draft repeated a fact.";
inline constexpr char kUnapprovedText[] = "The Public draft used an unapproved fact.";
inline constexpr char kShorterText[] = "Choose a shorter Public answer.";
inline constexpr char kReplyLimitText[] = "Enter a reply up to 2,000 characters.";
inline constexpr char kNeedsYouReason[] =
    "Your approved Public profile does not safely answer this. Write a personal reply.";

// The model's choice.
struct Selection {
  std::string decision;
  std::vector<std::string> fact_ids;
};

// The thread id of the iMessage conversation with the peer.
boost::asio::awaitable<std::expected<std::string, std::string>> thread(app::AppHandle app, std::string owner,
                                                                       std::string peer, std::uint64_t generation);

// The facts of a profile: the biography, the FAQs, the links.
Json facts(const Json& profile);

// The fact-selection prompt over the bounded conversation.
std::string prompt(const Json& profile, const std::vector<reply_drafts::Message>& messages);

// The model's answer read as a selection; nothing when it is not exactly one.
std::optional<Selection> read_selection(std::string_view text);

// The rendered draft of a model reply, or the failure's text.
std::expected<Json, std::string> render_disclosure(const Json& profile, const practice::ModelReply& reply,
                                                   bool signature);

// The text to send from one the owner may have edited.
std::expected<std::string, std::string> prepared_text(std::string_view text, bool signature);

// The signature switch of a face context: on unless `disclosure` is false.
bool signature_on(const Json& context);

}  // namespace ostrel::public_face
