// The LinkedIn data export the owner picks, a ZIP file as LinkedIn sends it
// or the folder it was extracted into, read within fixed bounds into the
// texts of its Connections.csv, messages.csv and Profile.csv, and those
// tables turned into connections and the owner's own profile.
//
// A ZIP is read whole from memory (at most 1 GiB): the first 5,000 entries
// are opened (an encrypted or damaged one ends the read), names are code
// page 437 unless flagged UTF-8, links and "__MACOSX" shadows are passed
// over, each known file is at most 64 MiB, and one read inflates at most
// 1 GiB in all. A folder is looked at with its direct subfolders only (2,000
// entries each). Every known file must be UTF-8. Each failure is one of the
// sentences below and keeps nothing read so far. Reading blocks: callers
// run it on a blocking thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/sources/linkedin/export_table.h"

namespace ostrel::linkedin {

inline constexpr std::size_t kMaxZipBytes = 1'073'741'824;
inline constexpr std::size_t kMaxFileBytes = 67'108'864;
inline constexpr std::size_t kMaxInflatedBytes = 1'073'741'824;
inline constexpr std::size_t kMaxZipEntries = 5'000;
inline constexpr std::size_t kMaxFolderEntries = 2'000;
inline constexpr std::size_t kMaxNameChars = 160;
inline constexpr std::size_t kMaxWorkChars = 200;
inline constexpr std::size_t kMaxHeadlineChars = 300;
inline constexpr std::size_t kMaxEmailBytes = 254;

inline constexpr char kUnavailableText[] = "The selected export is unavailable";
inline constexpr char kNotExportText[] = "Choose the LinkedIn export .zip or its folder";
inline constexpr char kCannotOpenText[] = "The selected export could not open. Choose a regular file or folder, not a shortcut.";
inline constexpr char kNotRegularText[] = "Choose a regular file";
inline constexpr char kReadFailedText[] = "The selected export could not be read";
inline constexpr char kTooLargeText[] = "The selected LinkedIn export is too large";
inline constexpr char kNotZipText[] =
    "This is not a LinkedIn export .zip. Choose the file LinkedIn emailed, or its extracted folder.";
inline constexpr char kZipUnreadableText[] = "The LinkedIn export .zip could not be read";
inline constexpr char kFileTooLargeText[] = "A LinkedIn export file is larger than 64 MB";
inline constexpr char kNotUtf8Text[] =
    "A LinkedIn export file is not UTF-8 text. Choose the export exactly as LinkedIn sent it.";

struct ExportFiles {
  std::optional<std::string> connections;
  std::optional<std::string> messages;
  std::optional<std::string> profile;
};

enum class FileKind { Connections, Messages, Profile };

struct Connection {
  std::string name;
  std::optional<std::string> profile_key;
  std::optional<std::string> email;
  std::optional<std::string> company;
  std::optional<std::string> position;
  std::optional<std::string> connected_on;
};

struct Profile {
  std::string name;
  std::optional<std::string> headline;
};

std::expected<ExportFiles, std::string> read_export(const std::filesystem::path& path);
// The ZIP bytes of an export already in memory.
std::expected<ExportFiles, std::string> read_zip(std::string_view bytes);
std::expected<std::string, std::string> read_bounded(const std::filesystem::path& path, std::size_t limit);
std::optional<FileKind> file_kind(std::string_view name);
std::expected<std::string, std::string> decode_text(std::string bytes);

std::vector<Connection> parse_connections(const Table& table);
std::optional<Profile> parse_profile(const Table& table);
// The e-mail address kept from an export cell: trimmed, lower-cased and of
// a plain shape; none otherwise.
std::optional<std::string> export_email(std::string_view cell);

}  // namespace ostrel::linkedin
