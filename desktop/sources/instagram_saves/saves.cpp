#include "desktop/sources/instagram_saves/saves.h"

#include <utility>
#include <vector>

#include "core/base64.h"
#include "core/crypto.h"
#include "core/unix_time.h"
#include "desktop/account/owner_guard.h"
#include "desktop/app/async_lock.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/shell/web_address.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/operation.h"

namespace ostrel::instagram_saves {

namespace {

namespace asio = boost::asio;
using json::Json;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

struct Asset {
  std::string mime;
  Bytes bytes;
};

const Json* member(const Json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::optional<Asset> from_data_url(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  constexpr std::string_view kMarker = ";base64,";
  const auto at = text.find(kMarker);
  if (at == std::string::npos || !std::string_view(text).substr(0, at).starts_with("data:")) return std::nullopt;
  auto decoded = base64::decode(std::string_view(text).substr(at + kMarker.size()));
  if (!decoded) return std::nullopt;
  return Asset{text.substr(5, at - 5), Bytes(decoded->begin(), decoded->end())};
}

asio::awaitable<std::expected<std::vector<Asset>, std::string>> fetch_assets(const Roads& roads, const Json& entry,
                                                                            const std::string& owner) {
  std::vector<Asset> assets;
  const Json* video = member(entry, "videoUrl");
  if (video && video->is_string() && !video->get_ref<const std::string&>().empty()) {
    const std::string url = *video;
    if (auto address = instagram::media_url(url); !address) co_return fail(address.error());
    auto fetched = co_await roads.video(url);
    if (!fetched) co_return fail(kVideoUnavailableText);
    if (fetched->status >= 400 && fetched->status <= 599) co_return fail(kVideoExpiredText);
    auto body = instagram::video_body(std::move(*fetched), instagram::kVideoLimit);
    if (!body) co_return fail(body.error());
    assets.push_back({"video/mp4", std::move(*body)});
    co_return assets;
  }
  const Json* images = member(entry, "images");
  if (!images || !images->is_array() || images->empty() || images->size() > kMostImages) co_return fail(kNoMediaText);
  for (const auto& image : *images) {
    if (!image.is_string()) co_return fail(kInvalidImageText);
    auto got = co_await roads.image(image.get<std::string>(), owner);
    if (!got) co_return fail(got.error());
    auto asset = from_data_url(*got);
    if (!asset) co_return fail(kInvalidImageResponseText);
    assets.push_back(std::move(*asset));
  }
  co_return assets;
}

Json body_of(const Json& entry, const std::vector<Asset>& assets) {
  Json media = Json::array();
  for (const auto& asset : assets) media.push_back(Json{{"mime", asset.mime}, {"size", asset.bytes.size()}});
  auto copied = [&](const char* key) {
    const Json* value = member(entry, key);
    return value ? *value : Json(nullptr);
  };
  const Json* caption = member(entry, "caption");
  return Json{{"kind", copied("kind")},
              {"author", copied("author")},
              {"caption", caption && caption->is_string() ? *caption : Json("")},
              {"publishedAt", copied("publishedAt")},
              {"sourceUrl", source_link(copied("sourceUrl"))},
              {"media", std::move(media)}};
}

const Json* cached_entry(const Json& cache, const std::string& source_id) {
  const Json* updates = member(cache, "updates");
  if (!updates || !updates->is_array()) return nullptr;
  for (const auto& entry : *updates) {
    const Json* id = member(entry, "id");
    if (id && id->is_string() && *id == source_id) return &entry;
  }
  return nullptr;
}

asio::awaitable<app::CommandReply> save_body(const app::CommandCall& call, const app::Args& args) {
  auto saved = co_await save_instagram_item(call.app, app_roads(call.app), args.text("expectedOwner"),
                                            args.text("sourceId"), args.text("personId"));
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return app::CommandValue(std::move(*saved));
}

asio::awaitable<app::CommandReply> items_body(const app::CommandCall& call, const app::Args& args) {
  auto listed = co_await instagram_saved_items(call.app, app_roads(call.app), args.text("expectedOwner"),
                                               args.optional_text("personId"), args.uint64("offset"));
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  co_return app::CommandValue(std::move(*listed));
}

asio::awaitable<app::CommandReply> media_body(const app::CommandCall& call, const app::Args& args) {
  auto bytes = co_await instagram_saved_media(call.app, app_roads(call.app), args.text("expectedOwner"),
                                              args.text("id"), args.uint64("asset"));
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return app::CommandValue(std::move(*bytes));
}

}  // namespace

Roads app_roads(const app::AppHandle& app) {
  Roads roads;
  roads.status = [app](std::string owner) -> asio::awaitable<JsonResult> {
    instagram::OperationRequest request;
    request.action = "status";
    request.expected_owner = std::move(owner);
    co_return co_await instagram::instagram_operation(app, std::move(request));
  };
  roads.store = [app](std::uint64_t generation, std::string owner, Json command) -> asio::awaitable<JsonResult> {
    co_return co_await local_store::request(app, generation, std::move(owner), std::move(command));
  };
  roads.image = [app](std::string url, std::string owner) -> asio::awaitable<JsonResult> {
    co_return co_await instagram::instagram_image(app, std::move(url), std::move(owner), std::nullopt);
  };
  roads.video = [app](std::string url) -> asio::awaitable<std::optional<instagram::MediaResponse>> {
    const instagram::MediaFetch fetch = instagram::media_fetch(app);
    co_return co_await app.runtime().blocking([fetch, url] {
      return instagram::fetch_media(fetch, url, instagram::kVideoTimeout, instagram::kVideoLimit);
    });
  };
  return roads;
}

std::string save_id(const std::string& instagram_account, const std::string& source_id) {
  std::string input = instagram_account;
  input.push_back('\0');
  input += source_id;
  return crypto::sha256_hex(input);
}

std::string source_link(const Json& value) {
  if (!value.is_string()) return "";
  auto parsed = web_address::parse(value.get_ref<const std::string&>());
  if (!parsed || parsed->scheme != "https" || !parsed->username.empty() || !parsed->password.empty() ||
      (parsed->host != "instagram.com" && parsed->host != "www.instagram.com")) {
    return "";
  }
  return value.get<std::string>();
}

asio::awaitable<std::expected<std::uint64_t, std::string>> owner(app::AppHandle app, std::string expected_owner) {
  co_return co_await ostrel_account::owner_generation(app, std::move(expected_owner));
}

asio::awaitable<JsonResult> save_instagram_item(app::AppHandle app, Roads roads, std::string expected_owner,
                                                std::string source_id, std::string person_id) {
  // 1 and 2.
  auto& saving = app.state<instagram::InstagramState>().saving;
  if (!saving.try_lock()) co_return fail(kSavingText);
  app::AsyncLock::Guard permit(&saving);
  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return fail(generation.error());
  // 3 to 5.
  if (source_id.empty() || source_id.size() > kLongestSourceId || person_id.empty() ||
      person_id.size() > kLongestPersonId) {
    co_return fail(kChooseItemText);
  }
  auto status = co_await roads.status(expected_owner);
  if (!status) co_return fail(status.error());
  const Json* cache = member(*status, "cache");
  const Json* account = cache ? member(*cache, "ownerId") : nullptr;
  if (!account || !account->is_string() || account->get_ref<const std::string&>().empty()) {
    co_return fail(kConnectFirstText);
  }
  const std::string id = save_id(*account, source_id);
  auto store = [&](Json command) { return roads.store(*generation, expected_owner, std::move(command)); };
  // 6: a complete save only moves to the contact.
  Json ask{{"command", "instagram_saved_info"}, {"id", id}};
  auto info = co_await store(std::move(ask));
  if (!info) co_return fail(info.error());
  if (const Json* item = member(*info, "item"); item && item->is_object()) {
    Json move{{"command", "instagram_save_begin"}, {"id", id}, {"person_id", person_id}, {"body", *item}};
    co_return co_await store(std::move(move));
  }
  // 7 to 9.
  const Json* entry = cached_entry(*cache, source_id);
  if (!entry) co_return fail(kUnavailableText);
  const Json* kind = member(*entry, "kind");
  const bool story = kind && *kind == "story";
  if (!story && !(kind && *kind == "post")) co_return fail(kChooseKindText);
  std::string expires_at;
  if (story) {
    const Json* expiry = member(*entry, "expiresAt");
    if (!expiry || !expiry->is_string()) co_return fail(kNoExpiryText);
    expires_at = *expiry;
    if (auto live = instagram::live_story(expires_at, unix_ms() / 1000); !live) co_return fail(live.error());
  }
  // 10 to 12.
  const Json kept = *entry;
  auto assets = co_await fetch_assets(roads, kept, expected_owner);
  if (!assets) co_return fail(assets.error());
  if (ostrel_account::account_generation(app) != *generation) co_return fail(ostrel_account::kAccountChangedText);
  if (story) {
    if (auto live = instagram::live_story(expires_at, unix_ms() / 1000); !live) co_return fail(live.error());
  }
  // 13 to 15.
  Json begin{{"command", "instagram_save_begin"}, {"id", id}, {"person_id", person_id},
             {"body", body_of(kept, *assets)}};
  auto begun = co_await store(std::move(begin));
  if (!begun) co_return fail(begun.error());
  if (const Json* done = member(*begun, "saved"); done && *done == true) co_return *begun;
  for (std::size_t asset = 0; asset < assets->size(); ++asset) {
    const Bytes& bytes = (*assets)[asset].bytes;
    for (std::size_t part = 0, at = 0; at < bytes.size(); ++part, at += kChunkBytes) {
      const std::size_t size = std::min(kChunkBytes, bytes.size() - at);
      // One binary value, written out as the array of its byte values.
      // The part travels as base64 text, a third longer than its bytes,
      // where their decimal numbers would take up to four times as long.
      Json values = base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()) + at, size));
      Json chunk{{"command", "instagram_save_chunk"}, {"id", id}, {"asset", asset}, {"part", part},
                 {"bytes", std::move(values)}};
      auto sent = co_await store(std::move(chunk));
      if (!sent) co_return fail(kChunkFailedText);
    }
  }
  Json finish{{"command", "instagram_save_finish"}, {"id", id}};
  co_return co_await store(std::move(finish));
}

