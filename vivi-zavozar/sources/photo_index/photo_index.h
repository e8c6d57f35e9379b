// The photo index: what the desktop's background indexing learned about the
// catalogue's photos (one analysis row per photo, one float16 embedding per
// photo and model), the owner's pause switch and the model the search uses,
// all behind the one worker command `photo_index` and its ten operations.
// Only photos of the current catalogue scan whose kind is "photo" are ever
// offered, counted or indexed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "sources/photo_index/photo_index_counts.h"
#include "protocol/handlers.h"
#include "store/error.h"

namespace ostrel::worker::photo_index {

inline constexpr std::size_t kMaxModelNameBytes = 64;

// 1 to 64 bytes of ASCII letters, digits, "-", "." and "_".
bool model_name(const json::Json& value);

// The status object of `model`: photos, analyzed, fromThumbnail, notLocal,
// failed, remaining, catalog, userPaused.
Result<json::Json> photo_index_status(Replica& replica, const std::string& model);

// The status object of `counts`, with `catalog` and the owner's pause switch.
Result<json::Json> status_object(Replica& replica, bool catalog, const StatusCounts& counts);

// The operation named `operation`, with `args` and the caller's `now`.
Result<json::Json> photo_index(Replica& replica, const std::string& operation, const json::Json& args, std::int64_t now);

// One analysed batch of photos for `model` (see photo_index_save.cpp).
Result<json::Json> photo_index_save(Replica& replica, const std::string& model, std::uint64_t dimension,
                                    const json::Json& items, std::int64_t now);

// The 2 x `dimension` bytes of a float16 hex text, or nothing when its
// length, a digit or a value (infinite or not a number) is wrong.
std::optional<std::string> from_hex(std::string_view hex, std::uint64_t dimension);

// One ranked page of the current scan's photos (see photo_search.cpp).
Result<json::Json> photo_index_search(Replica& replica, const json::Json& args);

void register_handlers(Handlers& handlers);

}  // namespace ostrel::worker::photo_index
