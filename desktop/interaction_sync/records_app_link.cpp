#include "desktop/interaction_sync/records_link.h"

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"

#if __has_include("desktop/recent_interactions/snapshot_cache.h")
#include "desktop/interaction_sync/source_database.h"
#include "desktop/ostrel_contacts/contact_sync.h"
#include "desktop/recent_interactions/snapshot_cache.h"
#define OSTREL_RECORD_SERVICES 1
#else
#include <map>
#include <mutex>
#endif

namespace ostrel::interaction_sync::records {

using json::Json;

#ifdef OSTREL_RECORD_SERVICES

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
  co_return co_await ostrel_contacts::sync_desktop_contacts(std::move(app), std::move(owner));
}

#else

// Until the source reads, the snapshot cache and the contact mirror are part
// of the program: no source can be read, snapshots are handed back with
// their owner and not kept, and the contact mirror cannot be refreshed.
namespace {

constexpr char kNotYetText[] = "Source database is unavailable";

std::mutex lanes_lock;
std::map<std::pair<std::string, std::string>, std::weak_ptr<app::AsyncLock>> lanes;

}  // namespace

std::expected<std::filesystem::path, std::string> database_of(const app::AppHandle&, std::string_view) {
  return std::unexpected(std::string(kNotYetText));
}

Text guarded_read(const app::AppHandle&, const std::filesystem::path&, std::string_view, std::int64_t) {
  return std::unexpected(std::string(kNotYetText));
}

std::expected<std::shared_ptr<app::AsyncLock>, std::string> source_lane(const app::AppHandle&,
                                                                        std::string_view owner,
                                                                        std::string_view source) {
  std::lock_guard hold(lanes_lock);
  auto& slot = lanes[{std::string(owner), std::string(source)}];
  auto lane = slot.lock();
  if (!lane) {
    lane = std::make_shared<app::AsyncLock>();
    slot = lane;
  }
  return lane;
}

Text remember_snapshot(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                       const std::string&, Json snapshot) {
  if (ostrel_account::account_generation(app) != generation) {
    return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  if (!snapshot.is_object()) snapshot = Json::object();
  snapshot["owner"] = owner;
  return snapshot;
}

boost::asio::awaitable<Text> sync_contacts(app::AppHandle, std::string) {
  co_return std::unexpected(std::string("Contact sync is not available yet"));
}

#endif

}  // namespace ostrel::interaction_sync::records
