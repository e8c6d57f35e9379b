#include "desktop/sources/messages/links.h"

#include <algorithm>
#include <array>

namespace ostrel::reply_drafts {
namespace {

constexpr std::array<std::string_view, 7> kSchemeMarks = {"http://", "https://", "www.", "mailto:",
                                                          "tel:",    "sms:",     "ftp://"};
constexpr std::array<std::string_view, 24> kEndings = {"com", "net",  "org",  "io",   "co",   "me",     "ly",    "app",
                                                       "xyz", "link", "info", "biz",  "ai",   "dev",    "site",  "online",
                                                       "click", "top", "gg",  "to",   "sg",   "us",     "uk",    "ru"};
constexpr std::string_view kTokenEdges = "<>\"'()[]{}";
constexpr std::string_view kTrailingPunctuation = ".,;:!?";
constexpr std::string_view kTrailingClosers = ".,;:!?)]}>'\"";

// One UTF-8 sequence at `at`: its scalar value and length. A byte that does
// not begin a well-formed sequence (a stray continuation byte, a lead byte
// without its continuation bytes, an overlong form, a surrogate, a value
// past U+10FFFF) counts as one character that is no white space, so that it
// never swallows the space or token edge after it.
std::pair<char32_t, std::size_t> next_char(std::string_view text, std::size_t at) {
  constexpr std::pair<char32_t, std::size_t> kInvalid = {0xFFFD, 1};
  auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return {byte, 1};
  std::size_t length = (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || at + length > text.size()) return kInvalid;
  char32_t value = byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return kInvalid;
    value = (value << 6) | (next & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kInvalid;
  return {value, length};
}

// The Unicode White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view drop_trailing(std::string_view text, std::string_view set) {
  while (!text.empty() && set.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

bool is_link(std::string_view token) {
  std::string lowered = ascii_lower(token);
  bool scheme = std::any_of(kSchemeMarks.begin(), kSchemeMarks.end(),
                            [&](std::string_view mark) { return lowered.find(mark) != std::string::npos; });
  std::string_view t = drop_trailing(lowered, kTrailingPunctuation);
  std::string_view host = t.substr(0, t.find('/'));
  std::vector<std::string_view> labels;
  for (std::size_t start = 0;;) {
    auto dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  bool domain = labels.size() >= 2 && std::all_of(labels.begin(), labels.end(), [](std::string_view label) {
                  return !label.empty() && std::all_of(label.begin(), label.end(), label_char);
                });
  if (domain) {
    std::string_view last = labels.back();
    domain = last.size() >= 2 && std::all_of(last.begin(), last.end(), ascii_letter) &&
             !std::all_of(labels.front().begin(), labels.front().end(), digit);
  }
  if (!domain) return scheme;
  return t.find('/') != std::string_view::npos || scheme ||
         std::find(kEndings.begin(), kEndings.end(), labels.back()) != kEndings.end();
}

std::string normal_form(std::string_view token) {
  std::string link = ascii_lower(drop_trailing(token, kTrailingClosers));
  std::string_view rest = link;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  }
  if (rest.starts_with("www.")) rest.remove_prefix(4);
  while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  return std::string(rest);
}

}  // namespace

std::vector<std::string> links(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  auto token_end = [&](std::size_t end) {
    if (end > start) {
      std::string_view token = text.substr(start, end - start);
      if (is_link(token)) out.push_back(normal_form(token));
    }
  };
  for (std::size_t at = 0; at < text.size();) {
    auto [c, length] = next_char(text, at);
    if (white_space(c) || (c < 0x80 && kTokenEdges.find(static_cast<char>(c)) != std::string_view::npos)) {
      token_end(at);
      start = at + length;
    }
    at += length;
  }
  token_end(text.size());
  return out;
}

}  // namespace ostrel::reply_drafts
