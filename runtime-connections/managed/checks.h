// The checks of a managed install: the SHA-256 of a downloaded archive
// against the published checksum list and the built-in digest, whether the
// managed Node.js is in place, and the stamp of a finished connection.
// Each gives a value or one of the fixed sentences below; none aborts on bad
// input, and only `verify_sha256` and the in-place checks read files.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime-connections/managed/layout.h"
#include "runtime-connections/managed/records.h"

namespace ostrel::runtimes::managed {

inline constexpr char kChecksumInvalidText[] = "The download's checksum was not valid";
inline constexpr char kChecksumMismatchText[] = "The download did not match its published checksum";
inline constexpr char kNotListedText[] = "Node.js's published checksums did not list this computer's download";
inline constexpr char kPublishedDiffersText[] = "Node.js's published checksum differs from the one built into Ostrel";
inline constexpr char kUnreadableText[] = "The download could not be read";

// 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

// The digest a checksum list ("<hex>  <file>" lines) gives for `file`, in
// lower case; nothing when no well-formed line names it.
std::optional<std::string> shasum_for(std::string_view list, std::string_view file);

std::expected<void, std::string> matches_sha256(std::string_view actual, std::string_view expected);

// The list must name the archive with the digest built into the program.
std::expected<void, std::string> check_published(std::string_view list, const NodeArchive& archive);

// Hashes the file in 65,536-byte reads through one buffer.
std::expected<void, std::string> verify_sha256(const std::filesystem::path& file, std::string_view expected);

// A regular file (links followed) with at least one execute bit.
bool executable(const std::filesystem::path& path);

// The managed Node.js program when `bin/node` under the root is a link
// that resolves to the release's own program and that program is
// executable; nothing otherwise.
std::optional<std::filesystem::path> managed_node(const std::filesystem::path& root, std::string_view arch);

// The managed bin folder, when the managed root is set and its Node.js is
// in place.
std::optional<std::filesystem::path> managed_bin_dir();

// The whole text of a connection's stamp file.
std::string stamp_text(const ManagedConnection& connection);

// A connection counts as installed only while its stamp holds exactly
// `stamp_text` of the built-in record.
bool stamp_matches(const Layout& layout, const ManagedConnection& connection);

}  // namespace ostrel::runtimes::managed
