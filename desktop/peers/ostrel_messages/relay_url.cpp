#include "desktop/peers/ostrel_messages/relay_url.h"

#include <array>
#include <optional>

#include "desktop/peers/ostrel_messages/codec.h"
#include "desktop/shell/web_address.h"

namespace ostrel::ostrel_messages {

namespace {

// The length of the white space (ASCII or Unicode) that `text` starts
// with, or ends with when `back`.
std::size_t space_at(std::string_view text, bool back) {
  static constexpr std::array<std::string_view, 19> kSpaces = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (text.empty()) return 0;
  char c = back ? text.back() : text.front();
  if (c == ' ' || (c >= '\t' && c <= '\r') || c == '\x1C' || c == '\x1D' || c == '\x1E' || c == '\x1F') return 1;
  for (auto space : kSpaces)
    if (back ? text.ends_with(space) : text.starts_with(space)) return space.size();
  return 0;
}

std::optional<std::uint32_t> dotted_ipv4(std::string_view host) {
  std::uint32_t value = 0;
  int parts = 0;
  while (true) {
    auto dot = host.find('.');
    auto part = host.substr(0, dot);
    if (part.empty() || part.size() > 3) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (n > 255) return std::nullopt;
    value = (value << 8) | n;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  if (parts != 4) return std::nullopt;
  return value;
}

bool local_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.size() > kTailnetSuffix.size() && host.ends_with(kTailnetSuffix)) return true;
  if (auto ip = dotted_ipv4(host)) {
    if ((*ip >> 24) == 127) return true;                  // 127.0.0.0/8
    if ((*ip & 0xFFC0'0000u) == 0x6440'0000u) return true;  // 100.64.0.0/10
  }
  return false;
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  while (auto n = space_at(text, false)) text.remove_prefix(n);
  while (auto n = space_at(text, true)) text.remove_suffix(n);
  return text;
}

std::expected<std::string, std::string> check_relay_url(std::string_view typed) {
  std::string_view text = trimmed(typed);
  auto address = web_address::parse(text);
  if (!address || !address->host || address->host->empty()) return std::unexpected(std::string(kRelayHint));
  if (address->scheme == "ws") {
    if (!local_host(*address->host)) return std::unexpected(std::string(kUseWss));
  } else if (address->scheme != "wss") {
    return std::unexpected(std::string(kRelayHint));
  }
  if (text.size() > kMaxRelayUrl) return std::unexpected(std::string(kRelayHint));
  return std::string(text);
}

}  // namespace ostrel::ostrel_messages
