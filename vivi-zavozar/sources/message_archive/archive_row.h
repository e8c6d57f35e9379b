// One message event of a local message source as the desktop hands it over
// for archiving: a message, its deletion, a reaction to it, or the
// instruction to forget a conversation. The request decoder has already
// checked every key and JSON type; `valid` checks the values.
//
// A message has ten attachment slots (0 to 9): a slot is a ready file in
// `media`, a file still to fetch in `downloads`, or one that will not be
// archived in `unavailable`, and never two of these at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker::message_archive {

struct ArchiveMedia {
  std::int64_t position = 0;
  std::string mime;
  std::uint64_t bytes = 0;
  std::string sha256;
  std::string locator;

  bool valid() const;
  // The five keys, as stored in a row's media list.
  json::Json encode() const;
};

struct ArchiveDownload {
  std::int64_t position = 0;
  std::string kind;
  std::string url;
};

struct ArchiveUnavailable {
  std::int64_t position = 0;
  std::string reason;
};

struct ArchiveReaction {
  std::string actor;
  std::optional<std::string> emoji;
};

struct ArchiveInput {
  std::string peer;
  std::string native_id;
  std::optional<std::string> person_id;
  std::optional<std::string> title;
  std::string direction;
  std::int64_t sent_at = 0;
  std::optional<std::string> text;
  std::vector<ArchiveMedia> media;
  std::string kind;
  std::int64_t revision = 0;
  std::string provenance;
  std::string account;
  std::optional<ArchiveReaction> reaction;
  std::vector<ArchiveDownload> downloads;
  std::vector<ArchiveUnavailable> unavailable;
  bool inherit = false;

  // From a row the request decoder accepted (defaults filled in).
  static ArchiveInput from(const json::Json& row);
  bool valid(std::int64_t now) const;
  bool has_attachments() const { return !media.empty() || !downloads.empty() || !unavailable.empty(); }
};

// "tg-media:" then two numbers without leading zeros, of 1 to 20 and 1 to
// 10 digits, separated by a colon.
bool telegram_job(std::string_view url);

bool unavailable_reason(std::string_view reason);

// The stored media list of an upsert: its files and its unavailable slots,
// ordered by position.
std::string media_list(const ArchiveInput& row);

// `stored` with `item` in its slot, replacing what the slot held; Storage
// when `stored` is not a JSON array.
Result<std::string> add_media(std::string_view stored, const json::Json& item);

}  // namespace ostrel::worker::message_archive
