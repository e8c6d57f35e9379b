// Handles and device addresses. A `Handle` is always canonical (local part,
// "@", domain; at most 286 bytes); the only ways to make one are `parse`
// (trims, lower-cases ASCII) and `from_canonical` (takes the text as it is).
// Two handles are the same account exactly when their texts are equal.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "msg/proto/codec.h"

namespace ostrel::msg {

class Handle {
 public:
  static constexpr std::size_t kMaxBytes = 286;
  static constexpr std::size_t kMaxLocal = 32;

  static std::optional<Handle> parse(std::string_view text);
  static std::optional<Handle> from_canonical(std::string_view text);

  const std::string& text() const { return text_; }
  std::string_view local() const { return std::string_view(text_).substr(0, text_.find('@')); }
  // "Handle(alice@example.org)", for diagnostics.
  std::string display() const { return "Handle(" + text_ + ")"; }

  static Decoded<Handle> get(Reader& reader);
  void put(Writer& writer) const { writer.str(text_); }

  auto operator<=>(const Handle&) const = default;

 private:
  explicit Handle(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The domain of a handle: labels of a-z, 0-9 and "-" joined by ".", an
// optional ":port" of 1 to 65535 without leading zero, 1 to 253 bytes in all.
bool valid_domain(std::string_view domain);

struct DeviceAddress {
  Handle handle;
  std::uint32_t device_id = 0;

  static Decoded<DeviceAddress> get(Reader& reader);
  void put(Writer& writer) const;

  auto operator<=>(const DeviceAddress&) const = default;
};

// True when `text` holds nothing but Unicode white space (or nothing).
bool only_white_space(std::string_view text);

// Milliseconds since 1970-01-01 UTC; 0 for a clock before 1970.
std::uint64_t ms_since_epoch(std::chrono::system_clock::time_point when);
inline std::uint64_t now_ms() { return ms_since_epoch(std::chrono::system_clock::now()); }

}  // namespace ostrel::msg

template <>
struct std::hash<ostrel::msg::Handle> {
  std::size_t operator()(const ostrel::msg::Handle& h) const noexcept { return std::hash<std::string>{}(h.text()); }
};
