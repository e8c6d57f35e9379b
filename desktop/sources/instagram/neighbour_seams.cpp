#include "desktop/sources/instagram/neighbour_seams.h"

#include "desktop/sources/instagram_dm_activity/activity_read.h"
#include "desktop/sources/instagram_dm_media/safe_media.h"
#include "desktop/sources/instagram_dm_store/saved_pages.h"
#include "desktop/sources/instagram_relationships_sync/triggers.h"
#include "desktop/sources/instagram_scan/scan_state.h"
#include "desktop/sources/social_mirror/mirror_run.h"

namespace ostrel::instagram::neighbours {

void observe_inbox(const app::AppHandle& app, const std::string& owner, bool enabled) {
  instagram_dm_activity::observe_inbox(app, owner, enabled);
}

void sanitize_thread(json::Json& thread) { instagram_dm_media::sanitize_thread(thread); }

void strip_marks(json::Json& thread) { instagram_dm_store::strip_marks(thread); }

boost::asio::awaitable<void> forget_saved(app::AppHandle app, std::string owner, std::string root,
                                          std::uint64_t generation) {
  (void)co_await instagram_dm_store::forget(std::move(app), std::move(owner), std::move(root), generation);
}

boost::asio::awaitable<void> keep_list(app::AppHandle app, std::string owner, std::string root, json::Json threads,
                                       std::uint64_t generation) {
  co_await instagram_dm_store::keep_list(std::move(app), std::move(owner), std::move(root), std::move(threads),
                                         generation);
}

boost::asio::awaitable<void> keep_thread(app::AppHandle app, std::string owner, std::string root, json::Json thread,
                                         std::string cursor, std::optional<std::string> next_cursor,
                                         std::uint64_t generation) {
  co_await instagram_dm_store::keep_thread(std::move(app), std::move(owner), std::move(root), std::move(thread),
                                           std::move(cursor), std::move(next_cursor), generation);
}

json::Json scan_status(const app::AppHandle& app, const std::string& owner) {
  return instagram_scan::status_for(app, owner);
}

void after_updates(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                   const std::string& handle, bool automatic, const json::Json& reply) {
  social_mirror::after_updates(app, owner, generation, handle, automatic, reply);
}

void after_scan(const app::AppHandle& app) { instagram_relationships_sync::after_scan(app); }

void after_profile_list(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                        const std::string& handle, const std::string& list) {
  instagram_relationships_sync::after_profile_list(app, owner, generation, handle, list);
}

}  // namespace ostrel::instagram::neighbours
