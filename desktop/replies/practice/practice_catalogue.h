// Practice chats with built-in fictional characters: the catalogue built
// into the program, the seven characters it offers with their openers, the
// check of a practice conversation the interface sends, the prompt with
// which a model plays a character, the clean-up of the model's message, and
// the style score of the owner's reply against the assistant's suggestion.
// Everything here is pure: no network, store or model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace ostrel::practice {

inline constexpr char kChooseCharacterText[] = "Choose a practice character";
inline constexpr char kChatTooLongText[] = "That practice chat is too long. Start a new one.";
inline constexpr std::size_t kMaxTurns = 40;
inline constexpr std::size_t kMaxTurnChars = 600;
inline constexpr std::size_t kMaxLineChars = 600;
inline constexpr std::int64_t kFirstTurnTime = 1'793'000'000;
inline constexpr std::int64_t kTurnSpacing = 60;

// The offered characters, in the order practice shows them.
inline constexpr std::string_view kOfferedIds[] = {"maya", "tomas", "mum", "aunt-lina", "dev", "priya", "sam"};

// One practice turn as the interface sends it.
struct Turn {
  bool mine = false;
  std::string text;
};

// One conversation message as the drafting prompts take it.
struct Message {
  std::string text;
  std::int64_t time = 0;  // whole seconds since 1970
  bool mine = false;
};

// The catalogue document built into the program.
std::string_view practice_data();

// The offered character objects: {"id","name","relationship","personality",
// "textingStyle","bucket","opener"}; a character without a string voice
// group or an opener is left out, and a catalogue that does not parse
// offers nobody.
json::Json characters();
json::Json characters_from(std::string_view data);

// The offered character with this id, or kChooseCharacterText.
std::expected<json::Json, std::string> character(std::string_view id);

// 1 to 40 turns, each non-blank and at most 600 characters as sent; the
// messages are trimmed and one minute apart in the given order.
std::expected<std::vector<Message>, std::string> clean(const std::vector<Turn>& turns);

// The prompt with which a model writes the character's next message.
std::string character_prompt(const json::Json& character, const std::vector<Message>& conversation);

// The model's reply as one practice message: no surrounding quotes, no
// control characters but line feeds, at most 600 characters; may be empty.
std::string one_line(std::string_view reply);

// 0 to 100: how closely the owner's reply matches the draft in style.
int style_match(std::string_view reply, std::string_view draft);

// "<<<" and ">>>" written as "‹‹‹" and "›››", so a quoted text cannot open
// or close a prompt block.
std::string quote_safe(std::string_view text);

}  // namespace ostrel::practice
