#include "desktop/sources/interaction_sync/records_link.h"

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/interaction_sync/source_database.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"
#include "desktop/sources/recent_interactions/snapshot_cache.h"

namespace ostrel::interaction_sync::records {

using json::Json;

std::expected<std::filesystem::path, std::string> database_of(const app::AppHandle& app, std::string_view source) {
  if (const auto& home = app.options().home) return recent_interactions::source_database_in(source, *home);
  return recent_interactions::source_database(source);
}

Text guarded_read(const app::AppHandle& app, const std::filesystem::path& database, std::string_view source,
                  std::int64_t now) {
  return recent_interactions::guarded_read(app.state<source_access::SourceAccess>(), database, source, now);
}

std::expected<std::shared_ptr<app::AsyncLock>, std::string> source_lane(const app::AppHandle& app,
                                                                        std::string_view owner,
                                                                        std::string_view source) {
  return recent_interactions::source_lane(app, owner, source);
}

Text remember_snapshot(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                       const std::string& source, Json snapshot) {
  return recent_interactions::remember_snapshot(app, owner, generation, source, std::move(snapshot));
}

boost::asio::awaitable<Text> sync_contacts(app::AppHandle app, std::string owner) {
  auto sync = app.state<InteractionSyncState>().sync_contacts;
  if (!sync) co_return std::unexpected(std::string(kContactSyncUnavailableText));
  co_return co_await sync(std::move(app), std::move(owner));
}

}  // namespace ostrel::interaction_sync::records
