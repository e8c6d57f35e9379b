// Who-is-this suggestions: the owner's people bounded and cleaned, the
// prompt that asks a model who an unsaved number may be, and the model's
// answer read into at most three of those people with a short reason.
// People reach the model under positional ids ("c1", "c2", …), never under
// their real ids, and only people of the list can come back. Pure.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/replies/practice/drafting_seam.h"
#include "desktop/replies/practice/practice_catalogue.h"

namespace ostrel::who_is_this {

inline constexpr char kTooManyPeopleText[] = "Too many people to compare";
inline constexpr char kNoPeopleText[] = "No people to compare";
inline constexpr char kToolUsedText[] = "The assistant tried to use a tool, so its suggestions were ignored.";
inline constexpr char kNoSuggestionsText[] = "No suggestions came back.";
inline constexpr char kUnreadableText[] = "The suggestions could not be read.";
inline constexpr std::size_t kMaxPeopleSent = 60;
inline constexpr std::size_t kMaxPeopleKept = 30;
inline constexpr std::size_t kMaxIdBytes = 64;
inline constexpr std::size_t kMaxNameChars = 120;
inline constexpr std::size_t kMaxReasonChars = 100;
inline constexpr std::size_t kMaxSuggestions = 3;

using Message = practice::Message;

struct Candidate {
  std::string id;
  std::string name;
  std::optional<std::string> relationship;
  bool operator==(const Candidate&) const = default;
};

using ModelReply = practice::ModelReply;

// Control characters as spaces, words single-spaced, prompt marks made
// harmless, at most `limit` characters, trimmed.
std::string clean(std::string_view text, std::size_t limit);

// At most 60 sent, the first 30 usable and distinct kept, in order.
std::expected<std::vector<Candidate>, std::string> candidates(const std::vector<Candidate>& people);

std::string prompt(std::string_view source, const std::vector<Candidate>& people,
                   const std::vector<Message>& conversation);

// {"personId","name","reason"} for at most three people of the list.
std::expected<json::Json, std::string> parse(const ModelReply& reply, const std::vector<Candidate>& people);

}  // namespace ostrel::who_is_this