asio::awaitable<JsonResult> instagram_saved_items(app::AppHandle app, Roads roads, std::string expected_owner,
                                                  std::optional<std::string> person_id, std::uint64_t offset) {
  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return fail(generation.error());
  Json command{{"command", "instagram_saved_items"},
               {"person_id", person_id ? Json(*person_id) : Json(nullptr)},
               {"offset", offset}};
  co_return co_await roads.store(*generation, expected_owner, std::move(command));
}

asio::awaitable<std::expected<Bytes, std::string>> instagram_saved_media(app::AppHandle app, Roads roads,
                                                                         std::string expected_owner, std::string id,
                                                                         std::uint64_t asset) {
  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return fail(generation.error());
  Json ask{{"command", "instagram_saved_info"}, {"id", id}};
  auto info = co_await roads.store(*generation, expected_owner, std::move(ask));
  if (!info) co_return fail(info.error());
  const Json* item = member(*info, "item");
  const Json* media = item ? member(*item, "media") : nullptr;
  if (!media || !media->is_array() || media->size() <= asset) co_return fail(kSavedMediaUnavailableText);
  const Json* size_value = member((*media)[asset], "size");
  if (!size_value || !size_value->is_number_integer() || *size_value < 1 || *size_value > instagram::kVideoLimit) {
    co_return fail(kSavedMediaUnavailableText);
  }
  const std::size_t size = size_value->get<std::size_t>();
  Bytes buffer;
  buffer.reserve(size);
  const std::size_t parts = (size + kChunkBytes - 1) / kChunkBytes;
  for (std::size_t part = 0; part < parts; ++part) {
    Json read{{"command", "instagram_saved_chunk"}, {"id", id}, {"asset", asset}, {"part", part}};
    auto chunk = co_await roads.store(*generation, expected_owner, std::move(read));
    if (!chunk) co_return fail(chunk.error());
    const Json* values = member(*chunk, "bytes");
    if (values && values->is_binary()) {
      // The store bridge read the canonical byte values straight into bytes.
      const auto& part_bytes = values->get_binary();
      if (part_bytes.size() > size - std::min(size, buffer.size())) co_return fail(kInvalidSavedMediaText);
      buffer.insert(buffer.end(), part_bytes.begin(), part_bytes.end());
      continue;
    }
    if (!values || !values->is_array()) co_return fail(kSavedMediaUnavailableText);
    for (const auto& value : *values) {
      if (!value.is_number_integer() || value < 0 || value > 255) co_return fail(kInvalidSavedMediaText);
      buffer.push_back(static_cast<std::uint8_t>(value.get<int>()));
    }
    if (buffer.size() > size) co_return fail(kInvalidSavedMediaText);
  }
  if (buffer.size() != size) co_return fail(kSavedMediaIncompleteText);
  co_return buffer;
}

void register_commands(app::CommandTable& table) {
  table.serve("save_instagram_item", app::AsyncBody(save_body));
  table.serve("instagram_saved_items", app::AsyncBody(items_body));
  table.serve("instagram_saved_media", app::AsyncBody(media_body));
}

}  // namespace ostrel::instagram_saves
