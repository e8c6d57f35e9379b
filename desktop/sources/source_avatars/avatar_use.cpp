#include "desktop/sources/source_avatars/avatar_use.h"

#include <algorithm>

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/data/data_owner.h"
#include "desktop/local_store/store_bridge.h"
#include "core/json_members.h"
#include "desktop/sources/source_avatars/candidates.h"
#include "desktop/sources/source_avatars/person_avatars.h"

namespace ostrel::source_avatars {
namespace {

namespace asio = boost::asio;
using json::Json;
using json::member;
using json::text_of;

constexpr std::size_t kFingerprintLength = 64;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

using Bytes = std::expected<std::string, std::string>;

// The stored photo, when it is still saved and still seen under one of the
// contact's own keys.
asio::awaitable<Bytes> stored_photo(app::AppHandle app, std::string owner, std::uint64_t generation,
                                    const PhotoChoice& choice) {
  Json named = {{"source", choice.source}, {"sha256", *choice.sha256}};
  auto saved = co_await store(app, owner, generation, "image", std::move(named));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  const std::string* handle = text_of(*saved, "handleKey");
  if (handle == nullptr) co_return fail(kPhotoGoneText);
  auto keys = co_await person_keys(app, owner, choice.person_id, generation);
  if (!keys) co_return std::unexpected(std::move(keys.error()));
  if (std::find(keys->keys.begin(), keys->keys.end(), *handle) == keys->keys.end()) co_return fail(kPhotoMismatchText);
  const std::string* jpeg = text_of(*saved, "jpeg");
  auto bytes = jpeg != nullptr ? unhex(*jpeg) : std::nullopt;
  if (!bytes) co_return fail(kPhotoGoneText);
  co_return std::move(*bytes);
}

// The picture the page was shown for the contact's linked Instagram
// account, when the cache still names that same address.
asio::awaitable<Bytes> instagram_photo(app::AppHandle app, std::string owner, std::uint64_t generation,
                                       const PhotoChoice& choice) {
  if (!choice.url) co_return fail(kChoosePhotoText);
  Json ask = {{"command", "instagram_avatar_links"}, {"person_ids", {choice.person_id}}};
  auto linked = co_await local_store::request(app, generation, owner, std::move(ask));
  if (!linked) co_return std::unexpected(std::move(linked.error()));
  const Json* links = member(*linked, "links");
  const std::string* id = links != nullptr ? text_of(*links, choice.person_id) : nullptr;
  if (id == nullptr) co_return fail(kInstagramUnlinkedText);
  const std::string instagram_id = *id;
  auto road = roads(app);
  auto saved = co_await road->cached_avatars(app, owner, std::vector<std::string>(1, instagram_id));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  const std::string* url = text_of(*saved, instagram_id);
  if (url == nullptr || *url != *choice.url || !instagram_media_address(*url)) co_return fail(kInstagramChangedText);
  auto picture = co_await road->fetch_instagram(app, owner, *url);
  if (!picture) co_return fail(kImageUnavailableText);
  auto jpeg = avatar_jpeg_bytes(*picture);
  if (!jpeg) co_return fail(kPhotoUnreadableText);
  co_return std::move(*jpeg);
}

}  // namespace

asio::awaitable<AvatarResult> source_avatar_use(app::AppHandle app, std::string expected_owner, PhotoChoice choice) {
  auto generation = co_await ostrel_data::owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  if (!uuid::parse(choice.person_id)) co_return fail(kChooseContactText);
  if (std::find(kAvatarSources.begin(), kAvatarSources.end(), choice.source) == kAvatarSources.end()) {
    co_return fail(kChoosePhotoText);
  }
  if (!readable(app, expected_owner, choice.source)) co_return fail(kTurnOnAccessText);

  Bytes bytes = fail(kChoosePhotoText);
  if (choice.sha256 && choice.sha256->size() == kFingerprintLength) {
    bytes = co_await stored_photo(app, expected_owner, *generation, choice);
  } else if (choice.source == "instagram") {
    bytes = co_await instagram_photo(app, expected_owner, *generation, choice);
  }
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));

  if (ostrel_account::account_generation(app) != *generation) co_return fail(ostrel_account::kAccountChangedText);
  auto written = co_await roads(app)->set_person_photo(app, expected_owner, choice.person_id, "image/jpeg",
                                                       std::move(*bytes));
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return Json{{"owner", expected_owner}, {"personId", choice.person_id}, {"saved", true}};
}

}  // namespace ostrel::source_avatars
