#include "desktop/sources/source_avatars/person_avatars.h"

#include <algorithm>

#include "core/base64.h"
#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/data/data_owner.h"
#include "desktop/sources/interaction_sync/interaction_records.h"
#include "desktop/local_store/store_bridge.h"
#include "core/json_members.h"
#include "desktop/sources/source_avatars/avatar_use.h"

namespace ostrel::source_avatars {
namespace {

namespace asio = boost::asio;
using json::Json;
using json::member;
using json::text_of;

constexpr std::string_view kInstagramPrefix = "instagram:";

bool communication_key(std::string_view key) { return key.starts_with("phone:+") || key.starts_with("email:"); }

std::string changed() { return ostrel_account::kAccountChangedText; }

std::vector<std::string> readable_sources(const app::AppHandle& app, const std::string& owner) {
  std::vector<std::string> out;
  for (std::string_view source : kAvatarSources) {
    if (readable(app, owner, source)) out.emplace_back(source);
  }
  return out;
}

// The entry as a photo of the page, or nothing when it is not a readable
// source's JPEG.
std::optional<Json> photo_of(const app::AppHandle& app, const std::string& owner, const Json& entry) {
  const std::string* jpeg = text_of(entry, "jpeg");
  std::optional<std::string> image = jpeg != nullptr ? data_url(*jpeg) : std::nullopt;
  if (!image) return std::nullopt;
  const std::string* source = text_of(entry, "source");
  if (source == nullptr || !readable(app, owner, *source)) return std::nullopt;
  return Json{{"source", *source},
              {"sha256", json::copy_or_null(entry, "sha256")},
              {"observedAt", json::copy_or_null(entry, "observedAt")},
              {"image", std::move(*image)}};
}

Json or_null(std::optional<std::string> text) { return text ? Json(std::move(*text)) : Json(); }

// The Instagram cache's photo of the contact's newest linked account, when
// the cache holds an admitted address for it; every failure leaves it out.
asio::awaitable<std::optional<Json>> cached_instagram_photo(app::AppHandle app, std::string owner,
                                                            std::uint64_t generation, std::string person_id,
                                                            const Json& links) {
  Json ask = {{"command", "instagram_avatar_links"}, {"person_ids", {person_id}}};
  auto linked = co_await local_store::request(app, generation, owner, std::move(ask));
  const Json* ids = linked ? member(*linked, "links") : nullptr;
  const std::string* id = ids != nullptr ? text_of(*ids, person_id) : nullptr;
  if (id == nullptr) co_return std::nullopt;
  const std::string instagram_id = *id;
  auto saved = co_await roads(app)->cached_avatars(app, owner, std::vector<std::string>(1, instagram_id));
  if (!saved) co_return std::nullopt;
  const std::string* url = text_of(*saved, instagram_id);
  if (url == nullptr || !instagram_media_address(*url)) co_return std::nullopt;
  co_return Json{{"source", "instagram"},
                 {"url", *url},
                 {"handle", or_null(display_handle(kInstagramPrefix, links))},
                 {"observedAt", nullptr}};
}

}  // namespace

asio::awaitable<std::expected<PersonKeys, std::string>> person_keys(app::AppHandle app, std::string owner,
                                                                    std::string person_id,
                                                                    std::uint64_t generation) {
  Json ask_links = {{"command", "person_links"}, {"person_id", person_id}};
  auto links = co_await local_store::request(app, generation, owner, std::move(ask_links));
  if (!links) co_return std::unexpected(std::move(links.error()));

  std::vector<std::string> candidates;
  if (const Json* handles = member(*links, "communicationHandles"); handles != nullptr && handles->is_array()) {
    for (const Json& handle : *handles) {
      if (handle.is_string()) candidates.push_back(handle.get<std::string>());
    }
  }
  if (const Json* peers = member(*links, "peers"); peers != nullptr && peers->is_array()) {
    for (const Json& peer : *peers) {
      if (const std::string* key = text_of(peer, "linkKey")) candidates.push_back(*key);
    }
  }
  // The matcher refuses a whole request holding one over-long key, so such
  // a key (an e-mail address may be longer) is left out here.
  std::erase_if(candidates, [](const std::string& key) {
    return !communication_key(key) || key.size() > interaction_sync::kMaxMatchKeyBytes;
  });
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.size() > kMaxPersonKeys) candidates.resize(kMaxPersonKeys);

  PersonKeys out;
  if (!candidates.empty()) {
    Json ask = {{"command", "contact_matches"},
                {"kind", "communication"},
                {"keys", candidates},
                {"instagram_ids", Json::array()}};
    auto answer = co_await local_store::request(app, generation, owner, std::move(ask));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    const Json* matches = member(*answer, "matches");
    for (std::string& key : candidates) {
      const Json* carriers = matches != nullptr ? member(*matches, key) : nullptr;
      if (carriers == nullptr || !carriers->is_array() || carriers->size() != 1) continue;
      const std::string* id = text_of((*carriers)[0], "id");
      if (id != nullptr && *id == person_id) out.keys.push_back(std::move(key));
    }
  }
  if (const Json* instagram = member(*links, "instagram"); instagram != nullptr && instagram->is_array()) {
    for (const Json& link : *instagram) {
      if (const std::string* id = text_of(link, "instagramId")) out.keys.push_back(std::string(kInstagramPrefix) + *id);
    }
  }
  out.links = std::move(*links);
  co_return out;
}

