// Telegram media in the program: one message's media asked of the running
// helper, checked in the sealed file the helper names and kept in a small
// cache of verified files; the `telegram_live_media` command; sealed files
// opened for the message archive's upload; and the archive's "telegram"
// fetcher, which reports a fetched file by its sealed path.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/bytes.h"
#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/telegram_helper/sealed_media.h"

namespace ostrel::telegram_helper {

inline constexpr std::size_t kMediaCacheEntries = 2'000;

struct MediaDownload {
  enum class Kind { Ready, NotRunning, NotYet, Unavailable };
  Kind kind = Kind::NotRunning;
  MediaFile file;     // Ready
  Bytes bytes;        // Ready: the plain media
  std::string reason; // Unavailable
};

// The owner's media key, from the helper's store key in the keychain.
std::optional<SecretBytes> media_key(const app::AppHandle& app, const std::string& owner_key);

boost::asio::awaitable<MediaDownload> download_media(app::AppHandle app, std::string owner_key, std::string peer,
                                                     std::string msg);

// The plain bytes of a sealed file in the owner's media folder, or nothing.
std::optional<Bytes> unseal_media(const app::AppHandle& app, const std::string& owner_key, const fs::path& path);

// The archive's outcome for a "tg-media:<user>:<message>" download of the
// signed-in owner: `mime`, `bytes`, `sha256` and the sealed file as
// `locator`; {"retry": true}; or {"unavailable": reason}.
boost::asio::awaitable<json::Json> archive_fetch(app::AppHandle app, std::string archive_source, json::Json download);

// The plain bytes of an uploaded Telegram row's media entry: its `locator`
// names a sealed file in the owner's media folder, opened with
// `unseal_media`; nothing for anything else.
std::optional<std::string> archive_open(const app::AppHandle& app, const std::string& owner_key,
                                        const json::Json& entry);

// The MIME type the archive takes for a helper's type ("audio/x-m4a" and
// "audio/m4a" are the archive's "audio/mp4").
std::string archive_mime(const std::string& mime);

}  // namespace ostrel::telegram_helper
