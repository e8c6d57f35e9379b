#include "desktop/sources/instagram/profile_rows.h"

#include <algorithm>
#include <string_view>

namespace ostrel::instagram {

namespace {

constexpr std::size_t kLongestId = 30;
constexpr std::size_t kLongestUsername = 30;
constexpr std::size_t kLongestName = 300;

const std::string* text_member(const json::Json& row, const char* key) {
  if (!row.is_object()) return nullptr;
  auto found = row.find(key);
  return found != row.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool account_id(const std::string* text) {
  return text && !text->empty() && text->size() <= kLongestId &&
         std::all_of(text->begin(), text->end(), [](unsigned char c) { return c >= '0' && c <= '9'; });
}

bool username(const std::string* text) {
  return text && !text->empty() && text->size() <= kLongestUsername &&
         std::all_of(text->begin(), text->end(), [](unsigned char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '_';
         });
}

// The first `most` characters of UTF-8 text: a character starts at every
// byte that is not a continuation byte.
std::string first_characters(std::string_view text, std::size_t most) {
  std::size_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && seen++ == most) return std::string(text.substr(0, at));
  }
  return std::string(text);
}

json::Json flag(const json::Json& row, const char* key) {
  auto found = row.find(key);
  return found != row.end() && found->is_boolean() ? *found : json::Json(nullptr);
}

}  // namespace

std::expected<std::vector<json::Json>, std::string> relationship_profile_rows(const std::vector<json::Json>& rows) {
  std::vector<json::Json> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    const std::string* id = text_member(row, "accountId");
    const std::string* name = text_member(row, "username");
    if (!account_id(id) || !username(name)) return std::unexpected(kInvalidProfileRowText);
    const std::string* full_name = text_member(row, "fullName");
    out.push_back(json::Json{{"accountId", *id},
                             {"username", *name},
                             {"fullName", full_name ? first_characters(*full_name, kLongestName) : std::string()},
                             {"isPrivate", flag(row, "isPrivate")},
                             {"isVerified", flag(row, "isVerified")}});
  }
  return out;
}

}  // namespace ostrel::instagram
