#include "desktop/replies/reply_drafts/text_rules.h"

#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::reply_drafts::text {

bool white_space(char32_t c) { return local_messages::is_white_space(c); }
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::u32string decode(std::string_view text) {
  auto decoded = local_messages::decode_utf8(text);
  if (decoded) return *decoded;
  return *local_messages::decode_utf8(local_messages::repair_utf8(text));
}

std::string encode(std::u32string_view text) { return local_messages::encode_utf8(text); }

std::size_t chars(std::string_view text) { return decode(text).size(); }

std::string first_chars(std::string_view text, std::size_t count) {
  auto decoded = decode(text);
  if (decoded.size() <= count) return encode(decoded);
  return encode(std::u32string_view(decoded).substr(0, count));
}

std::string trim(std::string_view text) {
  auto decoded = decode(text);
  std::size_t begin = 0, end = decoded.size();
  while (begin < end && white_space(decoded[begin])) ++begin;
  while (end > begin && white_space(decoded[end - 1])) --end;
  return encode(std::u32string_view(decoded).substr(begin, end - begin));
}

std::string collapse(std::string_view text) {
  std::u32string out;
  bool gap = false;
  for (char32_t c : decode(text)) {
    if (white_space(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out.push_back(U' ');
    gap = false;
    out.push_back(c);
  }
  return encode(out);
}

std::string unix_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

bool has_control(std::string_view text, bool allow_tab_and_lf) {
  for (char32_t c : decode(text)) {
    if (allow_tab_and_lf && (c == U'\t' || c == U'\n')) continue;
    if (control(c)) return true;
  }
  return false;
}

}  // namespace ostrel::reply_drafts::text
