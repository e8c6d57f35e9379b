// The canonical keys under which the whole program compares the handles of
// the other party of a conversation.
//
// `communication_key` knows the two kinds an address book holds: "phone:"
// with "+" and 7 to 15 digits (the first not a zero), and "email:" with the
// trimmed address lower-cased. `link_key` tries that first and adds the kinds
// only a messaging account has: "whatsapp-lid:" with the LID address,
// "signal:" with the lower-case hyphenated UUID and "telegram:user:" with 1
// to 20 digits. Keys are compared byte for byte and never parsed back; no key
// means the handle is not a person (a group, a broadcast list, an
// unparseable text) and callers skip it. Both are pure and never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::recent_interactions {

// WhatsApp's address suffixes of a personal account and of a group.
inline constexpr std::string_view kWhatsAppPersonalSuffix = "@s.whatsapp.net";
inline constexpr std::string_view kWhatsAppGroupSuffix = "@g.us";
// The longest handle `link_key` keys beyond the phone and e-mail kinds.
inline constexpr std::size_t kMaxLinkHandleBytes = 320;

std::optional<std::string> communication_key(std::string_view handle);
std::optional<std::string> link_key(std::string_view handle);

// Unicode white space at both ends removed (the White_Space set).
std::string_view trim_white(std::string_view text);
// Whether the UTF-8 text holds a Unicode white-space character anywhere.
bool has_white(std::string_view text);
// The first `limit` code points of UTF-8 text.
std::string first_chars(std::string_view text, std::size_t limit);
// The full Unicode lower-case mapping of UTF-8 text.
std::string unicode_lower(std::string_view text);

}  // namespace ostrel::recent_interactions
