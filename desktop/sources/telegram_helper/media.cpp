#include "desktop/sources/telegram_helper/media.h"

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/telegram_helper/helper_run.h"
#include "desktop/sources/telegram_helper/helper_state.h"
#include "desktop/sources/telegram_helper/live_files.h"
#include "desktop/sources/telegram_helper/telegram_checks.h"

namespace ostrel::telegram_helper {

namespace {

namespace asio = boost::asio;
using json::Json;
using Kind = MediaDownload::Kind;

MediaDownload outcome(Kind kind, std::string reason = {}) {
  MediaDownload download;
  download.kind = kind;
  download.reason = std::move(reason);
  return download;
}

std::optional<std::string> text_of(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::optional<SecretBytes> media_key(const app::AppHandle& app, const std::string& owner_key) {
  auto key = store_key(app, owner_key);
  if (!key) return std::nullopt;
  auto derived = telegram_helper::media_key(*key);
  wipe(*key);
  return derived;
}

asio::awaitable<MediaDownload> download_media(app::AppHandle app, std::string owner_key, std::string peer,
                                              std::string msg) {
  if (!valid_user_id(peer) || !valid_message_id(msg)) co_return outcome(Kind::Unavailable, "download_failed");
  if (!app.state<source_access::SourceAccess>().archive_allowed(owner_key, "telegram")) {
    co_return outcome(Kind::NotRunning);
  }
  auto key = media_key(app, owner_key);
  if (!key) co_return outcome(Kind::NotRunning);
  auto& state = app.state<TelegramHelperState>();
  const auto cache_key = std::make_pair(peer, msg);
  std::optional<MediaFile> cached;
  {
    std::lock_guard guard(state.media_lock);
    auto found = state.media_cache.find(cache_key);
    if (found != state.media_cache.end()) cached = found->second;
  }
  if (cached) {
    if (auto plain = read_sealed(*key, cached->path, cached->sha256)) {
      MediaDownload ready = outcome(Kind::Ready);
      ready.file = std::move(*cached);
      ready.bytes = std::move(*plain);
      co_return ready;
    }
  }

  auto permit = co_await state.download_lock.lock();
  auto folder = owner_dir(app, owner_key);
  auto id = uuid::random();
  if (!folder || !id) co_return outcome(Kind::NotRunning);
  auto answer = co_await ask(app, owner_key, download_request(uuid::hyphenated(*id), peer, msg));
  if (!answer) co_return outcome(Kind::NotRunning);
  if (text_of(*answer, "type") != "download_result") co_return outcome(Kind::NotYet);
  const std::string result = text_of(*answer, "state").value_or("");
  if (result == "unavailable") co_return outcome(Kind::Unavailable, text_of(*answer, "reason").value_or(""));
  if (result != "ready") co_return outcome(Kind::NotYet);
  auto bytes = answer->find("bytes");
  if (bytes == answer->end() || !bytes->is_number_unsigned()) co_return outcome(Kind::NotYet);
  auto verified = verified_media(*folder, *key, text_of(*answer, "mime").value_or(""), bytes->get<std::uint64_t>(),
                                 text_of(*answer, "sha256").value_or(""), text_of(*answer, "file").value_or(""));
  if (!verified) co_return outcome(Kind::NotYet);
  {
    std::lock_guard guard(state.media_lock);
    auto& cache = state.media_cache;
    if (cache.size() >= kMediaCacheEntries && !cache.contains(cache_key)) cache.erase(cache.begin());
    cache.insert_or_assign(cache_key, verified->file);
  }
  MediaDownload ready = outcome(Kind::Ready);
  ready.file = std::move(verified->file);
  ready.bytes = std::move(verified->bytes);
  co_return ready;
}

std::optional<Bytes> unseal_media(const app::AppHandle& app, const std::string& owner_key, const fs::path& path) {
  auto folder = owner_dir(app, owner_key);
  if (!folder) return std::nullopt;
  auto key = media_key(app, owner_key);
  if (!key) return std::nullopt;
  return unseal_in(*folder / "media", *key, path);
}

std::optional<std::string> archive_open(const app::AppHandle& app, const std::string& owner_key, const Json& entry) {
  auto locator = entry.is_object() ? text_of(entry, "locator") : std::nullopt;
  if (!locator || locator->empty()) return std::nullopt;
  auto plain = unseal_media(app, owner_key, fs::path(*locator));
  if (!plain) return std::nullopt;
  std::string content(plain->begin(), plain->end());
  wipe(*plain);
  return content;
}

std::string archive_mime(const std::string& mime) {
  if (mime == "audio/x-m4a" || mime == "audio/m4a") return "audio/mp4";
  return mime;
}

asio::awaitable<Json> archive_fetch(app::AppHandle app, std::string archive_source, Json download) {
  const Json retry{{"retry", true}};
  std::string url = download.is_object() ? text_of(download, "url").value_or("") : "";
  constexpr std::string_view kScheme = "tg-media:";
  auto colon = url.find(':', kScheme.size());
  if (archive_source != "telegram" || !url.starts_with(kScheme) || colon == std::string::npos) {
    co_return Json{{"unavailable", "download_failed"}};
  }
  std::string peer = url.substr(kScheme.size(), colon - kScheme.size());
  std::string msg = url.substr(colon + 1);
  auto identity = co_await ostrel_account::ostrel_account_status(app);
  if (!identity || !*identity) co_return retry;
  auto got = co_await download_media(app, (*identity)->sub, std::move(peer), std::move(msg));
  switch (got.kind) {
    case Kind::Ready: {
      Json fetched{{"mime", archive_mime(got.file.mime)},
                   {"bytes", got.bytes.size()},
                   {"sha256", got.file.sha256},
                   {"locator", got.file.path.string()}};
      wipe(got.bytes);
      co_return fetched;
    }
    case Kind::Unavailable:
      co_return Json{{"unavailable", got.reason.empty() ? std::string("download_failed") : got.reason}};
    default:
      co_return retry;
  }
}

}  // namespace ostrel::telegram_helper
