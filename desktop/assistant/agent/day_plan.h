// One line of the day plan that the reply brief puts before a model drafting
// replies in the owner's name, built from one calendar event of the owner's
// current day, plus the search terms the event gives; and the cleaning of
// values and the word rules that the brief and its mention check share.
//
// Events come as loosely typed JSON from the account service; an event
// without a usable title gives no line and no terms, and nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace ostrel::reply_life {

inline constexpr std::size_t kMaxFieldCharacters = 80;
inline constexpr std::size_t kMinTermCharacters = 4;

// A string value trimmed of Unicode white space and cut to its first 80
// characters; nothing for a value that is not a string, is blank, or holds a
// control character (below 32, or 127 to 159).
std::optional<std::string> field(const json::Json& value);

struct Word {
  std::string text;            // lower-cased
  std::size_t characters = 0;  // Unicode scalar values
};

// The words of `text`, lower-cased (Unicode): maximal runs of letters,
// digits, apostrophes (') and right single quotation marks.
std::vector<Word> words(std::string_view text);

// Adds to `terms`, once each and in order, the words of `text` of at least
// four characters that are not common words.
void add_terms(std::vector<std::string>& terms, std::string_view text);

}  // namespace ostrel::reply_life

namespace ostrel::ostrel_agent {

inline constexpr std::size_t kPlanTimeCharacters = 5;

// {sort key, line}: the sort key is the event's time as "HH:MM" (its first
// five characters), or "" for an all-day event; the line is
// "- <time> <title>" or "- (all day) <title>", followed by ", at <location>"
// when the event has one. Reads `title`, `time` (else `event_time`) and
// `location`, and adds the title's and location's words to `terms`.
std::optional<std::pair<std::string, std::string>> plan_line(std::vector<std::string>& terms, const json::Json& event);

}  // namespace ostrel::ostrel_agent
