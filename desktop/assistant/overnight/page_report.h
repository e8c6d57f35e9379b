// The overnight page's last report, kept in the application data folder so
// that a timer-started run, which loads no page, can still read Photos as
// the page last reported them for the same owner. The file holds only the
// owner's `sub` and the photos flag; it is private to the user (0600) and
// written by replacing it whole.
#pragma once

#include <filesystem>
#include <optional>

#include "desktop/app/overnight_state.h"

namespace ostrel::overnight {

inline constexpr char kPageReportFile[] = "overnight-page.json";

// Blocking: writes `report`; a failure keeps the earlier file (and is only
// logged), the report in memory still counts.
void keep_page_report(const std::filesystem::path& folder, const PageReport& report);

// Blocking: the kept report, or none when there is none or it does not read.
std::optional<PageReport> kept_page_report(const std::filesystem::path& folder);

}  // namespace ostrel::overnight
