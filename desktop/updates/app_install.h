// Installing a verified update archive over the installed application.
//
// The installed application is one folder holding the desktop program at
// `bin/ostrel-desktop`; an update archive is a gzip-compressed tar archive of
// exactly one such folder. The archive is unpacked into a staging folder
// beside the installed one (so both are on the same file system), checked,
// and the two folders are exchanged in one rename. The previous application
// stays whole until the exchange succeeded and is deleted afterwards; every
// failure before that leaves the installed application untouched and removes
// the staging folder.
//
// Entries are unpacked only below the staging folder: absolute names, ".."
// components, links that would be followed out of it, hard links and special
// files are refused.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace ostrel::app_update {

inline constexpr char kProgramInApp[] = "bin/ostrel-desktop";

// Whether an entry name of the archive stays below the folder it is unpacked
// into: relative, and without a ".." component.
bool is_contained(std::string_view name);

std::expected<void, std::string> install_archive(ByteView archive, const std::filesystem::path& installed);

}  // namespace ostrel::app_update
