// The pure steps of the Photos view: the preview edge to ask for, the view
// filter as the text the native layer compares, the part of a preview that
// is stored, the authorisation names, and the door through which every
// native JSON answer is taken over and freed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::photos {

inline constexpr char kUnavailableText[] = "Photos is unavailable. Check that your picture folder can be read and refresh.";
inline constexpr char kResponseUnavailableText[] = "Photo library response unavailable";
inline constexpr char kPreviewSizeText[] = "Unsupported preview size";
inline constexpr char kChooseViewText[] = "Choose a photo view";
inline constexpr char kUnsupportedViewText[] = "Unsupported photo view";
inline constexpr char kEndDateText[] = "Choose an end date after the start date";

inline constexpr std::int64_t kLatestFilterMs = 4'102'444'800'000;  // 2100-01-01
inline constexpr std::size_t kMaxAlbumBytes = 512;

// The edge to ask for: thumbnails 640 by default, 160 to 1024; every other
// operation 1280, 640 to 2048.
std::expected<std::uint32_t, std::string> preview_edge(std::string_view operation,
                                                       std::optional<std::uint32_t> target);

// The view filter as compact JSON with sorted keys, the same text for the
// same filter; refuses anything outside the members the view knows.
std::expected<std::string, std::string> query_filter(const json::Json* filter);

// The stored part of a preview: `id`, `thumbnail`, `previewStatus` and
// `previewPixels`, never the large display image.
json::Json saved_preview(const json::Json& value);

// The name of an authorisation status.
std::string authorization_name(std::int32_t status);
inline bool usable(std::int32_t status) { return status == 3 || status == 4; }

// Takes over a native JSON text (NULL allowed), frees it and parses it.
std::expected<json::Json, std::string> bridge_result(char* text);

}  // namespace ostrel::photos
