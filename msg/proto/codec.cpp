#include "msg/proto/codec.h"

#include <cstdio>
#include <cstdlib>

namespace ostrel::msg {

namespace {

const char* kind_name(DecodeKind kind) {
  switch (kind) {
    case DecodeKind::Truncated: return "Truncated";
    case DecodeKind::TrailingBytes: return "TrailingBytes";
    case DecodeKind::TooLong: return "TooLong";
    case DecodeKind::Invalid: return "Invalid";
    case DecodeKind::UnsupportedVersion: return "UnsupportedVersion";
    case DecodeKind::UnknownTag: return "UnknownTag";
  }
  return "?";
}

}  // namespace

std::string to_string(const DecodeError& error) {
  std::string out = kind_name(error.kind);
  switch (error.kind) {
    case DecodeKind::TrailingBytes: break;
    case DecodeKind::TooLong:
    case DecodeKind::Invalid:
      out += "(\"";
      out += error.label;
      out += "\")";
      break;
    default:
      out += '(';
      out += std::to_string(error.value);
      out += ')';
  }
  return out;
}

void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

Decoded<ByteView> Reader::take(std::size_t n) {
  if (remaining() < n) return std::unexpected(DecodeError::truncated(n));
  ByteView out = input_.subspan(position_, n);
  position_ += n;
  return out;
}

Decoded<std::uint8_t> Reader::u8() {
  auto b = take(1);
  if (!b) return std::unexpected(b.error());
  return (*b)[0];
}

namespace {
template <typename T>
T big_endian(ByteView b) {
  T v = 0;
  for (auto byte : b) v = static_cast<T>((v << 8) | byte);
  return v;
}
}  // namespace

Decoded<std::uint16_t> Reader::u16() {
  auto b = take(2);
  if (!b) return std::unexpected(b.error());
  return big_endian<std::uint16_t>(*b);
}

Decoded<std::uint32_t> Reader::u32() {
  auto b = take(4);
  if (!b) return std::unexpected(b.error());
  return big_endian<std::uint32_t>(*b);
}

Decoded<std::uint64_t> Reader::u64() {
  auto b = take(8);
  if (!b) return std::unexpected(b.error());
  return big_endian<std::uint64_t>(*b);
}

Decoded<bool> Reader::flag() {
  auto b = u8();
  if (!b) return std::unexpected(b.error());
  if (*b > 1) return std::unexpected(DecodeError::invalid("flag"));
  return *b == 1;
}

namespace {

bool valid_utf8(ByteView s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint8_t c = s[i];
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07; }
    else return false;
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      std::uint8_t d = s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
    if (cp >= 0xD800 && cp <= 0xDFFF) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

Decoded<std::string_view> Reader::str(std::size_t limit, std::string_view label) {
  auto length = u16();
  if (!length) return std::unexpected(length.error());
  if (*length > limit) return std::unexpected(DecodeError::too_long(label));
  auto body = take(*length);
  if (!body) return std::unexpected(body.error());
  if (!valid_utf8(*body)) return std::unexpected(DecodeError::invalid(label));
  return std::string_view(reinterpret_cast<const char*>(body->data()), body->size());
}

Decoded<ByteView> Reader::bytes(std::size_t limit, std::string_view label) {
  auto length = u32();
  if (!length) return std::unexpected(length.error());
  if (*length > limit) return std::unexpected(DecodeError::too_long(label));
  return take(*length);
}

void Writer::u16(std::uint16_t v) {
  out_.push_back(static_cast<std::uint8_t>(v >> 8));
  out_.push_back(static_cast<std::uint8_t>(v));
}

void Writer::u32(std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Writer::u64(std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
}

void Writer::str(std::string_view text) {
  if (text.size() > kMaxStr) fatal("string under 64 KiB");
  u16(static_cast<std::uint16_t>(text.size()));
  raw(view(text));
}

void Writer::bytes(ByteView bytes) {
  if (bytes.size() > 0xFFFF'FFFFull) fatal("byte string under 4 GiB");
  u32(static_cast<std::uint32_t>(bytes.size()));
  raw(bytes);
}

void Writer::count(std::size_t n) {
  if (n > kMaxList) fatal("list under 64 Ki items");
  u16(static_cast<std::uint16_t>(n));
}

}  // namespace ostrel::msg
