// Where a file that a page of the program's interface downloads (an exported
// artifact, an attached image) is saved: in the owner's download folder,
// under the page's suggested name made safe for a file system, beside, never
// over, a file of that name ("chart.html", "chart (1).html", ...).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::page_downloads {

inline constexpr char kFallbackName[] = "download";
inline constexpr std::size_t kMaxNameBytes = 200;

// The last path component of `suggested` with control characters and the
// characters file systems refuse replaced by "-", without leading dots or
// surrounding spaces, cut to kMaxNameBytes on a character boundary;
// kFallbackName when nothing is left.
std::string clean_name(std::string_view suggested);

// The first path in `folder` named `name`, "<stem> (1)<ext>", ... that does
// not exist yet; none after 999 tries.
std::optional<std::filesystem::path> free_path(const std::filesystem::path& folder, std::string_view name);

}  // namespace ostrel::page_downloads
