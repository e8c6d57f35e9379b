#include "desktop/replies/practice/practice_catalogue.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <unicode/uchar.h>

#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::practice {
namespace {

using json::Json;
namespace text_rules = local_messages;

constexpr std::array<std::u32string_view, 14> kMarkerWords = {U"lol", U"haha", U"hahaha", U"lmao", U"omg",
                                                                U"lah", U"sia",  U"u",      U"ur",   U"ya",
                                                                U"ok",  U"okay", U"nice",   U"tmr"};
constexpr char32_t kFirstEmoji = 0x1F300;

const Json* find_by_id(const Json& list, std::string_view id, const char* key) {
  if (!list.is_array()) return nullptr;
  for (const auto& entry : list) {
    if (!entry.is_object()) continue;
    auto found = entry.find(key);
    if (found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == id) return &entry;
  }
  return nullptr;
}

Json field(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? Json(nullptr) : *found;
}

// The text of the last message "from" "them" in the first scenario of the
// character that has one that is a string.
std::optional<std::string> opener(const Json& scenarios, std::string_view id) {
  if (!scenarios.is_array()) return std::nullopt;
  for (const auto& scenario : scenarios) {
    if (!scenario.is_object()) continue;
    auto who = scenario.find("character");
    if (who == scenario.end() || !who->is_string() || who->get_ref<const std::string&>() != id) continue;
    auto history = scenario.find("history");
    if (history == scenario.end() || !history->is_array()) continue;
    for (auto entry = history->rbegin(); entry != history->rend(); ++entry) {
      if (!entry->is_object()) continue;
      auto from = entry->find("from");
      if (from == entry->end() || *from != "them") continue;
      auto text = entry->find("text");
      if (text != entry->end() && text->is_string()) return text->get<std::string>();
      break;
    }
  }
  return std::nullopt;
}

std::string text_or(const Json& character, const char* key, std::string fallback) {
  auto found = character.find(key);
  if (found != character.end() && found->is_string()) return found->get<std::string>();
  return fallback;
}

bool alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::set<std::u32string_view> markers(std::u32string_view text) {
  std::u32string lowered = text_rules::lower(text);
  std::set<std::u32string_view> found;
  std::size_t start = 0;
  auto take = [&](std::size_t end) {
    std::u32string_view piece = std::u32string_view(lowered).substr(start, end - start);
    for (auto word : kMarkerWords) {
      if (piece == word) found.insert(word);
    }
  };
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (alphanumeric(lowered[i])) continue;
    take(i);
    start = i + 1;
  }
  take(lowered.size());
  return found;
}

bool starts_lower(std::u32string_view text) {
  for (char32_t c : text) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) {
      return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
    }
  }
  return false;
}

bool has_emoji(std::u32string_view text) {
  return std::any_of(text.begin(), text.end(), [](char32_t c) { return c >= kFirstEmoji; });
}

bool ends_sentence(std::u32string_view text) {
  return !text.empty() && (text.back() == U'.' || text.back() == U'!' || text.back() == U'?');
}

bool is_double_quote(char32_t c) { return c == U'"' || c == 0x201C || c == 0x201D; }

std::u32string decoded(std::string_view text) {
  auto out = text_rules::decode_utf8(text);
  return out ? std::move(*out) : text_rules::decode_utf8(text_rules::repair_utf8(text)).value_or(U"");
}

}  // namespace

json::Json characters() { return characters_from(practice_data()); }

json::Json characters_from(std::string_view data) {
  Json offered = Json::array();
  auto catalogue = json::parse_strict(data);
  if (!catalogue || !catalogue->is_object()) return offered;
  const Json& list = (*catalogue)["characters"];
  const Json& scenarios = (*catalogue)["scenarios"];
  for (auto id : kOfferedIds) {
    const Json* entry = find_by_id(list, id, "id");
    if (!entry) continue;
    auto group = entry->find("voice_group");
    if (group == entry->end() || !group->is_string()) continue;
    auto first = opener(scenarios, id);
    if (!first) continue;
    offered.push_back({{"id", std::string(id)},
                       {"name", field(*entry, "name")},
                       {"relationship", field(*entry, "relationship")},
                       {"personality", field(*entry, "personality")},
                       {"textingStyle", field(*entry, "texting_style")},
                       {"bucket", *group},
                       {"opener", *first}});
  }
  return offered;
}

