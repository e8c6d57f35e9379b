#include "desktop/assistant/agent/day_plan.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "desktop/assistant/agent/characters.h"

namespace ostrel::reply_life {

using ostrel_agent::code_point_at;
using ostrel_agent::first_characters;
using ostrel_agent::holds_control;
using ostrel_agent::white_space;

namespace {

// Words too common in event titles to find anything by.
constexpr std::array<std::string_view, 21> kCommonWords = {
    "with",  "from",   "call",    "time",    "home",     "work",    "chat",
    "about", "after",  "event",   "today",   "night",    "lunch",   "catch",
    "before", "dinner", "meeting", "morning", "evening", "tomorrow", "afternoon"};

// Letters and digits of every script, and the two apostrophes, so that
// "Luigi's" stays one word.
bool word_character(char32_t c) {
  if (c == U'\'' || c == U'\u2019') return true;
  auto point = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(point, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(point);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

void append_lower(std::string& out, char32_t c) {
  auto lower = u_tolower(static_cast<UChar32>(c));
  char bytes[U8_MAX_LENGTH];
  std::size_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, lower);
  out.append(bytes, length);
}

std::string_view trimmed(std::string_view text) {
  std::size_t begin = text.size(), end = 0;
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    if (white_space(code_point_at(text, at, length))) continue;
    if (begin == text.size()) begin = at;
    end = at + length;
  }
  return begin >= end ? std::string_view() : text.substr(begin, end - begin);
}

}  // namespace

std::optional<std::string> field(const json::Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = trimmed(value.get_ref<const std::string&>());
  if (text.empty() || holds_control(text)) return std::nullopt;
  return std::string(first_characters(text, kMaxFieldCharacters));
}

std::vector<Word> words(std::string_view text) {
  std::vector<Word> out;
  Word word;
  auto close = [&] {
    if (word.characters > 0) out.push_back(std::move(word));
    word = Word();
  };
  for (std::size_t at = 0, length = 0; at < text.size(); at += length) {
    char32_t c = code_point_at(text, at, length);
    if (!word_character(c)) {
      close();
      continue;
    }
    append_lower(word.text, c);
    ++word.characters;
  }
  close();
  return out;
}

void add_terms(std::vector<std::string>& terms, std::string_view text) {
  for (auto& word : words(text)) {
    if (word.characters < kMinTermCharacters) continue;
    if (std::ranges::find(kCommonWords, word.text) != kCommonWords.end()) continue;
    if (std::ranges::find(terms, word.text) != terms.end()) continue;
    terms.push_back(std::move(word.text));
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
