#include "desktop/sources/recent_interactions/person_channels.h"

#include <algorithm>
#include <vector>

#include "desktop/account/owner_guard.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/sources/interaction_sync/contact_match.h"
#include "desktop/sources/interaction_sync/people_sources.h"
#include "desktop/sources/recent_interactions/agent_context.h"
#include "desktop/sources/recent_interactions/snapshot_cache.h"

namespace ostrel::recent_interactions {

using json::Json;

Json newest_rows(const Json& rows) {
  if (!rows.is_array()) return Json::array();
  std::vector<std::pair<std::int64_t, const Json*>> keyed;
  keyed.reserve(rows.size());
  for (const Json& row : rows) keyed.emplace_back(interaction_sync::int64_member(row, "lastAt").value_or(0), &row);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Json out = Json::array();
  for (std::size_t i = 0; i < keyed.size() && i < kMaxChannelRows; ++i) out.push_back(*keyed[i].second);
  return out;
}

boost::asio::awaitable<std::expected<std::map<std::string, Json>, std::string>> person_channels(
    app::AppHandle app, std::string owner, std::uint64_t generation, std::set<std::string> wanted) {
  std::vector<ChannelRows> entries;
  for (std::string_view name : kChannelSources) {
    const std::string source(name);
    if (!last_contact::readable(app, owner, source)) continue;
    auto snapshot = co_await saved_snapshot(app, owner, source, generation);
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
    if (!*snapshot || (*snapshot)->is_null()) continue;
    auto listed = (*snapshot)->is_object() ? (*snapshot)->find("rows") : (*snapshot)->end();
    Json rows = newest_rows((*snapshot)->is_object() && listed != (*snapshot)->end() ? *listed : Json());
    auto asked = last_contact::match_request(rows, source);
    if (asked.keys.empty() && asked.instagram_ids.empty()) continue;
    last_contact::StoreContext store{app, owner, generation};
    auto matches = co_await last_contact::matches_for(store, source, std::move(asked.keys),
                                                      std::move(asked.instagram_ids));
    if (!matches) {
      if (matches.error() == kAccountChangedText) co_return std::unexpected(std::move(matches.error()));
      continue;
    }
    entries.push_back(ChannelRows{source, std::move(rows), std::move(*matches)});
  }
  if (ostrel_account::account_generation(app) != generation) co_return std::unexpected(std::string(kAccountChangedText));
  co_return pick_channels(entries, wanted);
}

}  // namespace ostrel::recent_interactions
