// People's pictures seen in the local message sources (Instagram, iMessage,
// WhatsApp, the contacts book), kept as JPEG bytes in the store with their
// upload state, and the owner's settings for uploading them and for putting
// linked Instagram pictures on contacts.
//
// The collector hands pictures in with `put`, asks which are `due` for
// upload (under keyed handle hashes, never the raw handle), reports each
// upload with `finish`, and reads pictures back for display. The store keeps
// the five newest pictures of a handle and 5,000 pictures in all; an
// uploaded picture is never queued again, a pending one waits for its
// retry time. Every sub-operation takes its time from the request's `now`.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker {

class Replica;
class Handlers;

namespace source_avatars {

inline constexpr std::size_t kMaxPutItems = 200;
inline constexpr std::size_t kMinJpegBytes = 3;
inline constexpr std::size_t kMaxJpegBytes = 131'072;
inline constexpr std::int64_t kMaxObservedAhead = 86'400;
inline constexpr std::int64_t kPicturesPerHandle = 5;
inline constexpr std::int64_t kMaxPictures = 5'000;
inline constexpr std::int64_t kDueItems = 20;
inline constexpr std::size_t kMaxFinishItems = 20;
inline constexpr std::int64_t kDefaultRetryDelay = 900;
inline constexpr std::size_t kMaxLookupKeys = 200;
inline constexpr std::size_t kMaxLookupSources = 4;
inline constexpr std::size_t kLookupHexBudget = 6'291'456;
inline constexpr std::int64_t kMaxLinks = 500;
inline constexpr std::size_t kAutoPhotoItems = 20;

Result<void> initialize_source_avatars(Replica& replica);

// Runs the named sub-operation with its `args`; InvalidPage for another name.
Result<json::Json> source_avatars(Replica& replica, std::string_view operation, const json::Json& args,
                                  std::int64_t now);

// Whether the pictures of linked Instagram accounts are to be used (on
// unless the owner turned it off).
Result<bool> linked_instagram_sync(Replica& replica);

// The pictures and their upload queue.
Result<json::Json> put(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> due(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> finish(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> fingerprints(Replica& replica, const json::Json& args);
Result<json::Json> image(Replica& replica, const json::Json& args);
Result<json::Json> lookup(Replica& replica, const json::Json& args);

// The settings, run records and automatic contact photos.
Result<json::Json> settings(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> record(Replica& replica, const json::Json& args, std::int64_t now);
Result<json::Json> instagram_links(Replica& replica);
Result<json::Json> auto_photos(Replica& replica);
Result<json::Json> auto_photo_set(Replica& replica, const json::Json& args, std::int64_t now);

void register_handlers(Handlers& handlers);

}  // namespace source_avatars
}  // namespace ostrel::worker
