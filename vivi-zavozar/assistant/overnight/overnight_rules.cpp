#include "assistant/overnight/overnight_rules.h"

#include <algorithm>
#include <string>

#include "store/values.h"
#include "text/text_rules.h"

namespace ostrel::worker::overnight {

namespace {

constexpr std::size_t kMaxWordBytes = 40;
constexpr std::size_t kMaxItemKeyBytes = 100;
constexpr std::size_t kMaxSummaryChars = 400;
constexpr std::size_t kMaxPersonChars = 120;

constexpr std::string_view kItemKeys[] = {"key", "source", "kind", "verdict", "summary", "at", "person", "flags"};
constexpr std::string_view kItemKinds[] = {"thread", "email", "event", "photos", "instagram"};
constexpr std::string_view kVerdicts[] = {"keep", "junk", "sensitive"};

bool flags_ok(const json::Json& flags) {
  if (flags.is_null()) return true;
  if (!flags.is_object()) return false;
  for (const auto& [key, value] : flags.items()) {
    if (key == "followUp" || key == "replyOwed") {
      if (!value.is_boolean()) return false;
    } else if (key == "deadline") {
      // The shape only: a month of 19 passes.
      if (!value.is_null() && !(value.is_string() && text::day_shape(value.get_ref<const std::string&>()))) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool source_name(std::string_view text) { return listed(text, kSourceNames); }

bool valid_overnight_time(std::int64_t seconds) { return seconds >= kEarliestTime && seconds <= kMaxUnixTime; }

bool one_line(std::string_view text, std::size_t max_chars) {
  auto count = text::char_count(text);
  return count && *count <= max_chars && text::free_of_controls(text);
}

bool word_token(std::string_view text) {
  if (text.empty() || text.size() > kMaxWordBytes) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

std::optional<std::int64_t> json_integer(const json::Json& value) {
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

bool one_line_member(const json::Json& object, std::string_view key, std::size_t max_chars) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && one_line(it->get_ref<const std::string&>(), max_chars);
}

bool valid_item(const json::Json& item) {
  if (!item.is_object()) return false;
  for (const auto& [key, value] : item.items()) {
    if (!listed(std::string_view(key), kItemKeys)) return false;
  }
  auto key = item.find("key");
  if (key == item.end() || !key->is_string()) return false;
  const auto& key_text = key->get_ref<const std::string&>();
  if (key_text.empty() || key_text.size() > kMaxItemKeyBytes || !one_line(key_text, kMaxItemKeyBytes)) return false;

  auto source = item.find("source");
  if (source == item.end() || !listed(*source, kSourceNames)) return false;
  auto kind = item.find("kind");
  if (kind == item.end() || !listed(*kind, kItemKinds)) return false;
  auto verdict = item.find("verdict");
  if (verdict == item.end() || !listed(*verdict, kVerdicts)) return false;
  if (!one_line_member(item, "summary", kMaxSummaryChars)) return false;

  auto at = item.find("at");
  if (at == item.end()) return false;
  auto seconds = json_integer(*at);
  if (!seconds || !valid_overnight_time(*seconds)) return false;

  if (auto person = item.find("person"); person != item.end() && !person->is_null()) {
    if (!person->is_string() || !one_line(person->get_ref<const std::string&>(), kMaxPersonChars)) return false;
  }
  if (auto flags = item.find("flags"); flags != item.end() && !flags_ok(*flags)) return false;
  return true;
}

}  // namespace ostrel::worker::overnight
