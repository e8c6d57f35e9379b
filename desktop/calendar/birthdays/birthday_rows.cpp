#include "desktop/calendar/birthdays/birthday_rows.h"

#include <date/date.h>

#include "desktop/sources/messages/unicode_text.h"
#include "desktop/shell/web_address.h"

namespace ostrel::birthdays {
namespace {

using json::Json;
namespace text_rules = local_messages;

constexpr char kMeSuffix[] = " (Me)";
constexpr std::size_t kBirthdayBytes = 10;

const Json& member(const Json& object, const char* name) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

std::optional<std::string> precision(const Json& value) {
  if (value == Json("day") || value == Json("full")) return "full";
  if (value == Json("month_day")) return "month_day";
  return std::nullopt;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// YYYY-MM-DD at the start of the text; month and day must make a date of
// the leap year 2000, so 02-29 passes whatever the year.
std::optional<std::string> birthday(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  if (s.size() < kBirthdayBytes) return std::nullopt;
  // The tenth byte must end a character: the next one may not continue it.
  if (s.size() > kBirthdayBytes && (static_cast<unsigned char>(s[kBirthdayBytes]) & 0xC0) == 0x80) return std::nullopt;
  const std::string_view head(s.data(), kBirthdayBytes);
  if (head[4] != '-' || head[7] != '-') return std::nullopt;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (!digit(head[i])) return std::nullopt;
  }
  const unsigned month = static_cast<unsigned>((head[5] - '0') * 10 + (head[6] - '0'));
  const unsigned day = static_cast<unsigned>((head[8] - '0') * 10 + (head[9] - '0'));
  if (!date::year_month_day{date::year{2000}, date::month{month}, date::day{day}}.ok()) return std::nullopt;
  return std::string(head);
}

Json or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

}  // namespace

std::optional<std::string> text(const Json& value, std::size_t max) {
  if (!value.is_string()) return std::nullopt;
  auto decoded = text_rules::decode_utf8(value.get_ref<const std::string&>());
  if (!decoded) return std::nullopt;
  std::u32string spaced = text_rules::single_spaced(*decoded);
  if (spaced.empty()) return std::nullopt;
  for (char32_t c : spaced) {
    if (text_rules::is_control(c)) return std::nullopt;
  }
  if (spaced.size() > max) spaced.resize(max);
  return text_rules::encode_utf8(spaced);
}

std::optional<std::string> https(const Json& value) {
  if (!value.is_string() || !text_rules::valid_utf8(value.get_ref<const std::string&>())) return std::nullopt;
  std::string trimmed = text_rules::trim(std::string_view(value.get_ref<const std::string&>()));
  if (trimmed.size() > kMaxLinkBytes) return std::nullopt;
  auto address = web_address::parse(trimmed);
  if (!address || address->scheme != "https" || !address->host || address->host->empty() ||
      !address->username.empty() || !address->password.empty()) {
    return std::nullopt;
  }
  return trimmed;
}

std::optional<Json> birthday_row(const Json& person) {
  if (member(person, "is_self") == Json(true)) return std::nullopt;
  auto kind = precision(member(person, "birthday_precision"));
  if (!kind) return std::nullopt;
  auto id = text(member(person, "id"), kMaxIdCharacters);
  if (!id) return std::nullopt;
  auto day = birthday(member(person, "birthday"));
  if (!day) return std::nullopt;
  auto name = text(member(person, "name"), kMaxNameCharacters);
  if (!name) return std::nullopt;
  if (name->ends_with(kMeSuffix)) name->resize(name->size() - (sizeof(kMeSuffix) - 1));
  auto photo = https(member(person, "avatar_url"));
  if (!photo) photo = https(member(person, "profile_image_url"));
  return Json{{"id", *id},
              {"name", *name},
              {"birthday", *day},
              {"precision", *kind},
              {"relationship", or_null(text(member(person, "relationship"), kMaxRelationshipCharacters))},
              {"photo", or_null(photo)}};
}

std::optional<Json> tool_data(const Json& result) {
  if (member(result, "isError") == Json(true)) return std::nullopt;
  if (const Json& structured = member(result, "structuredContent"); structured.is_object()) return structured;
  const Json& content = member(result, "content");
  if (!content.is_array()) return std::nullopt;
  for (const Json& item : content) {
    const Json& text_item = member(item, "text");
    if (!text_item.is_string()) continue;
    auto parsed = json::parse_strict(text_item.get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  return std::nullopt;
}

}  // namespace ostrel::birthdays
