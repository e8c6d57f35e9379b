// What the account service's archive answers say, read strictly: the
// consent generations of its status, which rows of a batch it holds now or
// refused for good, which media it still wants and where to upload them.
// Keys that were not sent are ignored, so an answer can settle only rows of
// its own batch; anything malformed is left out, never guessed at.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/sources/message_archive/driver.h"

namespace ostrel::message_archive {

inline constexpr std::string_view kMediaUploadPrefix = "/storage/v1/object/upload/sign/ostrel-private/messageMedia/";

// One media item the service asks for: the bytes of `sha256` at `url`.
struct MediaWanted {
  std::string row_key;
  std::int64_t position = 0;
  std::string sha256;
  std::string url;
};

struct BatchAnswer {
  UploadResult settled;
  std::vector<MediaWanted> wanted;
};

// The generations of the status answer's `sources`: whole numbers from 1 up.
ServerStatus read_status(const json::Json& answer);

// The batch answer: `synced` and `dropped` keys that were sent, and the
// `uploads` the service wants, each on a signed address of `storage_host`.
BatchAnswer read_batch_answer(const json::Json& answer, const std::set<std::string>& sent,
                              std::string_view storage_host);

// The rows a media completion made whole: its `synced` keys that were sent.
std::vector<std::string> read_completion(const json::Json& answer, const std::set<std::string>& sent);

// `text` when it is a signed media upload address of the storage service at
// `storage_host`: https (plain http only on this computer), no user or
// fragment, the message media path with one object name of 64 lower-case
// hex characters, and exactly one non-empty `token`.
std::optional<std::string> media_upload_url(std::string_view text, std::string_view storage_host);

bool archive_key(std::string_view text);

}  // namespace ostrel::message_archive