std::optional<std::string> display_handle(std::string_view key, const Json& links) {
  if (key.size() >= kInstagramPrefix.size() && key.starts_with(kInstagramPrefix)) {
    const Json* names = member(links, "instagramUsernames");
    if (names == nullptr || !names->is_array() || names->empty() || !(*names)[0].is_string()) return std::nullopt;
    return "@" + (*names)[0].get<std::string>();
  }
  std::size_t colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::string(key.substr(colon + 1));
}

std::optional<std::string> data_url(std::string_view hex) {
  auto bytes = unhex(hex);
  if (!bytes || bytes->size() < 3) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(bytes->data());
  if (b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return std::nullopt;
  return "data:image/jpeg;base64," + base64::encode(*bytes);
}

asio::awaitable<AvatarResult> source_avatars_for_person(app::AppHandle app, std::string expected_owner,
                                                        std::string person_id) {
  auto generation = co_await ostrel_data::owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  if (!uuid::parse(person_id)) co_return std::unexpected(std::string(kChooseContactText));
  auto keys = co_await person_keys(app, expected_owner, person_id, *generation);
  if (!keys) co_return std::unexpected(std::move(keys.error()));

  Json photos = Json::array();
  bool from_instagram = false;
  std::vector<std::string> sources = readable_sources(app, expected_owner);
  if (!keys->keys.empty() && !sources.empty()) {
    Json asked = {{"keys", keys->keys}, {"sources", sources}};
    auto found = co_await store(app, expected_owner, *generation, "lookup", std::move(asked));
    if (!found) co_return std::unexpected(std::move(found.error()));
    const Json* by_key = member(*found, "photos");
    for (const std::string& key : keys->keys) {
      const Json* entries = by_key != nullptr ? member(*by_key, key) : nullptr;
      if (entries == nullptr || !entries->is_array()) continue;
      for (const Json& entry : *entries) {
        auto photo = photo_of(app, expected_owner, entry);
        if (!photo) continue;
        from_instagram = from_instagram || (*photo)["source"] == "instagram";
        (*photo)["handle"] = or_null(display_handle(key, keys->links));
        photos.push_back(std::move(*photo));
      }
    }
  }
  if (!from_instagram && readable(app, expected_owner, "instagram")) {
    auto cached = co_await cached_instagram_photo(app, expected_owner, *generation, person_id, keys->links);
    if (cached) photos.push_back(std::move(*cached));
  }
  if (ostrel_account::account_generation(app) != *generation) co_return std::unexpected(changed());
  co_return Json{{"owner", expected_owner}, {"personId", person_id}, {"photos", std::move(photos)}};
}

asio::awaitable<AvatarResult> source_avatars_lookup(app::AppHandle app, std::string expected_owner, Json keys) {
  auto generation = co_await ostrel_data::owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json asked = Json::array();
  if (keys.is_array()) {
    for (const Json& key : keys) {
      if (asked.size() == kMaxLookupKeys) break;
      if (key.is_string() && communication_key(key.get_ref<const std::string&>())) asked.push_back(key);
    }
  }
  std::vector<std::string> sources = readable_sources(app, expected_owner);
  std::erase(sources, "instagram");
  if (asked.empty() || sources.empty()) co_return Json{{"owner", expected_owner}, {"photos", Json::object()}};

  Json lookup_args = {{"keys", std::move(asked)}, {"sources", sources}};
  auto found = co_await store(app, expected_owner, *generation, "lookup", std::move(lookup_args));
  if (!found) co_return std::unexpected(std::move(found.error()));
  Json photos = Json::object();
  if (const Json* by_key = member(*found, "photos"); by_key != nullptr && by_key->is_object()) {
    for (const auto& [key, entries] : by_key->items()) {
      if (!entries.is_array()) continue;
      Json listed = Json::array();
      for (const Json& entry : entries) {
        if (auto photo = photo_of(app, expected_owner, entry)) listed.push_back(std::move(*photo));
      }
      if (!listed.empty()) photos[key] = std::move(listed);
    }
  }
  if (ostrel_account::account_generation(app) != *generation) co_return std::unexpected(changed());
  co_return Json{{"owner", expected_owner}, {"photos", std::move(photos)}};
}

namespace {

app::CommandReply reply(AvatarResult result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(*result);
}

asio::awaitable<app::CommandReply> for_person(const app::CommandCall& call, const app::Args& args) {
  co_return reply(co_await source_avatars_for_person(call.app, args.text("expectedOwner"), args.text("personId")));
}

asio::awaitable<app::CommandReply> lookup(const app::CommandCall& call, const app::Args& args) {
  co_return reply(co_await source_avatars_lookup(call.app, args.text("expectedOwner"), args.at("keys")));
}

asio::awaitable<app::CommandReply> use(const app::CommandCall& call, const app::Args& args) {
  PhotoChoice choice{args.text("personId"), args.text("source"), args.optional_text("sha256"),
                     args.optional_text("url")};
  co_return reply(co_await source_avatar_use(call.app, args.text("expectedOwner"), std::move(choice)));
}

}  // namespace

void register_avatar_commands(app::CommandTable& table) {
  table.serve("source_avatars_for_person", app::AsyncBody(for_person));
  table.serve("source_avatars_lookup", app::AsyncBody(lookup));
  table.serve("source_avatar_use", app::AsyncBody(use));
}

}  // namespace ostrel::source_avatars
