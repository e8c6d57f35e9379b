// The photo record check every stored photo passes, here and in the
// recent-photos cache, and the stricter check of catalogue batches (no
// preview, at most 16,384 bytes of JSON per record).
#pragma once

#include <cstdint>
#include <string>

#include "core/json.h"
#include "store/error.h"

namespace ostrel::worker::photos {

inline constexpr std::size_t kMaxPhotoIdBytes = 4'096;
inline constexpr std::size_t kMaxPhotoRecordBytes = 1'126'400;
inline constexpr std::size_t kMaxCatalogRecordBytes = 16'384;
inline constexpr std::size_t kMaxThumbnailChars = 1'048'576;
inline constexpr std::size_t kMaxCatalogBatch = 256;
inline constexpr std::uint64_t kMaxScanPhotos = 10'000'000;
inline constexpr std::int64_t kMaxCatalogBytes = 268'435'456;

// InvalidPage unless `record` is an object of the known keys with a usable
// `id`, a `kind` of "photo" or "video", a JPEG data-URL `thumbnail` when it
// has one, and at most 1,126,400 bytes of compact JSON.
Result<void> validate(const json::Json& record);

// `validate`, then no preview keys and at most 16,384 bytes of JSON.
Result<void> check_catalog_batch(const json::Json& items);

// The record's `createdAt` when it is an integer within the signed 64-bit
// range, else 0.
std::int64_t captured_of(const json::Json& record);

}  // namespace ostrel::worker::photos
