// The mirror's work: the intake of another profile's posts and Stories
// after an updates read, the sync run that copies entries to the cloud
// social service (two items at a time, each fetching its media, declaring
// the item, uploading what the service asks for to checked signed storage
// addresses and confirming each upload), the sweep that resumes stored
// entries or retries an outstanding deletion, and that deletion itself.
//
// A run holds `run_lock` from start to end and checks its fence before
// every write and request; turning the mirror off ends it at the next check
// without writing the settings. It never ends before its items in flight. Every outcome lands in the stored settings
// and entries; nothing is reported to a caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/social_mirror/mirror_channel.h"
#include "desktop/sources/social_mirror/mirror_state.h"

namespace ostrel::social_mirror {

inline constexpr std::size_t kCandidatesPerSweep = 60;
inline constexpr std::size_t kItemsInFlight = 2;
inline constexpr std::chrono::seconds kCdnTimeout{60};
inline constexpr std::chrono::seconds kUploadLimit{120};

// Takes in the posts and Stories of an updates reply and hands them to a
// run in the background; returns at once.
void after_updates(const app::AppHandle& app, const std::string& owner, std::uint64_t generation,
                   const std::string& handle, bool automatic, const json::Json& reply);

void sweep_soon(const app::AppHandle& app, std::chrono::milliseconds delay);
boost::asio::awaitable<void> sweep(app::AppHandle app);

boost::asio::awaitable<void> sync(app::AppHandle app, std::string owner, std::vector<Entry> entries,
                                  std::optional<std::string> collector, std::uint64_t generation,
                                  std::uint64_t stop_mark);
boost::asio::awaitable<ItemOutcome> sync_item(app::AppHandle app, std::string owner, Fence fence, Entry& entry);

// The deletion of everything mirrored; on success the settings start afresh
// and the social permission goes when nothing else uses it.
Async<std::monostate> purge(app::AppHandle app, std::string owner, std::uint64_t generation);

enum class Feature { SocialMirror, RelationshipSync };
// Whether the other feature than `deleted` still uses the social permission.
boost::asio::awaitable<bool> uses_social_grant(app::AppHandle app, std::string owner, std::uint64_t generation,
                                               Feature deleted);

}  // namespace ostrel::social_mirror
