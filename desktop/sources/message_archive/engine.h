// One archive pass for the signed-in owner, over the seams it needs: the
// worker's archive commands, the archive `Driver`, the clock, the local
// readers of Messages and WhatsApp, and where each source keeps its
// attachments.
//
// Per source, in the archive's order: a source whose consent moved on is
// revoked (fenced); Instagram is read first, since its rows name the account
// the source is bound to; where the archive holds no consent yet the
// owner's is recorded under the source's account key, and a source awaiting
// consent adopts the server's generation; Messages and WhatsApp are read
// from the stored cursor into the queue, Instagram's rows queued with its
// new cursor state; media downloads the queue lists go to the fetcher of their kind
// (a kind without one is unavailable); due batches are uploaded and settled, always scoped to the batch's
// account key and generation; relinks are delivered; a pending purge is
// carried out; the run is recorded and the interface told. A failed upload,
// and a row whose media did not all reach the archive, is tried again at
// now + 60 × 2^attempts seconds (at most 7 days); the engine drops nothing
// itself. Media are read only from inside the source's
// attachment folder, never through a link; anything else is unavailable.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/sources/message_archive/driver.h"
#include "desktop/sources/message_archive/instagram_archive.h"
#include "desktop/sources/messages/message_archive_read.h"

namespace ostrel::message_archive {

namespace fs = std::filesystem;

inline constexpr std::int64_t kRetryBase = 60;
inline constexpr std::int64_t kRetryCap = 604'800;
inline constexpr int kBatchesPerPass = 20;
inline constexpr int kReadsPerPass = 20;
inline constexpr int kDownloadRoundsPerPass = 5;
inline constexpr std::int64_t kDownloadsPerRound = 100;
// What a download of a kind without a fetcher becomes.
inline constexpr char kNoFetcherReason[] = "unsupported_type";

struct Seams {
  // One worker archive command (the action without `now` where it needs
  // none); the result, or a short failure text.
  std::function<boost::asio::awaitable<std::expected<Json, std::string>>(Json action)> worker;
  std::shared_ptr<Driver> driver;
  std::function<std::int64_t()> now;  // Unix seconds
  // A guarded read of "messages" or "whatsapp" after `cursor`.
  std::function<std::expected<message_archive_read::Batch, std::string>(
      const std::string& reader_source, const std::optional<std::string>& cursor, std::int64_t backfill_from,
      std::int64_t now)>
      read;
  // One read of Instagram conversations after `cursor`; none: Instagram
  // cannot be read here.
  std::function<boost::asio::awaitable<std::expected<InstagramBatch, std::string>>(
      const std::optional<std::string>& cursor, std::int64_t since, std::int64_t now)>
      instagram;
  std::function<std::optional<fs::path>(const std::string& archive_source)> attachment_root;
  std::map<std::string, Fetcher> fetchers;  // by download kind
  std::map<std::string, MediaOpener> openers;  // by archive source
  std::function<void(const std::string& archive_source)> changed;
};

// The reader's and the interface's name of an archive source ("imessage" is
// "messages"), and back; nothing for a name that is not a source.
std::optional<std::string> archive_name(const std::string& interface_source);
std::string interface_name(const std::string& archive_source);

// The retry time of a batch that failed after `attempts` earlier failures.
std::int64_t retry_at(std::int64_t now, std::int64_t attempts);

// Reads one media entry's file, confined to `root`.
UploadMedia open_media(const Json& entry, const std::optional<fs::path>& root);

// Runs one pass; the last server answer (or its failure) is kept in `server`.
boost::asio::awaitable<void> pass(const Seams& seams, const std::string& owner, Json& server);

}  // namespace ostrel::message_archive
