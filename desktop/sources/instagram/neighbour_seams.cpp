#include "desktop/sources/instagram/neighbour_seams.h"

#include "desktop/sources/instagram_dm_activity/activity_read.h"
#include "desktop/sources/instagram_dm_media/safe_media.h"
#include "desktop/sources/instagram_scan/scan_state.h"

namespace ostrel::instagram::neighbours {

void observe_inbox(const app::AppHandle& app, const std::string& owner, bool enabled) {
  instagram_dm_activity::observe_inbox(app, owner, enabled);
}

void sanitize_thread(json::Json& thread) { instagram_dm_media::sanitize_thread(thread); }

void strip_marks(json::Json&) {}

boost::asio::awaitable<void> forget_saved(app::AppHandle, std::string, std::string, std::uint64_t) { co_return; }

boost::asio::awaitable<void> keep_list(app::AppHandle, std::string, std::string, json::Json, std::uint64_t) {
  co_return;
}

boost::asio::awaitable<void> keep_thread(app::AppHandle, std::string, std::string, json::Json, std::string,
                                         std::optional<std::string>, std::uint64_t) {
  co_return;
}

json::Json scan_status(const app::AppHandle& app, const std::string& owner) {
  return instagram_scan::status_for(app, owner);
}

void after_updates(const app::AppHandle&, const std::string&, std::uint64_t, const std::string&, bool,
                   const json::Json&) {}

void after_scan(const app::AppHandle&) {}

void after_profile_list(const app::AppHandle&, const std::string&, std::uint64_t, const std::string&,
                        const std::string&) {}

}  // namespace ostrel::instagram::neighbours
