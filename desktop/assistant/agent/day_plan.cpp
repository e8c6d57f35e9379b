#include "desktop/assistant/agent/day_plan.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "desktop/assistant/agent/characters.h"
#include "runtime-connections/loopback_http.h"

namespace ostrel::reply_life {

using ostrel_agent::character_count;
using ostrel_agent::first_characters;
using ostrel_agent::holds_control;

namespace {

// Words too common in event titles to find anything by.
constexpr std::array<std::string_view, 21> kCommonWords = {
    "with",  "from",   "call",    "time",    "home",     "work",    "chat",
    "about", "after",  "event",   "today",   "night",    "lunch",   "catch",
    "before", "dinner", "meeting", "morning", "evening", "tomorrow", "afternoon"};

bool is_word_byte(unsigned char byte) { return byte >= 0x80 || std::isalnum(byte); }

}  // namespace

std::optional<std::string> field(const json::Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = runtimes::local::trim_white_space(value.get_ref<const std::string&>());
  if (text.empty() || holds_control(text)) return std::nullopt;
  return std::string(first_characters(text, kMaxFieldCharacters));
}

void add_terms(std::vector<std::string>& terms, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_word_byte(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && is_word_byte(static_cast<unsigned char>(text[i]))) ++i;
    std::string word(text.substr(start, i - start));
    std::ranges::transform(word, word.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    if (character_count(word) < kMinTermCharacters) continue;
    if (std::ranges::find(kCommonWords, word) != kCommonWords.end()) continue;
    if (std::ranges::find(terms, word) != terms.end()) continue;
    terms.push_back(std::move(word));
  }
}

}  // namespace ostrel::reply_life

namespace ostrel::ostrel_agent {
namespace {

const json::Json& member(const json::Json& event, const char* name) {
  static const json::Json kAbsent;
  if (!event.is_object()) return kAbsent;
  auto found = event.find(name);
  return found == event.end() ? kAbsent : *found;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> plan_line(std::vector<std::string>& terms, const json::Json& event) {
  std::optional<std::string> title = reply_life::field(member(event, "title"));
  if (!title) return std::nullopt;
  std::optional<std::string> time = reply_life::field(member(event, "time"));
  if (!time) time = reply_life::field(member(event, "event_time"));
  if (time) *time = std::string(first_characters(*time, kPlanTimeCharacters));
  std::optional<std::string> location = reply_life::field(member(event, "location"));

  reply_life::add_terms(terms, *title);
  if (location) reply_life::add_terms(terms, *location);

  std::string line = time ? "- " + *time + " " + *title : "- (all day) " + *title;
  if (location) line += ", at " + *location;
  return std::pair{time.value_or(""), std::move(line)};
}

}  // namespace ostrel::ostrel_agent
