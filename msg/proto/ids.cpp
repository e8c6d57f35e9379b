#include "msg/proto/ids.h"

namespace ostrel::msg {

namespace {

constexpr std::size_t kMaxDomain = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxPortDigits = 5;
constexpr std::uint32_t kMaxPort = 65'535;

bool lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool valid_local(std::string_view local) {
  if (local.empty() || local.size() > Handle::kMaxLocal || !lower_or_digit(local[0])) return false;
  for (char c : local) {
    if (!lower_or_digit(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    if (!lower_or_digit(c) && c != '-') return false;
  }
  return true;
}

bool valid_port(std::string_view port) {
  if (port.empty() || port.size() > kMaxPortDigits || port[0] == '0') return false;
  std::uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value >= 1 && value <= kMaxPort;
}

// The length of a Unicode white-space character starting at `s`, or 0.
std::size_t space_at(std::string_view s) {
  auto u = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  unsigned char c = u(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (u(1) == 0x85 || u(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1 && u(1) == 0x9A && u(2) == 0x80) return 3;                        // U+1680
  if (c == 0xE2 && u(1) == 0x80 && (u(2) <= 0x8A || u(2) == 0xA8 || u(2) == 0xA9 || u(2) == 0xAF)) return 3;
  if (c == 0xE2 && u(1) == 0x81 && u(2) == 0x9F) return 3;                        // U+205F
  if (c == 0xE3 && u(1) == 0x80 && u(2) == 0x80) return 3;                        // U+3000
  return 0;
}

// The length of a white-space character ending at the end of `s`, or 0.
std::size_t space_before_end(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (space_at(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

}  // namespace

bool only_white_space(std::string_view text) {
  while (std::size_t n = space_at(text)) text.remove_prefix(n);
  return text.empty();
}

bool valid_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > kMaxDomain) return false;
  std::string_view host = domain;
  if (auto colon = domain.rfind(':'); colon != std::string_view::npos) {
    if (!valid_port(domain.substr(colon + 1))) return false;
    host = domain.substr(0, colon);
  }
  if (host.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    if (!valid_label(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::optional<Handle> Handle::from_canonical(std::string_view text) {
  auto at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  if (!valid_local(text.substr(0, at)) || !valid_domain(text.substr(at + 1))) return std::nullopt;
  return Handle(std::string(text));
}

std::optional<Handle> Handle::parse(std::string_view text) {
  while (std::size_t n = space_at(text)) text.remove_prefix(n);
  while (std::size_t n = space_before_end(text)) text.remove_suffix(n);
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return from_canonical(lowered);
}

Decoded<Handle> Handle::get(Reader& reader) {
  auto text = reader.str(kMaxBytes, "handle");
  if (!text) return std::unexpected(text.error());
  auto handle = from_canonical(*text);
  if (!handle) return std::unexpected(DecodeError::invalid("handle"));
  return std::move(*handle);
}

Decoded<DeviceAddress> DeviceAddress::get(Reader& reader) {
  auto handle = Handle::get(reader);
  if (!handle) return std::unexpected(handle.error());
  auto id = reader.u32();
  if (!id) return std::unexpected(id.error());
  if (*id == 0) return std::unexpected(DecodeError::invalid("device id 0"));
  return DeviceAddress{std::move(*handle), *id};
}

void DeviceAddress::put(Writer& writer) const {
  handle.put(writer);
  writer.u32(device_id);
}

std::uint64_t ms_since_epoch(std::chrono::system_clock::time_point when) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace ostrel::msg