std::expected<json::Json, std::string> character(std::string_view id) {
  for (auto& offered : characters()) {
    if (offered["id"] == id) return offered;
  }
  return std::unexpected(std::string(kChooseCharacterText));
}

std::expected<std::vector<Message>, std::string> clean(const std::vector<Turn>& turns) {
  if (turns.empty() || turns.size() > kMaxTurns) return std::unexpected(std::string(kChatTooLongText));
  std::vector<Message> messages;
  messages.reserve(turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) {
    std::u32string text = decoded(turns[i].text);
    if (text.size() > kMaxTurnChars) return std::unexpected(std::string(kChatTooLongText));
    std::u32string trimmed = text_rules::trim(text);
    if (trimmed.empty()) return std::unexpected(std::string(kChatTooLongText));
    messages.push_back({text_rules::encode_utf8(trimmed),
                        kFirstTurnTime + kTurnSpacing * static_cast<std::int64_t>(i), turns[i].mine});
  }
  return messages;
}

std::string quote_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, 3) == "<<<") {
      out += "\u2039\u2039\u2039";
      i += 3;
    } else if (text.substr(i, 3) == ">>>") {
      out += "\u203A\u203A\u203A";
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string character_prompt(const json::Json& character, const std::vector<Message>& conversation) {
  const std::string name = text_or(character, "name", "Friend");
  const std::string relationship = text_or(character, "relationship", "friend");
  const std::string personality = text_or(character, "personality", "");
  const std::string style = text_or(character, "textingStyle", "");
  std::string lines;
  for (std::size_t i = 0; i < conversation.size(); ++i) {
    if (i) lines += '\n';
    lines += conversation[i].mine ? std::string("Me") : name;
    lines += ": ";
    lines += quote_safe(conversation[i].text);
  }
  return "You play " + name + ", the user's " + relationship +
         ", in a practice chat that helps the user's assistant learn how the user texts. Personality: " +
         personality + ". How you text: " + style +
         ".\nKeep it natural everyday conversation: news, small talk, sometimes a question that needs a real answer "
         "from the user (plans, opinions, how they are). Never ask for codes, money or personal details. Never "
         "mention AI, practice or apps.\n\n<<<CHAT (the conversation so far; \"Me\" is the user)\n" +
         lines + "\nCHAT>>>\n\nWrite " + name + "'s next single message only, as plain text in your texting style.";
}

std::string one_line(std::string_view reply) {
  std::u32string text = text_rules::trim(decoded(reply));
  std::size_t begin = 0, end = text.size();
  while (begin < end && is_double_quote(text[begin])) ++begin;
  while (end > begin && is_double_quote(text[end - 1])) --end;
  text = text_rules::trim(std::u32string_view(text).substr(begin, end - begin));
  std::u32string kept;
  for (char32_t c : text) {
    if (kept.size() >= kMaxLineChars) break;
    if (c == U'\n' || !text_rules::is_control(c)) kept += c;
  }
  return text_rules::encode_utf8(text_rules::trim(kept));
}

int style_match(std::string_view reply, std::string_view draft) {
  const std::u32string a = text_rules::trim(decoded(reply));
  const std::u32string b = text_rules::trim(decoded(draft));
  if (a.empty() || b.empty()) return 0;
  double score = 30.0 * static_cast<double>(std::min(a.size(), b.size())) / std::max(a.size(), b.size());

  auto in_a = markers(a), in_b = markers(b);
  std::set<std::u32string_view> both, either = in_a;
  either.insert(in_b.begin(), in_b.end());
  std::set_intersection(in_a.begin(), in_a.end(), in_b.begin(), in_b.end(), std::inserter(both, both.end()));
  score += either.empty() ? 25.0 : 25.0 * static_cast<double>(both.size()) / either.size();

  if (starts_lower(a) == starts_lower(b)) score += 20;
  if (has_emoji(a) == has_emoji(b)) score += 15;
  if (ends_sentence(a) == ends_sentence(b)) score += 10;
  return std::clamp(static_cast<int>(std::round(score)), 0, 100);
}

}  // namespace ostrel::practice
