#include "desktop/sources/source_avatars/contact_list_avatars.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/local_store/store_bridge.h"
#include "core/json_members.h"
#include "desktop/sources/source_avatars/avatar_roads.h"
#include "desktop/sources/source_avatars/person_avatars.h"

namespace ostrel::source_avatars {
namespace {

namespace asio = boost::asio;
using json::Json;
using json::member;

const std::string* text(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A row that shows a photo of its own or an Instagram avatar needs none.
bool wants_picture(const Json& row) {
  if (text(row, "id") == nullptr || text(row, "instagram_avatar_url") != nullptr) return false;
  const std::string* photo = text(row, "profile_image_url");
  return photo == nullptr || recent_interactions::trim_white(*photo).empty();
}

class ListAvatars : public ContactAvatars {
 public:
  asio::awaitable<std::expected<Json, std::string>> cached_avatars(app::AppHandle app, std::string owner,
                                                                   std::vector<std::string> ids) override {
    auto saved = co_await roads(app)->cached_avatars(app, owner, std::move(ids));
    if (!saved || !saved->is_object()) co_return saved;
    // Only an Instagram media address may reach the page.
    Json admitted = Json::object();
    for (const auto& [id, address] : saved->items()) {
      if (address.is_string() && instagram_media_address(address.get_ref<const std::string&>())) admitted[id] = address;
    }
    co_return admitted;
  }
  asio::awaitable<void> attach_to_rows(app::AppHandle app, std::uint64_t generation, std::string owner,
                                       Json& page) override {
    co_await source_avatars::attach_to_rows(std::move(app), generation, std::move(owner), page);
  }
};

}  // namespace

asio::awaitable<void> attach_to_rows(app::AppHandle app, std::uint64_t generation, std::string owner, Json& page) {
  std::vector<std::string> sources;
  for (std::string_view source : {"imessage", "whatsapp", "contacts"}) {
    if (readable(app, owner, source)) sources.emplace_back(source);
  }
  Json* rows = page.is_object() && page.contains("rows") ? &page["rows"] : nullptr;
  if (sources.empty() || rows == nullptr || !rows->is_array()) co_return;

  std::vector<std::pair<std::string, std::string>> pairs;  // person, key
  for (const Json& row : *rows) {
    if (!wants_picture(row)) continue;
    const Json* handles = member(row, "communication_handles");
    if (handles == nullptr || !handles->is_array()) continue;
    std::size_t taken = 0;
    for (const Json& handle : *handles) {
      if (taken == kHandlesPerRow) break;
      if (!handle.is_string()) continue;
      const std::string& key = handle.get_ref<const std::string&>();
      if (!key.starts_with("phone:+") && !key.starts_with("email:")) continue;
      pairs.emplace_back(*text(row, "id"), key);
      ++taken;
    }
  }
  if (pairs.size() > kMaxRowHandles) pairs.resize(kMaxRowHandles);
  // Keys the matcher would refuse match no contact; asking for them would
  // fail the whole request.
  std::set<std::string> keys;
  for (const auto& [person, key] : pairs) {
    if (key.size() <= interaction_sync::kMaxMatchKeyBytes) keys.insert(key);
  }
  if (keys.empty()) co_return;

  Json ask = {{"command", "contact_matches"}, {"kind", "communication"}, {"keys", keys},
              {"instagram_ids", Json::array()}};
  auto matched = co_await local_store::request(app, generation, owner, std::move(ask));
  if (!matched) co_return;
  const Json* matches = member(*matched, "matches");
  auto sole_carrier = [&](const std::string& key) -> const std::string* {
    const Json* carriers = matches != nullptr ? member(*matches, key) : nullptr;
    if (carriers == nullptr || !carriers->is_array() || carriers->size() != 1) return nullptr;
    return text((*carriers)[0], "id");
  };
  Json lookup_keys = Json::array();
  for (const std::string& key : keys) {
    if (sole_carrier(key) != nullptr) lookup_keys.push_back(key);
  }
  if (lookup_keys.empty()) co_return;
  Json asked = {{"keys", std::move(lookup_keys)}, {"sources", sources}};
  auto found = co_await store(app, owner, generation, "lookup", std::move(asked));
  if (!found) co_return;
  const Json* photos = member(*found, "photos");

  std::map<std::string, std::string> chosen;
  for (const auto& [person, key] : pairs) {
    if (chosen.contains(person)) continue;
    const std::string* carrier = sole_carrier(key);
    if (carrier == nullptr || *carrier != person) continue;
    const Json* entries = photos != nullptr ? member(*photos, key) : nullptr;
    if (entries == nullptr || !entries->is_array()) continue;
    for (const Json& entry : *entries) {
      const std::string* jpeg = text(entry, "jpeg");
      auto url = jpeg != nullptr ? data_url(*jpeg) : std::nullopt;
      if (url) {
        chosen.emplace(person, std::move(*url));
        break;
      }
    }
  }
  for (Json& row : *rows) {
    const std::string* id = text(row, "id");
    if (id == nullptr) continue;
    if (auto it = chosen.find(*id); it != chosen.end()) row["source_avatar_url"] = it->second;
  }
}

std::shared_ptr<ContactAvatars> contact_list_avatars() { return std::make_shared<ListAvatars>(); }

}  // namespace ostrel::source_avatars
