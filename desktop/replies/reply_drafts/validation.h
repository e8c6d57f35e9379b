// The check a model's answer to the reply prompt passes before anything
// uses it: a plain reply of 1 to 2,000 characters that adds no link the
// conversation and the owner's own words did not hold, and the answer's
// header lines (summary, confidence, use of the owner's day, mission
// outcome). A rejected answer is discarded with one sentence for the owner.
#pragma once

#include <vector>

#include "desktop/replies/reply_drafts/drafting.h"
#include "desktop/replies/reply_drafts/prompt.h"

namespace ostrel::reply_drafts {

inline constexpr std::size_t kMaxDraftChars = 2'000;
inline constexpr std::size_t kMaxSummaryChars = 280;
inline constexpr std::size_t kMaxMissionChars = 40;

inline constexpr char kToolDraftText[] =
    "The assistant tried to use a tool, so this draft was discarded. Nothing was sent. Try again.";
inline constexpr char kEmptyDraftText[] = "The assistant did not write a draft. Try again.";
inline constexpr char kLongDraftText[] = "The draft was longer than 2,000 characters, so it was discarded. Try again.";
inline constexpr char kNotPlainText[] = "The draft was not plain text, so it was discarded. Try again.";
inline constexpr char kNewLinkText[] =
    "The draft added a link that is not in the conversation, so it was discarded. Try again.";

Outcome<Draft> validate_steered(const ModelReply& reply, const std::vector<Message>& messages, const Steer& steer);

}  // namespace ostrel::reply_drafts
