#include "desktop/sources/instagram/media.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include <curl/curl.h>

#include "core/ascii.h"
#include "core/base64.h"
#include "desktop/account/owner_guard.h"
#include "desktop/sources/instagram/avatar_cache.h"
#include "desktop/sources/instagram/instagram_state.h"

namespace ostrel::instagram {

namespace {

namespace asio = boost::asio;
using json::Json;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Sink {
  MediaResponse* response;
  std::size_t cap;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t length = size * count;
  auto& body = sink->response->body;
  // Announced past the cap: refused before its first byte.
  if (sink->response->over_cap) return 0;
  if (body.size() + length > sink->cap) {
    // One byte past the cap is enough to know; the rest is never read.
    const std::size_t room = sink->cap + 1 - body.size();
    body.insert(body.end(), data, data + std::min(room, length));
    sink->response->over_cap = true;
    return 0;
  }
  body.insert(body.end(), data, data + length);
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  // A new status line (an interim answer) starts the headers over.
  if (line.starts_with("HTTP/")) {
    sink->response->content_type.reset();
    sink->response->announced_length.reset();
    sink->response->over_cap = false;
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  const std::string name = ascii_lower(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  if (name == "content-type" && !sink->response->content_type) sink->response->content_type = std::string(value);
  if (name == "content-length") {
    std::uint64_t announced = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), announced);
    if (error == std::errc() && end == value.data() + value.size()) {
      sink->response->announced_length = announced;
      // An answer announced past the cap is refused before its body, once
      // every header (its type too, whichever came first) is read.
      if (announced > sink->cap) sink->response->over_cap = true;
    }
  }
  return length;
}

}  // namespace

MediaFetch media_fetch(const app::AppHandle& app) {
  MediaFetch fetch;
  fetch.connect_to = app.options().media_connect_to;
  if (app.options().media_ca_file) fetch.ca_file = app.options().media_ca_file->string();
  return fetch;
}

std::optional<MediaResponse> fetch_media(const MediaFetch& fetch, const std::string& url,
                                         std::chrono::milliseconds timeout, std::size_t cap) {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return std::nullopt;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::nullopt;
  MediaResponse response;
  Sink sink{&response, cap};
  curl_slist* connect_to = nullptr;
  if (fetch.connect_to) connect_to = curl_slist_append(nullptr, ("::" + *fetch.connect_to).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  if (connect_to) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to);
  if (fetch.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, fetch.ca_file->c_str());
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_easy_cleanup(curl);
  curl_slist_free_all(connect_to);
  if (response.status == 0) return std::nullopt;
  if (code != CURLE_OK && !response.over_cap) response.failed = true;
  return response;
}

asio::awaitable<std::expected<Json, std::string>> instagram_image(app::AppHandle app, std::string url,
                                                                  std::optional<std::string> owner,
                                                                  std::optional<std::string> purpose) {
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return fail(status.error());
  if (!*status) co_return fail("Sign in first");
  const std::string sub = (*status)->sub;
  if (ostrel_account::account_generation(app) != generation || (owner && *owner != sub)) {
    co_return fail(ostrel_account::kAccountChangedText);
  }
  auto address = media_url(url);
  if (!address) co_return fail(address.error());
  const bool avatar = purpose == "avatar";
  std::optional<std::filesystem::path> cache;
  if (avatar) {
    auto folder = avatar_cache_dir(app, sub);
    if (!folder) co_return fail(folder.error());
    cache = *folder;
    if (auto kept = cached_avatar(*cache, url)) co_return Json(*kept);
  }
  if (media_expired(*address, unix_now())) co_return fail("Image link expired");
  const MediaFetch fetch = media_fetch(app);
  const std::chrono::milliseconds limit = kImageTimeout;
  auto fetched = co_await app.runtime().blocking([&] { return fetch_media(fetch, url, limit, kImageLimit); });
  if (!fetched) co_return fail("Image unavailable");
  if (fetched->status >= 400) co_return fail("Image expired or unavailable");
  auto image = image_body(std::move(*fetched), kImageLimit);
  if (!image) co_return fail(image.error());
  if (ostrel_account::account_generation(app) != generation) co_return fail(ostrel_account::kAccountChangedText);
  if (cache) keep_avatar(*cache, url, image->bytes);
  co_return Json(data_url(*image));
}

asio::awaitable<std::expected<std::uint64_t, std::string>> media_owner_generation(app::AppHandle app,
                                                                                  std::string owner) {
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return fail(status.error());
  if (!*status) co_return fail("Sign in first");
  if ((*status)->sub != owner || ostrel_account::account_generation(app) != generation) {
    co_return fail(ostrel_account::kAccountChangedText);
  }
  co_return generation;
}

asio::awaitable<std::expected<Bytes, std::string>> instagram_video(app::AppHandle app, std::string owner,
                                                                   std::string url, std::string expires_at) {
  auto checked = co_await media_owner_generation(app, owner);
  if (!checked) co_return fail(checked.error());
  const std::uint64_t generation = *checked;
  if (auto live = live_story(expires_at, unix_now()); !live) co_return fail(live.error());
  auto& reads = app.state<InstagramState>().video_reads;
  if (!reads.try_lock()) co_return fail("Two videos are already loading. Try again shortly.");
  app::AsyncLock::Guard permit(&reads);
  auto address = media_url(url);
  if (!address) co_return fail(address.error());
  const MediaFetch fetch = media_fetch(app);
  const std::chrono::milliseconds limit = kVideoTimeout;
  auto fetched = co_await app.runtime().blocking([&] { return fetch_media(fetch, url, limit, kVideoLimit); });
  if (!fetched) co_return fail("Video unavailable. Refresh posts & Stories and try again.");
  if (fetched->status >= 400) co_return fail("Video link expired or unavailable. Refresh posts & Stories.");
  auto video = video_body(std::move(*fetched), kVideoLimit);
  if (!video) co_return fail(video.error());
  if (ostrel_account::account_generation(app) != generation) co_return fail(ostrel_account::kAccountChangedText);
  if (auto live = live_story(expires_at, unix_now()); !live) co_return fail(live.error());
  co_return std::move(*video);
}

}  // namespace ostrel::instagram
