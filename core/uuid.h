// Random (version 4) UUIDs and the textual forms the system reads and writes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::uuid {

using Uuid = std::array<std::uint8_t, 16>;

// A fresh version-4 UUID from the system's random source; fails when no
// random bytes can be had.
std::expected<Uuid, std::string> random();

// 8-4-4-4-12 lower-case hexadecimal digits with hyphens (36 characters).
std::string hyphenated(const Uuid& id);
// The 32 lower-case hexadecimal digits without hyphens.
std::string simple(const Uuid& id);

// Reads the textual forms of the UUID standard: 32 hexadecimal digits, the
// hyphenated form, the hyphenated form in braces, or after "urn:uuid:".
// Digits may be in either case.
std::optional<Uuid> parse(std::string_view text);

}  // namespace ostrel::uuid
