#include "msg/chat/store.h"

namespace ostrel::msg {

namespace {

// The next Unicode scalar value of `s` at `i` (UTF-8), advancing `i`.
std::uint32_t next_code(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  std::size_t extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  std::uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
  i += extra + 1;
  return cp;
}

bool unicode_space(std::uint32_t cp) {
  return cp == ' ' || (cp >= 0x09 && cp <= 0x0D) || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

void append_code(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool blank(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    if (!unicode_space(next_code(line, i))) return false;
  }
  return true;
}

}  // namespace

std::string_view delivery_name(const DeliveryState& state) {
  static constexpr std::string_view kNames[] = {"queued", "sent", "delivered", "unknown", "failed"};
  return kNames[state.index()];
}

DeliveryState OutgoingMessage::summary() const {
  auto any = [&](auto pred) { return std::any_of(copies.begin(), copies.end(), pred); };
  auto all = [&](auto pred) { return !copies.empty() && std::all_of(copies.begin(), copies.end(), pred); };
  auto is = [](std::size_t index) { return [index](const OutgoingCopy& c) { return c.state.index() == index; }; };
  if (any(is(2))) return Delivered{};
  if (any(is(3))) return Unknown{};
  if (all(is(1))) return Sent{};
  if (all(is(4))) return copies.front().state;
  if (any(is(1))) return Sent{};
  return Queued{};
}

std::string limited_preview(std::string_view text, std::size_t max) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::string_view first;
  std::size_t non_blank = 0;
  for (auto line : lines) {
    if (blank(line)) continue;
    if (non_blank++ == 0) first = line;
  }
  // Controls become spaces, runs of white space one space, ends trimmed.
  std::vector<std::uint32_t> codes;
  bool pending_space = false;
  for (std::size_t i = 0; i < first.size();) {
    std::uint32_t cp = next_code(first, i);
    if (cp < 32 || (cp >= 127 && cp <= 159)) cp = ' ';
    if (unicode_space(cp)) {
      pending_space = !codes.empty();
      continue;
    }
    if (pending_space) codes.push_back(' ');
    pending_space = false;
    codes.push_back(cp);
  }
  std::string out;
  const char* kEllipsis = "\u2026";
  if (codes.size() > max) {
    for (std::size_t i = 0; i < max; ++i) append_code(out, codes[i]);
    return out + kEllipsis;
  }
  for (auto cp : codes) append_code(out, cp);
  if (max != 0 && non_blank >= 2) out += kEllipsis;
  return out;
}

}  // namespace ostrel::msg
