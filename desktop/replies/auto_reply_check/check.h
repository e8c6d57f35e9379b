// The second check of an automatic reply: the prompt that asks a second
// model whether a draft may go out unread, and the reading of its answer
// into hold reasons. Everything but a well-formed all-false answer holds the
// reply for the owner. Pure.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/replies/auto_reply/drafting.h"

namespace ostrel::auto_reply_check {

inline constexpr char kUnconfirmedReason[] = "Ostrel's second check could not confirm it is safe";
inline constexpr char kFactReason[] = "It states or assumes a fact";
inline constexpr char kCommitmentReason[] = "It involves plans or a commitment";
inline constexpr char kSensitiveReason[] = "It touches money, feelings or a sensitive topic";
inline constexpr char kTimedOut[] = "The second check timed out";

struct Answer {
  bool factual_claim = false;
  bool commitment = false;
  bool sensitive = false;
  std::string reason;
};

struct Verdict {
  std::vector<std::string> reasons;
  std::optional<std::string> note;
};

// The instruction, the last six messages as JSON lines and the draft, each
// between markers that the texts themselves cannot close.
std::string prompt(std::string_view draft, const std::vector<auto_reply::Message>& messages);

// The reasons of a model answer, or the one failure reason.
Verdict verdict(const std::expected<auto_reply::ModelReply, std::string>& result);

}  // namespace ostrel::auto_reply_check
