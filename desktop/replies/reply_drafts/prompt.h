// The reply prompt: the owner's steering of one draft, the bound on the
// conversation, and the single text prompt that asks a model for one reply
// in the owner's voice (and the birthday message prompt built the same way).
//
// Everything that comes from people goes between named markers that the
// fixed rules call data, and inside it every "<<<" becomes "‹‹‹" and every
// ">>>" "›››", so that only the prompt's own markers remain. Everything here
// is pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/replies/reply_drafts/drafting.h"

namespace ostrel::reply_drafts {

inline constexpr std::size_t kMaxOneLineChars = 500;
inline constexpr std::size_t kMaxSteerDraftChars = 4'000;
inline constexpr std::size_t kBoundMessages = 20;
inline constexpr std::size_t kBoundChars = 12'000;
inline constexpr std::size_t kStyleExamples = 5;

inline constexpr char kWantTooLongText[] = "Keep \u201cWhat do you want to say?\u201d to 500 characters.";
inline constexpr char kChangeTooLongText[] = "Keep the change to 500 characters.";
inline constexpr char kDraftTooLongText[] = "Shorten the draft to 4,000 characters to rewrite it.";
inline constexpr char kDraftCharactersText[] = "The draft has characters Ostrel cannot rewrite.";
inline constexpr char kDraftFirstText[] = "Write or type a draft first, then tell Ostrel what to change.";

// An example of the owner's writing; only its text is used.
struct StyleExample {
  std::string text;
};

// What the owner (or the engine acting for the owner) adds to one draft.
struct Steer {
  std::vector<StyleExample> examples;
  std::optional<std::string> want;
  std::optional<std::string> draft;  // kept only together with `change`
  std::optional<std::string> change;
  std::optional<std::string> my_day;
  std::optional<std::string> mission;
  bool automatic = false;

  static Outcome<Steer> make(const std::optional<std::string>& want, const std::optional<std::string>& draft,
                             const std::optional<std::string>& change);
  // The present values of want, draft and change, in that order.
  std::vector<std::string> owner_text() const;
};

// White-space runs collapsed to single spaces; none when empty; `too_long`
// past 500 characters.
Outcome<std::optional<std::string>> one_line(const std::optional<std::string>& text, std::string_view too_long);

// Non-blank messages, oldest first (stable), the newest 20, then the oldest
// dropped while their texts hold more than 12,000 characters and more than
// one remains.
std::vector<Message> bound(std::vector<Message> messages);

// "%Y-%m-%dT%H:%M:%SZ" in UTC; empty outside the representable range.
std::string instant(std::int64_t seconds);

// "<<<" to "‹‹‹", then ">>>" to "›››".
std::string quote(std::string_view text);

// {"at","from","text"} per message, joined by line feeds.
std::string conversation_lines(const std::vector<Message>& messages);
// {"text"} per example.
std::vector<std::string> own_example_lines(const std::vector<std::string>& examples);
// {"from":"another chat","text"} for the first `n` examples.
std::vector<std::string> borrowed_example_lines(const std::vector<std::string>& examples, std::size_t n);

// The reply prompt for `source` ("messages", "whatsapp", else Instagram).
std::string prompt(std::string_view source, const std::vector<Message>& messages, const Steer& steer);

inline constexpr std::size_t kMaxBirthdayNameChars = 120;
inline constexpr std::size_t kMaxRelationshipChars = 60;
inline constexpr std::size_t kMaxNotesChars = 1'000;
inline constexpr std::uint32_t kMaxBirthdayDays = 7;
inline constexpr std::uint32_t kMaxAge = 130;
inline constexpr char kNoNameText[] = "This contact has no name Ostrel can use.";
inline constexpr char kNotNextWeekText[] = "This birthday is not in the next week.";

// The person a birthday message is for, as the prompt sees them.
struct Birthday {
  std::string name;
  std::optional<std::string> relationship;
  std::optional<std::string> notes;
  std::optional<std::uint32_t> age;
  std::uint32_t days = 0;

  static Outcome<Birthday> make(std::string_view name, const std::optional<std::string>& relationship,
                                const std::optional<std::string>& notes, std::uint32_t days,
                                std::optional<std::uint32_t> age);
  // "today", "tomorrow" or "in N days".
  static std::string when(std::uint32_t days);
};

// The birthday prompt; `source` none when no conversation was found.
std::string birthday_prompt(const std::optional<std::string>& source, const std::vector<Message>& messages,
                            const Birthday& birthday, const Steer& steer);

}  // namespace ostrel::reply_drafts
