#include "desktop/sources/source_avatars/avatar_roads.h"

#include <cctype>

#include "core/crypto.h"
#include "core/percent.h"
#include "core/unix_time.h"
#include "desktop/account/source_access.h"
#include "desktop/account/transports.h"
#include "desktop/sources/source_avatars/avatar_state.h"
#include "desktop/local_store/store_bridge.h"
#include "core/json_members.h"
#include "desktop/sources/instagram/avatar_cache.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/media.h"
#include "desktop/sources/social_mirror/storage_upload.h"

namespace ostrel::source_avatars {
namespace {

namespace asio = boost::asio;
using json::Json;

constexpr char kGrantRequiredText[] = "AVATARS_GRANT_REQUIRED";
constexpr char kNotYetText[] =
    "Your Ostrel account cannot save photos from this computer yet. Try again after Ostrel updates.";
constexpr char kNotSavedText[] = "Ostrel did not save this photo. Try again.";
constexpr char kUploadFailedText[] = "The photo could not be uploaded. Try again.";

std::string write_failure(std::string text) {
  if (text.find("GRANT_REQUIRED") != std::string::npos) return kGrantRequiredText;
  return text;
}

bool not_offered(std::uint16_t status) { return status == 404 || status == 501 || status == 503; }

class OwnRoads : public AvatarRoads {
 public:
  bool instagram_present(const app::AppHandle& app, const std::string& owner) override {
    auto root = instagram::account_root(app, owner);
    return root && instagram::session_present(app, owner, *root);
  }

  asio::awaitable<AvatarResult> cached_avatars(app::AppHandle app, std::string owner,
                                               std::vector<std::string> ids) override {
    co_return co_await instagram::cached_avatars(std::move(app), std::move(owner), std::move(ids));
  }

  // The kept picture, or one fetch from the CDN that is then kept.
  asio::awaitable<std::optional<std::string>> fetch_instagram(app::AppHandle app, std::string owner,
                                                             std::string url) override {
    auto folder = instagram::avatar_cache_dir(app, owner);
    if (!folder) co_return std::nullopt;
    if (auto kept = instagram::kept_avatar_bytes(*folder, url)) {
      co_return std::string(kept->begin(), kept->end());
    }
    auto address = instagram::media_url(url);
    if (!address || instagram::media_expired(*address, unix_ms() / 1000)) co_return std::nullopt;
    const instagram::MediaFetch fetch = instagram::media_fetch(app);
    const std::chrono::milliseconds limit = instagram::kImageTimeout;
    auto fetched = co_await app.runtime().blocking(
        [&] { return instagram::fetch_media(fetch, url, limit, instagram::kImageLimit); });
    if (!fetched || fetched->status >= 400) co_return std::nullopt;
    auto image = instagram::image_body(std::move(*fetched), instagram::kImageLimit);
    if (!image) co_return std::nullopt;
    instagram::keep_avatar(*folder, url, image->bytes);
    co_return std::string(image->bytes.begin(), image->bytes.end());
  }

  // Declares the photo; when the service does not hold these bytes yet, they
  // go to the signed storage address it names and the upload is confirmed.
  asio::awaitable<std::expected<void, std::string>> set_person_photo(app::AppHandle app, std::string owner,
                                                                    std::string person_id, std::string mime,
                                                                    std::string bytes) override {
    Json body = {{"personId", person_id},
                 {"sha256", crypto::sha256_hex(bytes)},
                 {"mime", mime},
                 {"bytes", bytes.size()}};
    auto answer = co_await ostrel_account::avatar_write_api(app, owner, "desktop/person-photo", std::move(body));
    if (!answer) co_return std::unexpected(write_failure(std::move(answer.error())));
    if (answer->status == 401 || answer->status == 403) co_return std::unexpected(std::string(kGrantRequiredText));
    if (not_offered(answer->status)) co_return std::unexpected(std::string(kNotYetText));
    if (answer->status < 200 || answer->status > 299 || !answer->body || !answer->body->is_object()) {
      co_return std::unexpected(std::string(kNotSavedText));
    }
    const Json state = answer->body->value("state", Json());
    if (state == "stored") co_return std::expected<void, std::string>();
    const Json* signed_url = state == "upload" ? json::member(*answer->body, "signedUrl") : nullptr;
    if (signed_url == nullptr || !signed_url->is_string()) co_return std::unexpected(std::string(kNotSavedText));
    auto destination = social_mirror::upload_url(signed_url->get_ref<const std::string&>(),
                                                 app.options().storage_host.value_or(""));
    if (!destination) co_return std::unexpected(std::string(kNotSavedText));
    auto client = std::make_shared<ostrel_account::HttpClient>();
    if (!client->ready()) co_return std::unexpected(std::string(kPhotoUploadUnavailableText));
    const std::string digest = crypto::sha256_hex(bytes);
    auto put = co_await social_mirror::put_object(app, client, std::move(*destination), std::move(bytes), mime);
    if (!put) co_return std::unexpected(std::string(kUploadFailedText));
    Json done = {{"personId", person_id}, {"mime", mime}, {"sha256", digest}};
    auto completed =
        co_await ostrel_account::avatar_write_api(app, owner, "desktop/person-photo/complete", std::move(done));
    if (!completed) co_return std::unexpected(write_failure(std::move(completed.error())));
    if (completed->status >= 200 && completed->status <= 299) co_return std::expected<void, std::string>();
    if (not_offered(completed->status)) co_return std::unexpected(std::string(kNotYetText));
    co_return std::unexpected(std::string(kNotSavedText));
  }
};

}  // namespace

std::shared_ptr<AvatarRoads> roads(const app::AppHandle& app) {
  static const std::shared_ptr<AvatarRoads> own = std::make_shared<OwnRoads>();
  auto& installed = app.state<SourceAvatarState>().roads;
  return installed ? installed : own;
}

std::int64_t now_seconds(const app::AppHandle& app) {
  const auto& clock = app.state<SourceAvatarState>().clock;
  return clock ? clock() : unix_ms() / 1000;
}

bool readable(const app::AppHandle& app, const std::string& owner, std::string_view source) {
  if (source == "instagram") return roads(app)->instagram_present(app, owner);
  auto& access = app.state<source_access::SourceAccess>();
  if (source == "imessage") return access.readable("messages");
  if (source == "whatsapp") return access.readable("whatsapp");
  if (source == "contacts") return access.readable("contacts");
  return false;
}

asio::awaitable<AvatarResult> store(app::AppHandle app, std::string owner, std::uint64_t generation,
                                    std::string operation, Json args) {
  Json action = {{"command", "source_avatars"},
                 {"operation", std::move(operation)},
                 {"args", std::move(args)},
                 {"now", now_seconds(app)}};
  co_return co_await local_store::request(app, generation, std::move(owner), std::move(action));
}

bool instagram_media_address(std::string_view text) {
  return text.size() <= kMaxInstagramAddressBytes && instagram::media_url(text).has_value();
}

}  // namespace ostrel::source_avatars
