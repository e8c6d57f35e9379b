// The archive `Driver`: the one seam between the archive engine and the
// owner's cloud archive. It tells the consent generation the server holds
// per source, takes a batch of rows, takes thread relinks and forgets a
// source. Each call is awaited on the program's executor, so a Driver may
// speak to the account service itself. Failures are run error codes
// ("server_unavailable", "offline", "rejected", ...), which the engine
// records on the source's run.
//
// The program installs the account service's Driver at start-up
// (`account_driver`); until then, and where none is installed, the
// unreachable Driver answers "server_unavailable" to everything. Tests
// script their own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"

namespace ostrel::message_archive {

using json::Json;

inline constexpr char kServerUnavailable[] = "server_unavailable";

// Consent generations by archive source ("imessage", "whatsapp",
// "instagram", "telegram"); a source that is missing has no consent.
struct ServerStatus {
  std::map<std::string, std::int64_t> generations;
  // Whether the account offers the archive, lets this owner use it and
  // keeps it encrypted, and the media types it keeps.
  bool enabled = true, allowed = true, encryption = true;
  std::vector<std::string> media_types;
};

// One attachment of an uploaded row: its bytes when the file could be read
// where the source keeps its attachments, else nothing (unavailable).
struct UploadMedia {
  Json entry;
  std::optional<std::string> content;
};

struct UploadRow {
  Json row;  // as the queue hands it out
  std::vector<UploadMedia> media;
};

struct UploadBatch {
  std::string source;
  std::string account_key;
  std::int64_t generation = 0;
  std::vector<UploadRow> rows;
};

// What became of the rows: keys the archive holds now, keys it refused for
// good, and keys whose media did not all arrive (tried again after a
// wait). Rows in none are handed out again.
struct UploadResult {
  std::vector<std::string> synced;
  std::vector<std::string> dropped;
  std::vector<std::string> failed;
};

// What a Driver's call comes to, or its run error code.
template <typename T>
using Outcome = boost::asio::awaitable<std::expected<T, std::string>>;

// The outcome of a call without a value that went through.
inline std::expected<void, std::string> succeeded() { return {}; }

class Driver {
 public:
  virtual ~Driver() = default;
  virtual Outcome<ServerStatus> server_status(const std::string& owner) = 0;
  virtual Outcome<UploadResult> upload(const std::string& owner, const UploadBatch& batch) = 0;
  virtual Outcome<void> relink(const std::string& owner, const std::string& source, const Json& relinks) = 0;
  virtual Outcome<void> purge(const std::string& owner, const std::string& source) = 0;
  // Records the owner's consent for a source whose archive holds none yet,
  // under the account key its rows go under; the new generation.
  virtual Outcome<std::int64_t> consent(const std::string& owner, const std::string& source,
                                        const std::string& account_key) {
    (void)owner, (void)source, (void)account_key;
    co_return std::unexpected(std::string(kServerUnavailable));
  }
};

// Fetches one media download a queued row still owes, as the worker lists it
// (`accountKey`, `rowKey`, `position`, `kind`, `url`, `attempts`), for an
// archive source. Answers the outcome the worker takes: `mime`, `bytes` and
// `sha256` (and the stored file's `locator` for a helper's download) when
// fetched, {"unavailable": reason} when it can never be had, or
// {"retry": true}.
using Fetcher = std::function<boost::asio::awaitable<Json>(const std::string& archive_source, const Json& download)>;

// Opens one media entry of an uploaded row of the owner (its `locator`
// names the stored file) for a source that keeps its files its own way;
// the plain bytes, or nothing when the file cannot be had.
using MediaOpener = std::function<std::optional<std::string>(const std::string& owner, const Json& entry)>;

// The Driver of an empty slot: the cloud archive cannot be reached.
std::shared_ptr<Driver> unreachable_driver();

}  // namespace ostrel::message_archive
