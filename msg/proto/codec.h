// The binary codec of the messaging protocol: big-endian integers, explicit
// length prefixes, per-field limits on reading, nothing self-describing.
// A `Reader` walks a borrowed slice and stops at the first problem with a
// `DecodeError`; a `Writer` only appends. Every wire type offers
//   static std::expected<T, DecodeError> get(Reader&);
//   void put(Writer&) const;
// and `from_bytes<T>` refuses a value followed by any byte.
// Writing past a writer limit (a text of 64 KiB, a list of 64 Ki items, a
// byte string of 4 GiB) is a caller error that stops the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace ostrel::msg {

enum class DecodeKind : std::uint8_t { Truncated, TrailingBytes, TooLong, Invalid, UnsupportedVersion, UnknownTag };

// `label` is always one of the formats' fixed texts, never built from input.
// `value` is the wanted byte count (Truncated) or the byte read (version, tag).
struct DecodeError {
  DecodeKind kind;
  std::string_view label;
  std::uint32_t value = 0;

  static DecodeError truncated(std::size_t wanted) {
    return {DecodeKind::Truncated, {}, static_cast<std::uint32_t>(wanted)};
  }
  static DecodeError trailing() { return {DecodeKind::TrailingBytes, {}}; }
  static DecodeError too_long(std::string_view label) { return {DecodeKind::TooLong, label}; }
  static DecodeError invalid(std::string_view label) { return {DecodeKind::Invalid, label}; }
  static DecodeError version(std::uint8_t byte) { return {DecodeKind::UnsupportedVersion, {}, byte}; }
  static DecodeError tag(std::uint8_t byte) { return {DecodeKind::UnknownTag, {}, byte}; }

  bool operator==(const DecodeError&) const = default;
};

// "Truncated(4)", "TooLong(\"handle\")", "UnknownTag(3)", ...
std::string to_string(const DecodeError& error);

template <typename T>
using Decoded = std::expected<T, DecodeError>;

// Stops the program with `what`: a broken caller precondition.
[[noreturn]] void fatal(const char* what);

class Reader {
 public:
  static constexpr std::size_t kListReserve = 64;

  explicit Reader(ByteView input) : input_(input) {}

  std::size_t position() const { return position_; }
  std::size_t remaining() const { return input_.size() - position_; }

  Decoded<std::uint8_t> u8();
  Decoded<std::uint16_t> u16();
  Decoded<std::uint32_t> u32();
  Decoded<std::uint64_t> u64();
  Decoded<bool> flag();
  Decoded<std::string_view> str(std::size_t limit, std::string_view label);
  Decoded<ByteView> bytes(std::size_t limit, std::string_view label);
  Decoded<ByteView> take(std::size_t n);

  template <std::size_t N>
  Decoded<std::array<std::uint8_t, N>> array() {
    auto view = take(N);
    if (!view) return std::unexpected(view.error());
    std::array<std::uint8_t, N> out;
    std::copy(view->begin(), view->end(), out.begin());
    return out;
  }

  // `element` is called as element(Reader&) -> Decoded<T>.
  template <typename T, typename F>
  Decoded<std::vector<T>> list(std::size_t limit, std::string_view label, F&& element) {
    auto count = u16();
    if (!count) return std::unexpected(count.error());
    if (*count > limit) return std::unexpected(DecodeError::too_long(label));
    std::vector<T> out;
    out.reserve(std::min<std::size_t>(*count, kListReserve));
    for (std::size_t i = 0; i < *count; ++i) {
      auto value = element(*this);
      if (!value) return std::unexpected(value.error());
      out.push_back(std::move(*value));
    }
    return out;
  }

  template <typename T, typename F>
  Decoded<std::optional<T>> opt(F&& element) {
    auto present = flag();
    if (!present) return std::unexpected(present.error());
    if (!*present) return std::optional<T>{};
    auto value = element(*this);
    if (!value) return std::unexpected(value.error());
    return std::optional<T>{std::move(*value)};
  }

 private:
  ByteView input_;
  std::size_t position_ = 0;
};

class Writer {
 public:
  static constexpr std::size_t kMaxStr = 65'535;
  static constexpr std::size_t kMaxList = 65'535;

  Writer() = default;
  explicit Writer(std::size_t reserve) { out_.reserve(reserve); }

  void u8(std::uint8_t v) { out_.push_back(v); }
  void u16(std::uint16_t v);
  void u32(std::uint32_t v);
  void u64(std::uint64_t v);
  void flag(bool v) { out_.push_back(v ? 1 : 0); }
  void raw(ByteView bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void str(std::string_view text);
  void bytes(ByteView bytes);
  // The u16 count of a list about to be written.
  void count(std::size_t n);

  template <typename T>
  void list(const std::vector<T>& items) {
    count(items.size());
    for (const auto& item : items) item.put(*this);
  }

  const Bytes& data() const { return out_; }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

template <typename T>
Bytes to_bytes(const T& value) {
  Writer writer;
  value.put(writer);
  return writer.take();
}

template <typename T>
Decoded<T> from_bytes(ByteView bytes) {
  Reader reader(bytes);
  auto value = T::get(reader);
  if (!value) return value;
  if (reader.remaining() != 0) return std::unexpected(DecodeError::trailing());
  return value;
}

using Id16 = std::array<std::uint8_t, 16>;
using Key32 = std::array<std::uint8_t, 32>;
using Sig64 = std::array<std::uint8_t, 64>;

inline ByteView view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace ostrel::msg
